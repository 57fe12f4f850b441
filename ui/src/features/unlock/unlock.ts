// Unlocking the vault from the lock screen, and what follows a success.

import { consumeHandoff } from '../../state/handoff';
import { useRouter } from '../../state/router';
import { unlockVaultWithPassword } from '../../state/wallet-service';
import { useWalletStore } from '../../state/wallet-store';

export const UNLOCK_TEXTS = {
  required: 'Password is required',
  incorrect: 'Incorrect password',
  unexpected: 'Failed to unlock wallet',
} as const;

/** Null on success (the next screen is already shown), else the text to show. */
export async function unlockWithPassword(password: string): Promise<string | null> {
  if (!password) return UNLOCK_TEXTS.required;
  try {
    const r = await unlockVaultWithPassword(password);
    if (!r.success) {
      console.error('Failed to unlock vault:', r.error);
      return UNLOCK_TEXTS.incorrect;
    }
    const store = useWalletStore.getState();
    if (r.wallets.length > 0) await store.mergeVaultWallets(r.wallets);
    else store.unlock();
    if (!consumeHandoff({ exists: true, unlocked: true }, 'lock-screen')) useRouter.getState().navigate('dashboard');
    return null;
  } catch (e) {
    console.error('Failed to unlock vault:', e);
    return UNLOCK_TEXTS.unexpected;
  }
}
