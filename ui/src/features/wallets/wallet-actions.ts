// What wallet management does to the vault and the wallet store.

import { useRouter } from '../../state/router';
import {
  deleteWalletFromVault,
  generateMnemonic,
  getVaultNickname,
  getWalletsFromVault,
  renameWalletInVault,
  setPendingMnemonic,
} from '../../state/wallet-service';
import { defaultOnboardingName, isDeviceBacked, useWalletStore, type WalletRecord } from '../../state/wallet-store';

/** Watch-only and device-backed wallets keep no key in the vault. */
export function isVaultless(w: Pick<WalletRecord, 'watchOnly' | 'hardware'>): boolean {
  return w.watchOnly === true || isDeviceBacked(w);
}

/** A wallet may be deleted when another wallet remains or it holds no vault key. */
export function canDeleteWallet(w: WalletRecord, count: number): boolean {
  return count > 1 || isVaultless(w);
}

export function nameTaken(name: string, current: WalletRecord, wallets: WalletRecord[]): boolean {
  const trimmed = name.trim();
  return trimmed !== current.name && wallets.some((w) => w.id !== current.id && w.name === trimmed);
}

/** Renames in the vault (vault wallets) and in the store; raises the text to show. */
export async function renameWallet(w: WalletRecord, newName: string): Promise<void> {
  const name = newName.trim();
  if (isVaultless(w)) {
    useWalletStore.getState().renameWallet(w.id, name);
    return;
  }
  const r = await renameWalletInVault(getVaultNickname(w), name);
  if (!r.success) throw new Error(`Failed to rename wallet: ${r.error}`);
  useWalletStore.getState().renameWallet(w.id, name, `vault-${name}`);
}

/** Deletes from the vault (vault wallets) and the store; raises the text to show. */
export async function deleteWallet(w: WalletRecord): Promise<void> {
  const wallets = useWalletStore.getState().wallets;
  if (!canDeleteWallet(w, wallets.length)) return;
  if (!isVaultless(w)) {
    const r = await deleteWalletFromVault(getVaultNickname(w));
    if (!r.success) throw new Error(`Failed to delete wallet: ${r.error}`);
  }
  useWalletStore.getState().deleteWallet(w.id);
}

/** Starts the create flow for one more wallet; raises the text to show. */
export async function createAdditionalWallet(): Promise<void> {
  const generated = await generateMnemonic();
  if (!generated.success || generated.mnemonic.length === 0) {
    throw new Error(`Failed to generate wallet: ${(!generated.success && generated.error) || 'Unknown error'}`);
  }
  const store = useWalletStore.getState();
  store.setCreatingAdditionalWallet(true);
  const listed = await getWalletsFromVault();
  const names = [...store.wallets.map((w) => w.name), ...(listed.success ? listed.wallets.map((w) => w.name) : [])];
  const name = defaultOnboardingName(names);
  setPendingMnemonic(generated.mnemonic, name);
  store.createWallet(name, [], generated.mnemonic);
  useRouter.getState().navigate('seed-phrase');
}
