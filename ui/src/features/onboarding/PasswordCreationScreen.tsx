// Choosing the vault password, for both flows.

import { useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { PasswordField } from '../../components/TextField';
import { useRouter } from '../../state/router';
import { FlowFrame } from './FlowFrame';
import {
  finishWithPassword,
  passwordBackRoute,
  passwordStrength,
  PASSWORD_TOO_SHORT,
  PASSWORDS_DIFFER,
  PRIVACY_URL,
  TERMS_URL,
  wipeOnboardingSecrets,
} from './flow';

export function StrengthMeter({ password }: { password: string }) {
  const { score, label } = passwordStrength(password);
  if (!label) return null;
  return (
    <div className={`ob-strength ob-strength-${label.toLowerCase()}`}>
      <div
        className="ob-strength-track"
        role="meter"
        aria-label="Password strength"
        aria-valuemin={0}
        aria-valuemax={6}
        aria-valuenow={score}
        aria-valuetext={`${label} password`}
      >
        <div className={`ob-strength-fill ob-strength-fill-${score}`} />
      </div>
      <p className="ob-strength-caption">{label} password</p>
    </div>
  );
}

function PasswordCreation({ flow }: { flow: 'create' | 'import' }) {
  const navigate = useRouter((s) => s.navigate);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [passwordError, setPasswordError] = useState<string | null>(null);
  const [confirmError, setConfirmError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);

  const checkPassword = () => {
    const e = password.length < 8 ? PASSWORD_TOO_SHORT : null;
    setPasswordError(e);
    return e === null;
  };
  const checkConfirm = () => {
    const e = confirm !== password ? PASSWORDS_DIFFER : null;
    setConfirmError(e);
    return e === null;
  };

  const canSubmit = password !== '' && confirm !== '' && agreed && !busy;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canSubmit) return;
    const okPassword = checkPassword();
    const okConfirm = checkConfirm();
    if (!okPassword || !okConfirm) return;
    setBusy(true);
    setAlert(null);
    try {
      const r = await finishWithPassword(password, flow);
      if (!r.ok) {
        if (r.message) setAlert(r.message);
        setBusy(false);
      }
    } catch (err) {
      setAlert((err instanceof Error && err.message) || 'Failed to create vault');
      setBusy(false);
    }
  };

  const back = () => {
    // Going back to the import form drops the phrase waiting here; the form asks for it again.
    if (flow === 'import') wipeOnboardingSecrets();
    navigate(passwordBackRoute(flow));
  };

  return (
    <FlowFrame title="Set Your Password" lead="This password will unlock your wallet on this device." onBack={back} alert={alert}>
      <form className="stack" onSubmit={(e) => void submit(e)} noValidate>
        <div className="stack-sm">
          <PasswordField
            label="Password"
            placeholder="Enter password"
            value={password}
            autoFocus
            onChange={(e) => setPassword(e.target.value)}
            onBlur={() => password !== '' && checkPassword()}
            error={passwordError}
            disabled={busy}
          />
          <StrengthMeter password={password} />
        </div>
        <PasswordField
          label="Confirm Password"
          placeholder="Confirm password"
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
          onBlur={() => confirm !== '' && checkConfirm()}
          error={confirmError}
          disabled={busy}
        />
        <div className="ob-agree">
          <input
            id="agree-terms"
            type="checkbox"
            aria-label="Agree to terms"
            checked={agreed}
            onChange={(e) => setAgreed(e.target.checked)}
            disabled={busy}
          />
          <span>
            I agree to the{' '}
            <a href={TERMS_URL} target="_blank" rel="noopener noreferrer">
              Terms of Service
            </a>{' '}
            and{' '}
            <a href={PRIVACY_URL} target="_blank" rel="noopener noreferrer">
              Privacy Policy
            </a>
          </span>
        </div>
        {busy && (
          <p className="muted ob-busy-line" role="status">
            Setting up your vault…
          </p>
        )}
        <Button type="submit" variant="primary" size="lg" block disabled={!canSubmit} busy={busy}>
          Finish Setup
        </Button>
      </form>
    </FlowFrame>
  );
}

export function PasswordCreationScreen() {
  return <PasswordCreation flow="create" />;
}

export function PasswordCreationImportScreen() {
  return <PasswordCreation flow="import" />;
}
