// The hardware signer, through the shell (which picks the transport).

import { invoke } from './bridge';
import type { TransactionResult } from './vault/types';

export interface DeviceEntry {
  id: string;
  product: string;
  transport: string;
}

export interface DeviceWallet {
  address: string;
  slot: number;
  path: number[];
  pathText: string;
  name: string;
}

export interface DeviceWallets {
  device: string;
  product: string;
  transport: string;
  locked: boolean;
  attemptsRemaining?: number;
  wallets: DeviceWallet[];
  labels: { slot: number; label: string }[];
  features?: number;
  firmware?: string;
  /** Whether the device holds a seed (read while unlocked). */
  seedLoaded?: boolean;
}

export interface DeviceSignature {
  signedTx: string;
  txId: string;
  feePaid?: number;
  inputNotes?: string[];
}

export async function listDevices(): Promise<DeviceEntry[]> {
  const data = await invoke<{ devices?: DeviceEntry[] }>('device_list', {});
  return Array.isArray(data?.devices) ? data.devices : [];
}

/** Reads the wallets of a device (the first one when `device` is not given). */
export function readDeviceWallets(device?: string): Promise<DeviceWallets> {
  return invoke<DeviceWallets>('device_wallets', device ? { device } : {});
}

/** Shows a wallet's address on the device's screen. */
export async function showDeviceAddress(slot: number, path: number[] = [], device?: string): Promise<void> {
  await invoke('device_show_address', device ? { slot, path, device } : { slot, path });
}

/** Unlocks the device with its PIN (the shell hands it to the device and drops it). */
export async function unlockDevice(pin: string, device?: string): Promise<void> {
  await invoke('device_unlock', device ? { pin, device } : { pin });
}

/** Locks the device again. */
export async function lockDevice(device?: string): Promise<void> {
  await invoke('device_lock', device ? { device } : {});
}

/** Has the device holding `address` review and sign an unsigned draft. */
export function signWithDevice(address: string, draft: TransactionResult | string): Promise<DeviceSignature> {
  return invoke<DeviceSignature>('device_sign', { address, draft });
}
