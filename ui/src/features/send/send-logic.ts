// Pure rules of the send screen: which rows count, what the preview key is,
// the exact text of a maximum amount, and the check that the transaction the
// core decodes from the signed blob is the one the form asked for.

import { parseNockAmount } from '../../lib/amount';
import { digestFromB58, digestToB58 } from '../../lib/nock/hash';
import { spendConditionHash } from '../../lib/nock/tx';
import { noteKey, reservedNoteKeys } from '../../network/tx-status';
import type { NoteRecord, Payment, WalletRecord } from '../../state/wallet-store';

export const PREVIEW_DELAY_MS = 500;
export const PREVIEW_LIFETIME_MS = 120_000;
/** The most recipients one payment may carry; a larger form is refused before signing. */
export const MAX_RECIPIENTS = 50;

export const SEND_TEXTS = Object.freeze({
  noWallet: 'No wallet selected',
  noNotes: 'No notes available',
  feeFailed: 'Failed to calculate fee',
  hardwarePrivate: 'Hardware wallets do not support private outputs yet.',
  invalidRows: 'Please add at least one recipient with a valid address and amount',
  maxNeedsAddress: 'Enter a recipient address before choosing Max',
  wrongPassword: 'Incorrect wallet password',
  confirmFailed: 'Unable to confirm payment',
  sendFailed: 'Failed to send transaction',
  bridgeExpired: 'Bridge preview expired or changed. Review the refreshed fee before confirming.',
  bridgeFailed: 'Failed to create bridge transaction',
  // Checks of this wallet beyond the form's basic validity.
  badAddress: 'Invalid Nockchain address. Check the recipient address.',
  tooManyRecipients: `A payment can have at most ${MAX_RECIPIENTS} recipients`,
  overBalance: 'Insufficient balance for this transaction',
  decodedMismatch: 'The signed transaction does not match this payment. Nothing was sent.',
});

export interface RecipientRow {
  address: string;
  amount: string;
}

export const emptyRow = (): RecipientRow => ({ address: '', amount: '' });

/** Address not blank and amount parsing to more than 0 nicks. */
export function isValidRow(row: RecipientRow): boolean {
  const nicks = parseNockAmount(row.amount);
  return row.address.trim() !== '' && nicks !== undefined && nicks > 0;
}

/** The amount field after an edit: the comma-free text when it is empty or begins with a number. */
export function normaliseAmountInput(text: string): string {
  const plain = text.replace(/,/g, '');
  return plain === '' || /^\d/.test(plain) || /^\.\d/.test(plain) ? plain : text;
}

/**
 * A recipient address this wallet can pay: a public-key hash in base58, the
 * five-belt digest form. Empty, "1" and other short or malformed texts would
 * pay a lock nobody can spend.
 */
export function isPayableAddress(address: string): boolean {
  const a = address.trim();
  if (a.length < 30 || !/^[1-9A-HJ-NP-Za-km-z]+$/.test(a)) return false;
  try {
    const d = digestFromB58(a);
    return d.some((belt) => belt !== 0n);
  } catch {
    return false;
  }
}

/** Sum of the notes' assets in nicks; values that are not numbers count 0. */
export function sumAssets(notes: readonly NoteRecord[]): number {
  let total = 0;
  for (const n of notes) {
    const v = typeof n.assets === 'number' ? n.assets : Number(n.assets);
    if (Number.isFinite(v)) total += v;
  }
  return total;
}

export function reservedKeysOf(wallet: WalletRecord | null): string[] {
  return [...reservedNoteKeys(wallet?.pendingTransactions ?? [])].sort();
}

/** The wallet's notes not spent by one of its pending transactions. */
export function availableNotesOf(wallet: WalletRecord | null): NoteRecord[] {
  if (!wallet) return [];
  const reserved = reservedNoteKeys(wallet.pendingTransactions ?? []);
  return (wallet.notes ?? []).filter((n) => {
    const key = noteKey(n);
    return !key || !reserved.has(key);
  });
}

/** Available amount in nicks: the free notes, or the stored balance without a notes list. */
export function availableNicksOf(wallet: WalletRecord | null): number {
  if (!wallet) return 0;
  if (!Array.isArray(wallet.notes)) return wallet.balance ?? 0;
  return sumAssets(availableNotesOf(wallet));
}

export interface KeyRecipient {
  address: string;
  gift: number;
  bridgeEvmAddress?: string;
}

/** Identifies the input of a signed transaction; equal texts mean nothing changed. */
export function previewKey(
  recipients: KeyRecipient[],
  privateOutputs: boolean,
  walletId: string,
  notes: readonly NoteRecord[],
  reserved: readonly string[],
): string {
  return JSON.stringify({
    recipients,
    privateOutputs,
    walletId,
    notes,
    reservedNotesKey: [...reserved].sort(),
  });
}

/** Exact decimal NOCK text of a nick count (up to 16 fraction digits, trailing zeros removed). */
export function exactNockText(nicks: number): string {
  const n = BigInt(nicks);
  const whole = n / 65_536n;
  const rest = n % 65_536n;
  if (rest === 0n) return whole.toString();
  const frac = ((rest * 10n ** 16n) / 65_536n).toString().padStart(16, '0').replace(/0+$/, '');
  return `${whole}.${frac}`;
}

/** Amount in 2 to 8 decimals, en-US. */
export function formatNock2to8(nock: number): string {
  return new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 8 }).format(
    Number.isFinite(nock) ? nock : 0,
  );
}

// ---------------------------------------------------------------------------
// What the core decodes from the signed blob, against what the form asked for.

export interface DecodedOutput {
  lockRoot: string;
  gift: number;
  lock?: { pkh?: { m: number; pubkeyHashes: string[] } | null } | null;
}

