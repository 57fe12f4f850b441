// Pure rules of the transaction review: labels, who can sign what, fees,
// amounts and file names. No React, no platform calls.

import { NICKS_PER_NOCK, formatDecimal, nicksToNock } from '../../lib/amount';
import type { JamInspection, JamLock } from '../../platform/vault/types';
import type { WalletRecord } from '../../state/wallet-store';

export type InputStatus = 'unknown' | 'present' | 'missing';
export type Spend = JamInspection['spends'][number];
export type Output = JamInspection['outputs'][number];

export const TEXT = {
  missingPayload: 'Transaction payload is missing.',
  inspectFailed: 'Failed to inspect jam',
  noSpends: 'Input validation is unavailable for this transaction format.',
  noKeyHashes: 'Cannot validate input notes (no lock address information found).',
  selectWallet: 'Select a wallet to sign with.',
  watchOnly: 'This wallet is watch-only and cannot sign transactions.',
  validating: 'Validating input notes…',
  selectSpend: 'Select at least one spend to sign.',
  selectedMissing: 'One or more selected spends reference missing input notes.',
  passwordToSign: 'Enter your password to sign this transaction.',
  unlockFailed: 'Failed to unlock vault',
  signFailed: 'Signing failed',
  missingSignatures: 'Transaction is missing required signatures.',
  passwordToSend: 'Enter your password to send this transaction.',
  incorrectPassword: 'Incorrect password',
  rawFailed: 'Failed to convert transaction to raw form',
  walletFileFailed: 'Failed to prepare wallet transaction file.',
  badBase64Length: 'Invalid base64 payload length.',
  needsSignatures: 'Needs more signatures before it can be sent.',
  inputsMissingBlock: 'Cannot sign or send while inputs are missing.',
  signFirst: 'Sign first, then send once the transaction is fully signed.',
  noVault: 'No vault found. Create or import a wallet to sign.',
  noOutputs: 'No output details available.',
  noSpendDetails: 'No spend details available.',
  noSpendsToValidate: 'No spend details available to validate inputs.',
  allFound: 'All input notes found.',
  allSignable: 'All spends signable',
  noneSignable: 'No spends signable by selected wallet',
  changeOnly: 'No external recipients (change-only transaction).',
  loadingDetails: 'Fetching transaction details…',
} as const;

/** First `head` and last `tail` characters joined by "..." (unchanged when short). */
export function shorten(text: string, head: number, tail = head): string {
  if (text.length <= head + tail + 3) return text;
  return `${text.slice(0, head)}...${text.slice(-tail)}`;
}

/** The first and last 6 characters of a signing digest, as a signer's screen shows them. */
export function digestFingerprint(digest: string): string {
  return digest.length <= 12 ? digest : `${digest.slice(0, 6)}…${digest.slice(-6)}`;
}

export function keyHashes(lock: JamLock | null | undefined): string[] {
  const h = lock?.pkh?.pubkeyHashes;
  return Array.isArray(h) ? h.filter((x): x is string => typeof x === 'string') : [];
}

/** "4...4" for one key with m 1, "m-of-n (first key)" for several, else the lock root. */
export function lockLabel(lock: JamLock | null | undefined, lockRoot?: string): string {
  const pkh = lock?.pkh;
  const keys = keyHashes(lock);
  if (pkh && keys.length > 0) {
    if (keys.length === 1 && pkh.m === 1) return shorten(keys[0], 4);
    return `${pkh.m}-of-${keys.length} (${shorten(keys[0], 4)})`;
  }
  return lockRoot ? shorten(lockRoot, 4) : '—';
}

/** NOCK with 2 decimals from 1 NOCK up and 8 below. */
export function nockText(nicks: number): string {
  return formatDecimal(nicksToNock(nicks), Math.abs(nicks) >= NICKS_PER_NOCK ? 2 : 8);
}

export function nicksText(nicks: number): string {
  return `${nicks.toLocaleString()}n`;
}

export function walletAddress(w: WalletRecord): string {
  return w.addresses[w.currentAddressIndex] ?? w.addresses[0] ?? '';
}

/** Spends with a key-hash lock that are not fully signed. */
export function hasMissingSignatures(inspection: JamInspection | null): boolean {
  if (!inspection) return true;
  return inspection.spends.some((s) => keyHashes(s.lock).length > 0 && !s.isFullySigned);
}

export function isFullySignedBlob(inspection: JamInspection | null): boolean {
  return !!inspection && inspection.spends.length > 0 && !hasMissingSignatures(inspection);
}

