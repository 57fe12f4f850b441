// "vault:status": whether a vault exists and whether it is unlocked.

import { invoke } from '../../../platform/bridge';

export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
}

type Envelope<T> = { success: true; data?: T } | { success: false; error: string };

export async function getVaultStatus(): Promise<VaultStatus> {
  const answer = await invoke<Envelope<VaultStatus>>('vault_message', { message: { type: 'vault:status' } });
  if (!answer.success) throw new Error(answer.error);
  return { exists: Boolean(answer.data?.exists), unlocked: Boolean(answer.data?.unlocked) };
}