export interface DecodedTransaction {
  txId: string;
  outputs: DecodedOutput[];
  spends: { name: string; isFullySigned?: boolean }[];
  feePaid?: number;
}

export interface ReviewLine {
  kind: 'recipient' | 'change' | 'unexpected';
  /** The address paid (or the lock root when no address is known). */
  address: string;
  lockRoot: string;
  amount: number;
  /** For the bridge deposit: the Base destination named in the form. */
  bridgeDestination?: string;
}

export interface Review {
  txId: string;
  lines: ReviewLine[];
  fee: number;
  notesSpent: number;
  /** Sum of the spent notes this wallet knows, when all are known. */
  inputTotal?: number;
  problems: string[];
}

/** Lock root of a plain one-signature lock to `address`. */
export function simpleLockRoot(address: string): string {
  return digestToB58(spendConditionHash([{ tag: 'pkh', m: 1n, hashes: [digestFromB58(address.trim())] }]));
}

function lockRootOfPayment(p: Payment): string {
  // A bridge deposit is addressed to the bridge's lock root itself.
  return p.bridgeEvmAddress ? p.address.trim() : simpleLockRoot(p.address);
}

/**
 * Compares the decoded transaction with the payments: every payment's lock
 * and amount must be there, anything else may only be change to the wallet's
 * own lock, and the fee must be the reviewed one.
 */
export function reviewDecoded(
  decoded: DecodedTransaction,
  payments: readonly Payment[],
  walletAddress: string,
  expectedFee: number,
  knownNotes: readonly NoteRecord[] = [],
): Review {
  const problems: string[] = [];
  const expected = new Map<string, { amount: number; address: string; bridge?: string }>();
  for (const p of payments) {
    let root: string;
    try {
      root = lockRootOfPayment(p);
    } catch {
      problems.push(`Recipient ${p.address} is not a valid address`);
      continue;
    }
    const prev = expected.get(root);
    expected.set(root, {
      amount: (prev?.amount ?? 0) + p.amount,
      address: p.address.trim(),
      bridge: p.bridgeEvmAddress ?? prev?.bridge,
    });
  }
  let changeRoot = '';
  try {
    changeRoot = simpleLockRoot(walletAddress);
  } catch {
    problems.push('This wallet has no valid address');
  }

  const lines: ReviewLine[] = [];
  const seen = new Set<string>();
  for (const o of decoded.outputs) {
    const want = expected.get(o.lockRoot);
    const pkh = o.lock?.pkh;
    const shownAddress = pkh && pkh.m === 1 && pkh.pubkeyHashes.length === 1 ? pkh.pubkeyHashes[0] : undefined;
    if (want) {
      seen.add(o.lockRoot);
      if (shownAddress !== undefined && shownAddress !== want.address && !want.bridge) {
        problems.push(`Output lock names ${shownAddress}, not ${want.address}`);
      }
      if (o.lockRoot === changeRoot) {
        // Paying oneself: the recipient's amount and the change share one output.
        if (o.gift < want.amount) problems.push(`Output to ${want.address} is ${o.gift} nicks, expected ${want.amount}`);
        lines.push({ kind: 'recipient', address: want.address, lockRoot: o.lockRoot, amount: want.amount });
        if (o.gift > want.amount) {
          lines.push({ kind: 'change', address: walletAddress, lockRoot: o.lockRoot, amount: o.gift - want.amount });
        }
        continue;
      }
      if (o.gift !== want.amount) problems.push(`Output to ${want.address} is ${o.gift} nicks, expected ${want.amount}`);
      lines.push({
        kind: 'recipient',
        address: want.address,
        lockRoot: o.lockRoot,
        amount: o.gift,
        ...(want.bridge ? { bridgeDestination: want.bridge } : {}),
      });
    } else if (o.lockRoot === changeRoot) {
      lines.push({ kind: 'change', address: walletAddress, lockRoot: o.lockRoot, amount: o.gift });
    } else {
      problems.push(`Unexpected output to ${shownAddress ?? o.lockRoot}`);
      lines.push({ kind: 'unexpected', address: shownAddress ?? o.lockRoot, lockRoot: o.lockRoot, amount: o.gift });
    }
  }
  for (const [root, want] of expected) {
    if (!seen.has(root)) problems.push(`No output pays ${want.address}`);
  }
  const fee = typeof decoded.feePaid === 'number' ? decoded.feePaid : NaN;
  if (fee !== expectedFee) problems.push(`Fee is ${Number.isFinite(fee) ? fee : 'unknown'} nicks, expected ${expectedFee}`);
  if (decoded.spends.length === 0) problems.push('The transaction spends no notes');

  let inputTotal: number | undefined;
  const byKey = new Map(knownNotes.map((n) => [noteKey(n), n] as const));
  if (decoded.spends.length > 0 && decoded.spends.every((s) => byKey.has(s.name))) {
    inputTotal = sumAssets(decoded.spends.map((s) => byKey.get(s.name)!));
    const outTotal = decoded.outputs.reduce((sum, o) => sum + o.gift, 0) + (Number.isFinite(fee) ? fee : 0);
    if (outTotal !== inputTotal) problems.push(`Inputs of ${inputTotal} nicks do not equal outputs and fee of ${outTotal}`);
  }

  // Recipients first, then change, then anything unexpected.
  const order = { recipient: 0, change: 1, unexpected: 2 } as const;
  lines.sort((a, b) => order[a.kind] - order[b.kind]);
  return { txId: decoded.txId, lines, fee: Number.isFinite(fee) ? fee : 0, notesSpent: decoded.spends.length, inputTotal, problems };
}
