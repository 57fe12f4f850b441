// The wallet's operations over the vault messages, with uniform results.
// Also holds the recovery phrase of an onboarding flow, in memory only.

import * as vault from '../platform/vault/results';
import { composeUnsignedTx } from '../platform/core';
import { signWithDevice } from '../platform/device';
import { getRPCClientV1 } from '../network/rpc';
import type { VaultStatus, WalletSummary } from '../platform/vault/types';
import type { TransactionResult } from '../platform/vault/types';
import type { NoteRecord, Payment, SignedTransaction, WalletRecord } from './wallet-types';

export type { VaultStatus };
export type VaultWalletSummary = WalletSummary;

export type Failure = { success: false; error: string };

export type WalletsResult = { success: true; wallets: WalletRecord[] } | (Failure & { wallets: WalletRecord[] });
export type WalletResult = { success: true; wallet: WalletRecord } | Failure;
export type MnemonicResult = { success: true; mnemonic: string[] } | (Failure & { mnemonic: string[] });
export type SignedResult =
  | { success: true; signedTx: string; feePaid: number; txId: string; inputNotes: string[] }
  | Failure;

export interface ServiceRecipient {
  address: string;
  gift: number;
  bridgeEvmAddress?: string;
}

export interface SignOptions {
  privateOutputs?: boolean;
  /** The chain tip height when the caller already read it; read here otherwise. */
  chainHeight?: number;
}

const failed = (error: string): Failure => ({ success: false, error });

/** A vault wallet description as a wallet record of the store. */
export function mapVaultWallet(summary: VaultWalletSummary, now = Date.now()): WalletRecord {
  return {
    id: `vault-${summary.nickname}`,
    name: summary.nickname,
    addresses: [summary.publicKey],
    masterPublicKey: summary.extendedPublicKey,
    currentAddressIndex: 0,
    balance: 0,
    createdAt: now,
    lastUsed: now,
  };
}

/** The nickname under which the vault knows a wallet. */
export function getVaultNickname(wallet: Pick<WalletRecord, 'id' | 'name'>): string {
  return wallet.id.startsWith('vault-') ? wallet.id.slice(6) : wallet.name;
}

export async function getVaultStatus(): Promise<VaultStatus> {
  const r = await vault.vaultStatus();
  if (!r.success || !r.data) throw new Error((!r.success && r.error) || 'Unable to read vault status');
  return { exists: Boolean(r.data.exists), unlocked: Boolean(r.data.unlocked) };
}

export async function createVault(password: string): Promise<boolean> {
  const r = await vault.newVault(password);
  if (!r.success) console.error('Failed to create vault:', r.error);
  return r.success;
}

export async function unlockVaultWithPassword(password: string): Promise<WalletsResult> {
  const r = await vault.unlockVault(password);
  if (!r.success) return { ...failed(r.error), wallets: [] };
  return { success: true, wallets: (r.data ?? []).map((w) => mapVaultWallet(w)) };
}

export async function lockVaultSession(): Promise<boolean> {
  const r = await vault.lockVault();
  return r.success;
}

export async function verifyPassword(password: string): Promise<boolean> {
  const r = await vault.checkPassword(password);
  return r.success && r.data === true;
}

export async function generateMnemonic(): Promise<MnemonicResult> {
  const r = await vault.generateKey();
  if (!r.success) return { ...failed(r.error), mnemonic: [] };
  return { success: true, mnemonic: r.data };
}

// The recovery phrase between its generation (or entry) and its storage in
// the vault. Never written anywhere; dropped when the flow ends.
let pendingMnemonic: string[] | null = null;
let pendingWalletName: string | null = null;

export function setPendingMnemonic(words: string[], walletName?: string | null): void {
  clearPendingMnemonic();
  pendingMnemonic = [...words];
  pendingWalletName = walletName ? walletName : null;
}

export function getPendingMnemonic(): { mnemonic: string[] | null; walletName: string | null } {
  return { mnemonic: pendingMnemonic ? [...pendingMnemonic] : null, walletName: pendingWalletName };
}

export function clearPendingMnemonic(): void {
  // Strings cannot be overwritten in place; emptying the list drops our
  // only references so nothing here keeps the words alive.
  if (pendingMnemonic) pendingMnemonic.fill('');
  pendingMnemonic = null;
  pendingWalletName = null;
}

