// Import from a 24-word phrase. The typed phrase lives only in this form's
// state and leaves with the screen.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { TextArea, TextField } from '../../components/TextField';
import { useRouter } from '../../state/router';
import { defaultOnboardingName, MAX_NAME_LENGTH, useWalletStore } from '../../state/wallet-store';
import { FlowFrame } from './FlowFrame';
import { checkPhrase, importPhrase } from './flow';

export const NAME_TAKEN = 'A wallet with this name already exists';

export function ImportWalletScreen() {
  const navigate = useRouter((s) => s.navigate);
  const storeNames = useWalletStore((s) => s.wallets.map((w) => w.name).join('\n'));
  const [name, setName] = useState(() => defaultOnboardingName(useWalletStore.getState().wallets.map((w) => w.name)));
  const [phrase, setPhrase] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const taken = name.trim() !== '' && storeNames.split('\n').includes(name.trim());

  const back = () => {
    const store = useWalletStore.getState();
    if (store.isCreatingAdditionalWallet) {
      store.setCreatingAdditionalWallet(false);
      navigate('wallet-management');
    } else navigate('welcome');
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (taken || busy) return;
    const problem = checkPhrase(phrase);
    if (problem) {
      setError(problem);
      return;
    }
    setError(null);
    setBusy(true);
    const r = await importPhrase(phrase, name);
    if (!live.current) return;
    setBusy(false);
    if (!r.ok) setError(r.message ?? 'Failed to import wallet. Please try again.');
    else setPhrase('');
  };

  return (
    <FlowFrame title="Import Wallet" lead="Enter your 24 word seed phrase to access your existing wallet" onBack={back}>
      <form className="stack" onSubmit={(e) => void submit(e)} noValidate>
        <TextField
          label="Wallet Name"
          placeholder="e.g., Main Wallet"
          maxLength={MAX_NAME_LENGTH}
          value={name}
          onChange={(e) => setName(e.target.value.slice(0, MAX_NAME_LENGTH))}
          error={taken ? NAME_TAKEN : undefined}
          disabled={busy}
        />
        <TextArea
          label="Seed Phrase"
          placeholder="Enter your 24-word seed phrase..."
          hint="Enter the words separated by spaces"
          rows={4}
          mono
          autoFocus
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          value={phrase}
          onChange={(e) => setPhrase(e.target.value)}
          onKeyDown={(e) => {
            // Enter imports; Shift+Enter stays a line break.
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              e.currentTarget.form?.requestSubmit();
            }
          }}
          disabled={busy}
        />
        <p className="field-error ob-error-line" role="alert">
          {error ?? ''}
        </p>
        <Button type="submit" variant="primary" size="lg" block disabled={taken || busy}>
          {busy ? 'Importing...' : 'Import Wallet'}
        </Button>
      </form>
    </FlowFrame>
  );
}