function allKeyHashes(inspection: JamInspection): Set<string> {
  const set = new Set<string>();
  for (const s of inspection.spends) keyHashes(s.lock).forEach((h) => set.add(h));
  return set;
}

/** Store wallets that can sign: not watch-only, address among the spends' key hashes. */
export function candidateWallets(inspection: JamInspection | null, wallets: WalletRecord[]): WalletRecord[] {
  if (!inspection) return [];
  const keys = allKeyHashes(inspection);
  return wallets.filter((w) => !w.watchOnly && w.addresses.some((a) => keys.has(a)));
}

/** Store wallets with an address among the key hashes of spends or outputs. */
export function referencedWallets(inspection: JamInspection | null, wallets: WalletRecord[]): WalletRecord[] {
  if (!inspection) return [];
  const keys = allKeyHashes(inspection);
  for (const o of inspection.outputs) keyHashes(o.lock).forEach((h) => keys.add(h));
  return wallets.filter((w) => w.addresses.some((a) => keys.has(a)));
}

export function isSignableBy(spend: Spend, address: string | null): boolean {
  return !!address && keyHashes(spend.lock).includes(address);
}

/** The wallet an output returns change to, or null for an external output. */
export function changeWallet(output: Output, wallets: WalletRecord[]): WalletRecord | null {
  const keys = keyHashes(output.lock);
  return wallets.find((w) => w.addresses.some((a) => keys.includes(a))) ?? null;
}

export function externalOutputs(inspection: JamInspection | null, wallets: WalletRecord[]): Output[] {
  return (inspection?.outputs ?? []).filter((o) => !changeWallet(o, wallets));
}

export function sumGifts(outputs: Output[]): number {
  return outputs.reduce((t, o) => t + (Number(o.gift) || 0), 0);
}

/** The fee paid: the inspection's, else inputs − outputs when every input value is known. */
export function feeOf(
  inspection: JamInspection | null,
  values: Record<string, number | undefined>,
): number | null {
  if (!inspection) return null;
  const paid = inspection.feePaid;
  if (typeof paid === 'number' && Number.isFinite(paid)) return paid;
  if (inspection.spends.length === 0) return null;
  let inputs = 0;
  for (const s of inspection.spends) {
    const v = values[s.name];
    if (typeof v !== 'number') return null;
    inputs += v;
  }
  const fee = inputs - sumGifts(inspection.outputs);
  return fee >= 0 ? fee : null;
}

export function formatName(format: string | undefined): string {
  if (!format) return 'Transaction file';
  return format === 'walletTransaction' ? 'Nockchain wallet transaction file' : 'raw-transaction';
}

export function fileNameFor(inspection: JamInspection | null): string {
  const base = inspection?.txId || 'transaction';
  return `${base}.${isFullySignedBlob(inspection) ? 'tx' : 'psnt'}`;
}

/**
 * Base64 read leniently: trimmed, blanks become "+", other white space goes,
 * "-" and "_" become "+" and "/", padded to a multiple of 4.
 */
export function decodeBase64Lenient(text: string): Uint8Array {
  let t = text.trim().replace(/ /g, '+').replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/');
  if (t.length % 4 === 1) throw new Error(TEXT.badBase64Length);
  while (t.length % 4 !== 0) t += '=';
  let binary: string;
  try {
    binary = atob(t);
  } catch {
    throw new Error(TEXT.badBase64Length);
  }
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

const BASE64_TEXT = /^[A-Za-z0-9+/=\s_-]+$/;

/** A transaction file's content as a blob text: base64 text kept, binary jam bytes encoded. */
export function blobFromFileBytes(bytes: Uint8Array): string {
  let ascii = true;
  for (const b of bytes) {
    if (b > 0x7e || (b < 0x20 && b !== 0x0a && b !== 0x0d && b !== 0x09)) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    const text = new TextDecoder().decode(bytes).trim();
    if (text !== '' && BASE64_TEXT.test(text)) return text.replace(/\s+/g, '');
  }
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function missingText(n: number): string {
  return `Missing ${n} input note${n === 1 ? '' : 's'}.`;
}

/** The same transaction, apart from signatures: same spends, outputs and fee. */
export function sameTransaction(a: JamInspection, b: JamInspection): boolean {
  const names = (x: JamInspection) => x.spends.map((s) => s.name).sort().join(',');
  const outs = (x: JamInspection) =>
    x.outputs
      .map((o) => `${o.lockRoot}:${o.gift}`)
      .sort()
      .join(',');
  return names(a) === names(b) && outs(a) === outs(b) && (a.feePaid ?? null) === (b.feePaid ?? null);
}
