// Typed requests over the vault messages: each checks its arguments, sends
// one message and gives the part of the answer its caller needs, or raises
// the core's error text. Passwords are handed straight to the message and
// never kept here.

import { sendVaultMessage, type VaultMessage } from './message';
import type {
  JamInspection,
  JamSignResult,
  NoteV1Object,
  Recipient,
  TransactionResult,
  TxOptions,
  VaultLogEntry,
  VaultStatus,
  WalletExport,
  WalletSummary,
} from './types';

export type * from './types';

async function request<T>(message: VaultMessage): Promise<T> {
  const answer = await sendVaultMessage<T>(message);
  if (!answer.success) throw new Error(answer.error || 'Vault operation failed');
  return answer.data;
}

function isText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

function requireText(value: unknown, missing: string): string {
  if (!isText(value)) throw new Error(missing);
  return value;
}

function requirePassword(password: unknown): string {
  return requireText(password, 'localPassword missing');
}

function requireBlob(base64Jam: unknown): string {
  if (typeof base64Jam !== 'string' || base64Jam.trim() === '') throw new Error('base64Jam missing');
  return base64Jam;
}

function record(value: unknown, invalid: string): Record<string, unknown> {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error(invalid);
  return value as Record<string, unknown>;
}

function member<T>(data: unknown, name: string, invalid: string): T {
  return record(data, invalid)[name] as T;
}

export async function vaultStatus(): Promise<VaultStatus> {
  const data = record(await request<unknown>({ type: 'vault:status' }), 'Invalid vault status');
  return { exists: data.exists === true, unlocked: data.unlocked === true };
}

export async function newVault(password: string): Promise<{ success: true }> {
  await request({ type: 'vault:newVault', password: requirePassword(password) });
  return { success: true };
}

export async function unlockVault(password: string): Promise<WalletSummary[]> {
  const data = await request<unknown>({ type: 'vault:unlock', password: requirePassword(password) });
  return member<WalletSummary[]>(data, 'wallets', 'Invalid unlock response from CORE');
}

export async function lockVault(): Promise<{ success: true }> {
  await request({ type: 'vault:lock' });
  return { success: true };
}

/** Removes the vault record; the vault is gone for good. */
export async function wipeVault(): Promise<{ success: true }> {
  await request({ type: 'vault:wipe' });
  return { success: true };
}

export async function checkPassword(password: string): Promise<boolean> {
  const data = await request<unknown>({ type: 'vault:checkPassword', password: requirePassword(password) });
  return member<boolean>(data, 'matches', 'Invalid checkPassword response from CORE') === true;
}

export async function showLogs(): Promise<VaultLogEntry[]> {
  const data = await request<unknown>({ type: 'vault:showLogs' });
  const logs = member<unknown>(data, 'logs', 'Invalid showLogs response');
  return Array.isArray(logs) ? (logs as VaultLogEntry[]) : [];
}

export async function generateKey(): Promise<string[]> {
  const data = await request<unknown>({ type: 'vault:generateKey' });
  return member<string[]>(data, 'mnemonic', 'Invalid generateKey response from CORE');
}

export async function importWallet(nickname: string, key: string): Promise<WalletSummary> {
  requireText(nickname, 'nickname missing');
  requireText(key, 'key missing');
  const data = await request<unknown>({ type: 'vault:importWallet', nickname, key });
  return member<WalletSummary>(data, 'wallet', 'Invalid importWallet response from CORE');
}

export async function renameWallet(oldNickname: string, newNickname: string): Promise<WalletSummary> {
  requireText(oldNickname, 'oldNickname missing');
  requireText(newNickname, 'newNickname missing');
  const data = await request<unknown>({ type: 'vault:renameWallet', oldNickname, newNickname });
  return member<WalletSummary>(data, 'wallet', 'Invalid renameWallet response from CORE');
}

export async function deleteWallet(nickname: string): Promise<boolean> {
  requireText(nickname, 'nickname missing');
  const data = await request<unknown>({ type: 'vault:deleteWallet', nickname });
  return member<boolean>(data, 'deleted', 'Invalid deleteWallet response from CORE') === true;
}

export async function getPubkey(nickname: string): Promise<WalletSummary> {
  requireText(nickname, 'nickname missing');
  const data = await request<unknown>({ type: 'vault:getPubkey', nickname });
  return member<WalletSummary>(data, 'wallet', 'Invalid getPubkey response from CORE');
}

