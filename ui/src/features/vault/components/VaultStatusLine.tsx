import { useEffect, useState } from 'react';
import { getVaultStatus, type VaultStatus } from '../api/get-vault-status';

type State = { kind: 'loading' } | { kind: 'ready'; status: VaultStatus } | { kind: 'failed'; error: string };

export function describeVault(status: VaultStatus): string {
  if (!status.exists) return 'No vault yet';
  return status.unlocked ? 'Vault unlocked' : 'Vault locked';
}

export function VaultStatusLine({
  load = getVaultStatus,
  onSettled,
}: {
  load?: () => Promise<VaultStatus>;
  onSettled?: () => void;
}) {
  const [state, setState] = useState<State>({ kind: 'loading' });
  useEffect(() => {
    if (state.kind !== 'loading') onSettled?.();
  }, [state.kind, onSettled]);
  useEffect(() => {
    let live = true;
    load().then(
      (status) => live && setState({ kind: 'ready', status }),
      (e: unknown) => live && setState({ kind: 'failed', error: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, [load]);
  const text =
    state.kind === 'loading' ? 'Checking the vault…' : state.kind === 'ready' ? describeVault(state.status) : state.error;
  return (
    <p className="vault-status" data-testid="vault-status" data-state={state.kind} role="status">
      {text}
    </p>
  );
}
