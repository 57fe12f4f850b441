// Pure helpers of the hardware-signer screen.

import type { DeviceWallet, DeviceWallets } from '../../platform/device';

const HARDENED = 0x8000_0000;

/** "m/44'/0": each index without its top bit, "'" when the top bit was set. */
export function derivationPathText(path: readonly number[]): string {
  return ['m', ...path.map((i) => (i >= HARDENED ? `${i - HARDENED}'` : String(i)))].join('/');
}

/** What the screen shows for a slot: the device's seed label, or "Wallet N" (slot + 1). */
export function slotLabel(slot: number, labels: DeviceWallets['labels'] | undefined): string {
  const found = (labels ?? []).find((l) => l.slot === slot && l.label);
  return found ? found.label : `Wallet ${slot + 1}`;
}

/**
 * The name a device wallet gets in the store: its seed label, or "Pellacor · slot N";
 * a key below the slot's master key adds its path, so the two can be told apart.
 */
export function storeName(w: DeviceWallet, labels: DeviceWallets['labels'] | undefined): string {
  const found = (labels ?? []).find((l) => l.slot === w.slot && l.label);
  const name = found ? found.label : w.name || `Pellacor · slot ${w.slot}`;
  return w.path.length > 0 ? `${name} · ${w.pathText || derivationPathText(w.path)}` : name;
}

/** A fingerprint of a wallet list, to tell whether it changed between refreshes. */
export function walletListKey(info: Pick<DeviceWallets, 'wallets' | 'labels'> | null): string {
  if (!info) return '';
  return JSON.stringify([
    info.wallets.map((w) => [w.address, w.slot, w.path, w.name]),
    (info.labels ?? []).map((l) => [l.slot, l.label]),
  ]);
}