export async function getWallets(): Promise<WalletSummary[]> {
  const data = await request<unknown>({ type: 'vault:getWallets' });
  return member<WalletSummary[]>(data, 'wallets', 'Invalid getWallets response from CORE');
}

function checkTxArgs(nickname: unknown, notes: unknown, recipients: unknown): void {
  requireText(nickname, 'nickname missing');
  if (!Array.isArray(notes)) throw new Error('notes must be an array');
  if (!Array.isArray(recipients) || recipients.length === 0) {
    throw new Error('recipients must include at least one destination');
  }
}

export async function createAndSignTx(
  nickname: string,
  notes: NoteV1Object[],
  recipients: Recipient[],
): Promise<TransactionResult> {
  checkTxArgs(nickname, notes, recipients);
  return request<TransactionResult>({ type: 'vault:createAndSignTx', nickname, notes, recipients });
}

export async function createAndSignTxWithOptions(
  nickname: string,
  notes: NoteV1Object[],
  recipients: Recipient[],
  options: TxOptions = {},
): Promise<TransactionResult> {
  checkTxArgs(nickname, notes, recipients);
  return request<TransactionResult>({
    type: 'vault:createAndSignTxWithOptions',
    nickname,
    notes,
    recipients,
    privateOutputs: Boolean(options.privateOutputs),
    chainHeight: options.chainHeight,
  });
}

export async function inspectTxJam(base64Jam: string): Promise<JamInspection> {
  return request<JamInspection>({ type: 'vault:inspectTxJam', base64Jam: requireBlob(base64Jam) });
}

export async function signTxJam(nickname: string, base64Jam: string): Promise<JamSignResult> {
  requireText(nickname, 'nickname missing');
  return request<JamSignResult>({ type: 'vault:signTxJam', nickname, base64Jam: requireBlob(base64Jam) });
}

export async function signTxJamSelected(
  nickname: string,
  base64Jam: string,
  selectedSpends: string[],
): Promise<JamSignResult> {
  requireText(nickname, 'nickname missing');
  requireBlob(base64Jam);
  if (!Array.isArray(selectedSpends)) throw new Error('selectedSpends must be an array');
  return request<JamSignResult>({ type: 'vault:signTxJamSelected', nickname, base64Jam, selectedSpends });
}

export async function toRawTxJam(base64Jam: string): Promise<string> {
  return request<string>({ type: 'vault:toRawTxJam', base64Jam: requireBlob(base64Jam) });
}

export async function toWalletTxJam(base64Jam: string): Promise<string> {
  return request<string>({ type: 'vault:toWalletTxJam', base64Jam: requireBlob(base64Jam) });
}

function byteList(value: unknown): number[] {
  if (Array.isArray(value)) return value.map((b) => Number(b));
  if (value && typeof value === 'object') return Object.values(value as Record<string, unknown>).map((b) => Number(b));
  return [];
}

/**
 * Takes a wallet's keys out of the vault. The vault password is checked by
 * the core; the caller shows the result and forgets it.
 */
export async function exportWallet(nickname: string, password: string): Promise<WalletExport> {
  requireText(nickname, 'nickname missing');
  requirePassword(password);
  const data = await request<unknown>({ type: 'vault:exportWallet', nickname, password });
  const w = record(member<unknown>(data, 'wallet', 'Invalid exportWallet response from CORE'),
    'Invalid exportWallet response from CORE');
  return {
    publicKey: String(w.publicKey),
    extendedPublicKey: String(w.extendedPublicKey),
    privateKey: String(w.privateKey),
    extendedPrivateKey: String(w.extendedPrivateKey),
    chainCode: byteList(w.chainCode),
    depth: Number(w.depth),
    index: Number(w.index),
    version: Number(w.version),
    parentFingerprint: byteList(w.parentFingerprint),
    seedphrase: Array.isArray(w.seedphrase) ? w.seedphrase.map(String) : null,
  };
}

/** The smallest network fee, in nicks. */
export async function getMinNetworkFee(): Promise<bigint> {
  const fee = member<unknown>(await request<unknown>({ type: 'vault:getMinNetworkFee' }), 'fee',
    'Invalid getMinNetworkFee response from CORE');
  if (typeof fee !== 'string' || !/^\d{1,20}$/.test(fee)) throw new Error('Invalid getMinNetworkFee response from CORE');
  return BigInt(fee);
}
