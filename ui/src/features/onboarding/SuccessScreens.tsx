// The two closing screens of onboarding; each moves on to the dashboard.

import { useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { useRouter } from '../../state/router';
import './onboarding.css';

export const SUCCESS_DELAY_MS = 2800;
export const IMPORT_TICK_MS = 20;

function useGoToDashboard(delay = SUCCESS_DELAY_MS) {
  const navigate = useRouter((s) => s.navigate);
  useEffect(() => {
    const t = setTimeout(() => navigate('dashboard'), delay);
    return () => clearTimeout(t);
  }, [navigate, delay]);
  return () => navigate('dashboard');
}

function SuccessMark() {
  return (
    <svg className="ob-success-mark" viewBox="0 0 52 52" aria-hidden="true">
      <circle className="ob-success-circle" cx="26" cy="26" r="24" fill="none" />
      <path className="ob-success-check" fill="none" d="M14 27l8 8 16-17" />
    </svg>
  );
}

export function WalletCreatedScreen() {
  const go = useGoToDashboard();
  return (
    <section className="ob-card ob-success" aria-labelledby="created-title">
      <SuccessMark />
      <h1 id="created-title">Congratulations!</h1>
      <p className="muted" role="status">
        Your new wallet has been created successfully
      </p>
      <Button variant="secondary" onClick={go}>
        Go to Dashboard
      </Button>
    </section>
  );
}

export function WalletImportedScreen() {
  const go = useGoToDashboard();
  const [progress, setProgress] = useState(0);
  useEffect(() => {
    const t = setInterval(() => {
      setProgress((p) => {
        const next = p + 3;
        if (next >= 100) clearInterval(t);
        return next;
      });
    }, IMPORT_TICK_MS);
    return () => clearInterval(t);
  }, []);
  const done = progress >= 100;
  return (
    <section className="ob-card ob-success" aria-labelledby="imported-title">
      <SuccessMark />
      <h1 id="imported-title">Welcome Back!</h1>
      <p className="muted">Your wallet has been successfully imported</p>
      <div className="ob-import-progress">
        <progress className="ob-import-bar" aria-label="Import progress" max={100} value={Math.min(progress, 100)} />
        <p className="muted" role="status">
          {done ? 'Verifying...' : 'Importing your wallet...'}
        </p>
      </div>
      <Button variant="secondary" onClick={go}>
        Go to Dashboard
      </Button>
    </section>
  );
}
