// "vault:status": whether a vault exists and whether it is unlocked.

export { vaultStatus as getVaultStatus } from '../../../platform/vault/requests';
export type { VaultStatus } from '../../../platform/vault/types';
