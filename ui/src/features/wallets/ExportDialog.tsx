// Export of a wallet's secret. The vault password is asked again (the core
// checks it); the secret is shown only while "Hold to show" is held, and is
// dropped from this component 30 seconds after it arrived or when the
// dialog closes, whichever comes first. Copying asks first.

import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { ConfirmDialog, Dialog } from '../../components/Dialog';
import { Banner } from '../../components/Feedback';
import { PasswordField } from '../../components/TextField';
import { checkPassword, exportWallet } from '../../platform/vault/requests';
import { errorText } from '../../platform/bridge';
import { getVaultNickname } from '../../state/wallet-service';
import type { WalletRecord } from '../../state/wallet-store';

export const SECRET_LIFETIME_MS = 30_000;
export const INCORRECT_PASSWORD = 'Incorrect password';
export const CLIPBOARD_WARNING =
  'Anything on the clipboard can be read by other programs and may be kept in clipboard history. Copy the secret anyway?';

interface Secret {
  label: string;
  text: string;
}

function secretOf(exported: Awaited<ReturnType<typeof exportWallet>>): Secret {
  if (exported.seedphrase && exported.seedphrase.length > 0) {
    return { label: 'Recovery phrase', text: exported.seedphrase.join(' ') };
  }
  return { label: 'Extended private key', text: exported.extendedPrivateKey };
}

export function ExportDialog({ wallet, onClose }: { wallet: WalletRecord; onClose: () => void }) {
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [secret, setSecret] = useState<Secret | null>(null);
  const [expired, setExpired] = useState(false);
  const [held, setHeld] = useState(false);
  const [confirmCopy, setConfirmCopy] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const forget = useCallback(() => {
    clearTimeout(timer.current);
    setSecret(null);
    setHeld(false);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  const reveal = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || busy) return;
    setBusy(true);
    setError(null);
    const typed = password;
    setPassword('');
    try {
      // The password is checked here first as well: an export must never
      // depend on one layer alone to refuse a wrong password.
      const matches = await checkPassword(typed).catch(() => false);
      if (!matches) throw new Error(INCORRECT_PASSWORD);
      const exported = await exportWallet(getVaultNickname(wallet), typed);
      setSecret(secretOf(exported));
      setExpired(false);
      timer.current = setTimeout(() => {
        forget();
        setExpired(true);
      }, SECRET_LIFETIME_MS);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const close = () => {
    forget();
    onClose();
  };

  const copy = async () => {
    setConfirmCopy(false);
    if (!secret) return;
    try {
      await navigator.clipboard.writeText(secret.text);
      setCopied(true);
    } catch {
      setError('Unable to copy to the clipboard.');
    }
  };

  const holdProps = {
    onPointerDown: () => setHeld(true),
    onPointerUp: () => setHeld(false),
    onPointerLeave: () => setHeld(false),
    onPointerCancel: () => setHeld(false),
    onBlur: () => setHeld(false),
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.key === ' ' || e.key === 'Enter') {
        e.preventDefault();
        setHeld(true);
      }
    },
    onKeyUp: (e: React.KeyboardEvent) => {
      if (e.key === ' ' || e.key === 'Enter') setHeld(false);
    },
  };

  return (
    <Dialog open onOpenChange={(open) => !open && close()} title="Export Wallet" description={`Secret key of ${wallet.name}`} size="md">
      <div className="stack">
        <Banner tone="warning">
          Anyone who sees this secret can spend every note of this wallet. Make sure nobody is watching your screen.
        </Banner>
        {error && <Banner tone="danger">{error}</Banner>}
        {!secret ? (
          <form className="stack" onSubmit={(e) => void reveal(e)}>
            {expired && <p className="muted">The secret was hidden again. Enter your password to show it once more.</p>}
            <PasswordField
              label="Password"
              placeholder="Enter your vault password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              autoFocus
            />
            <div className="dialog-footer">
              <Button variant="secondary" onClick={close}>
                Cancel
              </Button>
              <Button variant="primary" type="submit" disabled={!password} busy={busy}>
                Continue
              </Button>
            </div>
          </form>
        ) : (
          <div className="stack">
            <p className="muted">
              Hold the button to show the {secret.label.toLowerCase()}. It is hidden again 30 seconds after you entered your
              password.
            </p>
            <div className="secret-box mono" aria-live="polite" data-shown={held ? 'true' : 'false'}>
              {held ? (
                <span aria-label={secret.label}>{secret.text}</span>
              ) : (
                <span className="muted">{secret.label} hidden</span>
              )}
            </div>
            <div className="dialog-footer">
              <Button variant="secondary" onClick={() => setConfirmCopy(true)}>
                {copied ? 'Copied' : 'Copy…'}
              </Button>
              <Button variant="primary" aria-pressed={held} {...holdProps}>
                Hold to show
              </Button>
              <Button variant="ghost" onClick={close}>
                Done
              </Button>
            </div>
          </div>
        )}
      </div>
      <ConfirmDialog
        open={confirmCopy}
        onOpenChange={setConfirmCopy}
        title="Copy secret?"
        description={CLIPBOARD_WARNING}
        confirmLabel="Copy anyway"
        tone="danger"
        onConfirm={() => void copy()}
      />
    </Dialog>
  );
}