export async function importWalletToVault(nickname: string, key: string): Promise<WalletResult> {
  const r = await vault.importWallet(nickname, key);
  if (!r.success) return failed(r.error);
  return { success: true, wallet: mapVaultWallet(r.data) };
}

export async function renameWalletInVault(oldNickname: string, newNickname: string): Promise<WalletResult> {
  const r = await vault.renameWallet(oldNickname, newNickname);
  if (!r.success) return failed(r.error);
  return { success: true, wallet: mapVaultWallet(r.data) };
}

export async function deleteWalletFromVault(nickname: string): Promise<{ success: true } | Failure> {
  const r = await vault.deleteWallet(nickname);
  return r.success ? { success: true } : failed(r.error);
}

export async function getWalletsFromVault(): Promise<WalletsResult> {
  const r = await vault.getWallets();
  if (!r.success) return { ...failed(r.error), wallets: [] };
  return { success: true, wallets: (r.data ?? []).map((w) => mapVaultWallet(w)) };
}

const isSafeNonNegative = (v: unknown) => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

/** Checks a note before it goes to the core for signing; returns it unchanged. */
export function transformNoteForCore<T extends NoteRecord>(note: T): T {
  if (Number(note.version) !== 1) throw new Error('Spending requires v1 notes. Migrate v0 notes with the Nockchain CLI.');
  if (!isSafeNonNegative(note.assets) || !isSafeNonNegative(note.originPage)) {
    throw new Error('Note contains an invalid amount or block height');
  }
  if (typeof note.firstName !== 'string' || typeof note.lastName !== 'string') throw new Error('Note is missing its name');
  const data = note.noteData;
  if (!data || typeof data !== 'object' || Array.isArray(data)) throw new Error('Note data is missing');
  return note;
}

export async function createSignedTransaction(
  nickname: string,
  notes: NoteRecord[],
  recipients: ServiceRecipient[],
  options: SignOptions = {},
): Promise<SignedResult> {
  notes.forEach((n) => transformNoteForCore(n));
  for (const r of recipients) {
    if (typeof r.gift !== 'number' || !Number.isSafeInteger(r.gift) || r.gift <= 0) throw new Error('Invalid payment amount');
  }
  const chainHeight =
    typeof options.chainHeight === 'number' && Number.isSafeInteger(options.chainHeight) && options.chainHeight >= 0
      ? options.chainHeight
      : await getRPCClientV1().getTipHeight();
  const r = await vault.createAndSignTxWithOptions(nickname, notes, recipients, {
    privateOutputs: options.privateOutputs === true,
    chainHeight,
  });
  if (!r.success) return failed(r.error || 'Failed to sign transaction');
  if (!r.data) return failed('Failed to sign transaction');
  return {
    success: true,
    signedTx: r.data.base64Tx,
    feePaid: r.data.feePaid,
    txId: r.data.txId,
    inputNotes: r.data.inputNotes ?? [],
  };
}

export async function getMinNetworkFee(): Promise<bigint> {
  const r = await vault.getMinNetworkFee();
  if (!r.success || r.data === undefined || r.data === null) return 1n;
  return BigInt(r.data);
}

/** Payments as the core's recipients: amounts in nicks become gifts. */
export function paymentsToRecipients(payments: Payment[]): ServiceRecipient[] {
  return payments.map((p) => ({
    address: p.address,
    gift: p.amount,
    ...(p.bridgeEvmAddress ? { bridgeEvmAddress: p.bridgeEvmAddress } : {}),
  }));
}

/**
 * The unsigned draft of a spend from a device-backed wallet, at the current
 * chain tip: the send screen's fee preview, and what the device signs.
 * The core's errors pass through unchanged.
 */
export async function composeHardwareDraft(address: string, notes: NoteRecord[], payments: Payment[]): Promise<TransactionResult> {
  const chainHeight = await getRPCClientV1().getTipHeight();
  return composeUnsignedTx(address, notes, paymentsToRecipients(payments), chainHeight);
}

/**
 * Composes the draft, has the device holding `address` show and sign it, and
 * returns the signed transaction; the shell checks the signed result against
 * the draft before it answers.
 */
export async function signWithHardwareWallet(address: string, notes: NoteRecord[], payments: Payment[]): Promise<SignedTransaction> {
  const draft = await composeHardwareDraft(address, notes, payments);
  const signed = await signWithDevice(address, draft);
  return {
    signedTx: signed.signedTx,
    txId: signed.txId,
    feePaid: draft.feePaid,
    inputNotes: draft.inputNotes ?? [],
  };
}
