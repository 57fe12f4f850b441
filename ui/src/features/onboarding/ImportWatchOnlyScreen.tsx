// Watching an address: balance and history without a key.

import { useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { TextArea, TextField } from '../../components/TextField';
import { useRouter } from '../../state/router';
import { MAX_NAME_LENGTH, useWalletStore } from '../../state/wallet-store';
import { FlowFrame } from './FlowFrame';

export const INVALID_ADDRESS = 'Invalid address format';
// Base58 text of a five-belt digest: at most 55 characters.
const ADDRESS_PATTERN = /^[1-9A-HJ-NP-Za-km-z]{32,55}$/;

export function isPlausibleAddress(text: string): boolean {
  return ADDRESS_PATTERN.test(text);
}

/** Where the watch-only and hardware screens go back to: wallet management, or welcome before any wallet exists. */
export function managementOrWelcome(): 'wallet-management' | 'welcome' {
  return useWalletStore.getState().wallets.length > 0 ? 'wallet-management' : 'welcome';
}

export function ImportWatchOnlyScreen() {
  const navigate = useRouter((s) => s.navigate);
  const [address, setAddress] = useState('');
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const trimmed = address.trim();
    if (!trimmed) {
      setError('Please enter an address to watch');
      return;
    }
    if (!isPlausibleAddress(trimmed)) {
      setError(INVALID_ADDRESS);
      return;
    }
    setError(null);
    setBusy(true);
    try {
      const store = useWalletStore.getState();
      store.importWatchOnlyAddress(trimmed, name.trim() || 'Watch-Only Wallet');
      await useWalletStore.getState().saveToStorage();
      navigate('dashboard');
    } catch (err) {
      setError((err instanceof Error && err.message) || 'Failed to import address. Please try again.');
      setBusy(false);
    }
  };

  return (
    <FlowFrame
      header="Watch Address"
      title="Watch a Public Address"
      lead="Enter any Nockchain address to view its balance and transaction history. You won't be able to send funds from this address."
      onBack={() => navigate(managementOrWelcome())}
    >
      <form className="stack" onSubmit={(e) => void submit(e)} noValidate>
        <TextArea
          label="Address"
          placeholder="Enter Nockchain address..."
          rows={3}
          mono
          autoFocus
          value={address}
          onChange={(e) => setAddress(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              e.currentTarget.form?.requestSubmit();
            }
          }}
          disabled={busy}
        />
        <TextField
          label="Wallet Name (Optional)"
          placeholder="e.g., Exchange Wallet"
          maxLength={MAX_NAME_LENGTH}
          value={name}
          onChange={(e) => setName(e.target.value)}
          disabled={busy}
        />
        <p className="field-error ob-error-line" role="alert">
          {error ?? ''}
        </p>
        <Button type="submit" variant="primary" size="lg" block disabled={busy}>
          {busy ? 'Importing...' : 'Watch Address'}
        </Button>
      </form>
    </FlowFrame>
  );
}
