// The lock screen: one password field. Key derivation takes seconds, so the
// button and a status line say "Unlocking..." at once.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { PasswordField } from '../../components/TextField';
import { unlockWithPassword } from './unlock';
import './unlock.css';

export function LockScreen() {
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (!password) {
      setError('Password is required');
      input.current?.focus();
      return;
    }
    setError(null);
    setBusy(true);
    const failure = await unlockWithPassword(password);
    if (!live.current) return;
    setBusy(false);
    if (failure) {
      setError(failure);
      // Keep what was typed, selected, so a typo is fixed or replaced in one go.
      requestAnimationFrame(() => {
        input.current?.focus();
        input.current?.select();
      });
    } else setPassword('');
  };

  return (
    <section className="lock-card" aria-labelledby="lock-title">
      <img src="/pellacor-logo.svg" alt="" width={56} height={56} className="lock-logo" />
      <h1 id="lock-title">Wallet Locked</h1>
      <form className="stack lock-form" onSubmit={(e) => void submit(e)} noValidate>
        <PasswordField
          ref={input}
          label="Password"
          placeholder="Enter password"
          autoFocus
          value={password}
          onChange={(e) => {
            setPassword(e.target.value);
          }}
          disabled={busy}
          error={error}
        />
        <Button type="submit" variant="primary" size="lg" block busy={busy}>
          {busy ? 'Unlocking...' : 'Unlock'}
        </Button>
        <p className="lock-status muted" role="status" aria-live="polite">
          {busy ? 'Unlocking...' : ''}
        </p>
      </form>
    </section>
  );
}
