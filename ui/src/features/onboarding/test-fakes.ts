// Shared fakes for the onboarding tests: the vault, the storage and the RPC
// client are replaced; the wallet service and store run for real.

import { vi } from 'vitest';

export const WORDS = Array.from({ length: 24 }, (_, i) => `word${i + 1}`);
export const ADDRESS = '9yPePjfWAdUnzaQKyxcRXKRa5PpUzKKEwtpECBZsUYt9Jd7egSDEWoV';

export function makeFakes() {
  return {
    vault: {
      vaultStatus: vi.fn(async () => ({ success: true, data: { exists: false, unlocked: false } })),
      newVault: vi.fn(async () => ({ success: true, data: null })),
      unlockVault: vi.fn(async () => ({ success: true, data: [] })),
      generateKey: vi.fn(async () => ({ success: true, data: [...WORDS] })),
      importWallet: vi.fn(async (nickname: string) => ({
        success: true,
        data: { nickname, publicKey: ADDRESS, extendedPublicKey: 'zpub-test' },
      })),
      getWallets: vi.fn(async () => ({ success: true, data: [] })),
      lockVault: vi.fn(async () => ({ success: true, data: null })),
    },
    storage: {
      get: vi.fn(async () => ({})),
      set: vi.fn(async () => undefined),
      remove: vi.fn(async () => undefined),
    },
    save: vi.fn(async () => ({ saved: true })),
  };
}
