// What App runs once per page load before the first screen, and the
// services that live from then on until App goes away.

import { useLocalTransactions } from '../network/local-transactions';
import { startActivityTracking, startAutoLockLoop } from '../state/auto-lock';
import { captureStartUrlHandoff, consumeHandoff, listenForHandoff, takeShellHandoff } from '../state/handoff';
import { isOnboardingRoute, useRouter } from '../state/router';
import { useSettings } from '../state/settings';
import { useTheme } from '../state/theme';
import { getVaultStatus, getWalletsFromVault, type VaultStatus } from '../state/wallet-service';
import { useWalletStore } from '../state/wallet-store';

/** Loads everything, asks the vault for its state and picks the first screen. */
export async function initialiseWallet(win: Window = window): Promise<VaultStatus> {
  captureStartUrlHandoff(win);
  await takeShellHandoff();

  useTheme.getState().loadSavedTheme();
  useSettings.getState().loadSettings();
  useRouter.getState().loadFromStorage();
  useLocalTransactions.getState().loadFromStorage();
  const store = useWalletStore.getState();
  await store.loadFromStorage();

  const status = await getVaultStatus();
  const route = useRouter.getState().currentRoute;
  const onboarding = isOnboardingRoute(route);
  const { navigate } = useRouter.getState();
  const hasAddressOnly = useWalletStore.getState().wallets.some((w) => w.watchOnly || w.hardware);

  if (status.exists && !status.unlocked) {
    if (!onboarding && route !== 'lock-screen') navigate('lock-screen');
  } else if (status.exists) {
    const listed = await getWalletsFromVault();
    if (!listed.success) throw new Error(listed.error || 'Unable to load vault wallets');
    if (listed.wallets.length > 0) {
      await useWalletStore.getState().mergeVaultWallets(listed.wallets);
      if (route === 'welcome' || route === 'lock-screen') navigate('dashboard');
    } else if (!onboarding) {
      navigate('welcome');
    }
  } else {
    // No vault: nothing to protect, and address-only wallets need none.
    useWalletStore.getState().unlock();
    const keep = hasAddressOnly || route === 'hardware-wallet' || route === 'import-watch-only';
    if (!onboarding && route !== 'welcome' && !keep) navigate('welcome');
    if (keep && !onboarding && (route === 'welcome' || route === 'lock-screen')) navigate('dashboard');
  }

  consumeHandoff(status, route);
  return status;
}

/** Serves a request handed over by a second start while the program runs. */
export async function serveLateHandoff(): Promise<void> {
  const request = await takeShellHandoff();
  if (!request) return;
  const status = await getVaultStatus();
  const route = useRouter.getState().currentRoute;
  if (!consumeHandoff(status, route) && status.exists && !status.unlocked && route !== 'lock-screen') {
    // A payment waits for the unlock; the lock screen serves it afterwards.
    useRouter.getState().navigate('lock-screen');
  }
}

/** Activity tracking, the auto-lock loop and late hand-offs; returns the stop. */
export function startRunningServices(win: Window = window): () => void {
  const stops = [
    startActivityTracking(win),
    startAutoLockLoop(),
    listenForHandoff(() => {
      serveLateHandoff().catch((e) => console.warn('Unable to serve the hand-off request:', e));
    }, win),
  ];
  return () => stops.forEach((stop) => stop());
}
