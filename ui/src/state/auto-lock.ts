// Locking: the lock action of the sidebar and shortcut, activity tracking,
// and the 30-second loop that locks the wallet after inactivity.

import { clearPendingMnemonic, getVaultStatus, lockVaultSession } from './wallet-service';
import { useWalletStore } from './wallet-store';
import { autoLockMinutes } from './settings';
import { useRouter } from './router';

export const AUTO_LOCK_CHECK_MS = 30_000;
export const ACTIVITY_SAVE_MS = 10_000;
export const ACTIVITY_EVENTS = ['mousedown', 'keydown', 'touchstart', 'scroll'] as const;

/**
 * Locks the vault session and the interface: forgets the pending recovery
 * phrase, locks the store and shows the lock screen. False when the vault
 * refused (nothing else changes then).
 */
export async function lockWallet(): Promise<boolean> {
  if (!(await lockVaultSession())) return false;
  clearPendingMnemonic();
  useWalletStore.getState().lock();
  useRouter.getState().navigate('lock-screen');
  return true;
}

/** Records user input as activity; saves the wallet state at most every 10 s from here. */
export function startActivityTracking(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
  let lastSave = 0;
  const onActivity = () => {
    const store = useWalletStore.getState();
    store.updateLastActivity();
    const t = Date.now();
    if (t - lastSave > ACTIVITY_SAVE_MS) {
      lastSave = t;
      store.saveToStorage().catch((e) => console.warn('Failed to save wallet state:', e));
    }
  };
  // Captured, so that scrolling inside the workspace (scroll does not bubble) counts too.
  for (const type of ACTIVITY_EVENTS) target.addEventListener(type, onActivity, { passive: true, capture: true });
  return () => {
    for (const type of ACTIVITY_EVENTS) target.removeEventListener(type, onActivity, { capture: true });
  };
}

/** One auto-lock check; true when it locked. */
export async function checkAutoLockNow(): Promise<boolean> {
  try {
    const status = await getVaultStatus();
    if (!status.exists) return false;
    if (!useWalletStore.getState().checkAutoLock(autoLockMinutes())) return false;
    clearPendingMnemonic();
    if (!(await lockVaultSession())) console.error('Unable to check wallet auto-lock:', new Error('The vault did not lock'));
    useRouter.getState().navigate('lock-screen');
    return true;
  } catch (e) {
    console.error('Unable to check wallet auto-lock:', e);
    return false;
  }
}

/** Runs the check every 30 seconds, one at a time; returns the stop. */
export function startAutoLockLoop(): () => void {
  let running = false;
  const timer = setInterval(() => {
    if (running) return;
    running = true;
    void checkAutoLockNow().finally(() => {
      running = false;
    });
  }, AUTO_LOCK_CHECK_MS);
  return () => clearInterval(timer);
}
