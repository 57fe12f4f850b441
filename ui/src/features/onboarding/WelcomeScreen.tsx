// First screen of a new install: create, connect a hardware signer, or import.

import { useState } from 'react';
import { Button } from '../../components/Button';
import { Banner } from '../../components/Feedback';
import { useRouter } from '../../state/router';
import { useWalletStore } from '../../state/wallet-store';
import { startCreateFlow } from './flow';
import './onboarding.css';

export function WelcomeScreen() {
  const navigate = useRouter((s) => s.navigate);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);

  const create = async () => {
    setBusy(true);
    setAlert(null);
    try {
      const r = await startCreateFlow();
      if (!r.ok && r.message) setAlert(r.message);
    } catch (e) {
      setAlert(`Failed to generate wallet: ${(e instanceof Error && e.message) || 'Unknown error'}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="ob-card ob-welcome" aria-labelledby="welcome-title">
      <div className="ob-brand">
        <img src="/pellacor-logo.svg" alt="" width={64} height={64} />
        <h1 id="welcome-title" className="ob-logotype">
          <span className="visually-hidden">Welcome to Pellacor</span>
          <span aria-hidden>pellacor</span>
        </h1>
        <p className="muted">Your secure gateway to Nockchain</p>
      </div>
      {alert && <Banner tone="danger">{alert}</Banner>}
      <div className="stack">
        <Button variant="primary" size="lg" block busy={busy} onClick={() => void create()}>
          Create New Wallet
        </Button>
        <Button variant="secondary" size="lg" block disabled={busy} onClick={() => navigate('hardware-wallet')}>
          Connect Hardware Wallet
        </Button>
        <Button
          variant="secondary"
          size="lg"
          block
          disabled={busy}
          onClick={() => {
            useWalletStore.getState().setCreatingAdditionalWallet(false);
            navigate('import-wallet');
          }}
        >
          Import Wallet
        </Button>
      </div>
    </section>
  );
}
