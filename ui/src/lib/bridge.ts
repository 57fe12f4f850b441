// Bridge deposits to Base: the quote shown to the user, recognising a deposit
// in a recipient list or in a transaction's outputs, and the check of a signed
// deposit before it is submitted. The check runs twice: once in the wallet
// core, and once here in TypeScript with its own noun, Tip5 and transaction
// reader, so that one fault in one place cannot send a deposit to a wrong lock
// or a wrong Base address.
import { parseBaseAddress } from './base-address';
import { P } from './nock/field';
import { digestEquals, digestFromB58, digestToB58, type Digest } from './nock/hash';
import { cue, jam } from './nock/jam';
import { cord, isAtom, isCell, nounEquals, tuple, type Noun } from './nock/noun';
import { base64ToBytes } from './base64';
import { firstNameOf, listOutputs, readRawTransactionV1, spendConditionHash, type SpendCondition } from './nock/tx';

/** Lock root of the bridge's spend condition; every deposit output is locked to it. */
export const BRIDGE_LOCK_ROOT = 'AcsPkuhXQoGeEsF91yynpm1kcW17PQ2Z1MEozgx7YnDPkZwrtzLuuqd';
/** The bridge signers' public-key hashes, in this order. */
export const DEZE_BRIDGE_ADDRESSES: readonly string[] = [
  'AD6Mw1QUnPUrnVpyj2gW2jT6Jd6WsuZQmPn79XpZoFEocuvV12iDkvh',
  '6KrZT5hHLY1fva9AUDeGtZu5Jznm4RDLYfjcGjuU49nWoNym5ZeX5X5',
  'CDLzgKWAKFXYABkuQaMwbttDSTDMh3Wy2Eoq2XiArsyxn7vScNHupBb',
  '7E47xYNVEyt7jGmLsiChUHnyw88AfBvzJfXfEQkPmMo2ZWsdcPudwmV',
  '3xSyK6RQUaYzE8YDUamkpKRHALxaYo8E7eppawwE4sP35c3PASc6koq',
];
export const DEZE_BRIDGE_THRESHOLD = 3;
/** 100,000 NOCK. */
export const MIN_BRIDGE_DEPOSIT_NICKS = 6_553_600_000n;
/** Bridge fee: 195 nicks per started NOCK. */
export const BRIDGE_FEE_NICKS_PER_NOCK = 195n;
const NICKS_PER_NOCK = 65_536n;
const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

export const DUVUDE_TX_ENGINE_SETTINGS = Object.freeze({
  tx_engine_version: 1,
  tx_engine_patch: 1,
  min_fee: '256',
  cost_per_word: '16384',
  witness_word_div: 4,
});

export const BRIDGE_ERRORS = Object.freeze({
  belowMinimum: 'Bridge to Base requires at least 100,000 NOCK',
  tooLarge: 'Bridge amount is too large',
  oneDeposit: 'Bridge to Base requires one deposit and no additional recipients',
  useBridge: 'Use Bridge to Base to send to the bridge lock',
  invalidAmount: 'Invalid bridge amount',
  invalidFee: 'Invalid network fee',
  signerConfiguration: 'Bridge signer configuration does not match the deposit lock',
  outputMismatch: 'Bridge output does not match the reviewed deposit',
  destinationMismatch: 'Bridge output does not match the reviewed Base destination',
});

export interface BridgeQuote {
  /** The Base address in lower case with its "0x" prefix. */
  destination: string;
  amount: bigint;
  protocolFee: bigint;
  expectedReceived: bigint;
}

/** The quote as stored with a pending transaction (JSON has no BigInt; every amount is a safe integer). */
export interface BridgeQuoteRecord {
  destination: string;
  amount: number;
  protocolFee: number;
  expectedReceived: number;
}

export function bridgeQuoteToRecord(q: BridgeQuote): BridgeQuoteRecord {
  return {
    destination: q.destination,
    amount: Number(q.amount),
    protocolFee: Number(q.protocolFee),
    expectedReceived: Number(q.expectedReceived),
  };
}

/** A stored quote read back; it is recomputed from its destination and amount, so a damaged record gives null. */
export function bridgeQuoteFromRecord(record: unknown): BridgeQuote | null {
  const r = record as Partial<BridgeQuoteRecord> | null;
  if (typeof r !== 'object' || r === null || typeof r.destination !== 'string') return null;
  if (typeof r.amount !== 'number' || !Number.isSafeInteger(r.amount)) return null;
  try {
    const q = quoteBridgeDeposit(r.destination, BigInt(r.amount));
    return Number(q.protocolFee) === r.protocolFee && Number(q.expectedReceived) === r.expectedReceived ? q : null;
  } catch {
    return null;
  }
}

/** A recipient row as the send and bridge screens hold it. */
export interface BridgeRecipientInput {
  address: string;
  amount: number | bigint;
  bridgeEvmAddress?: string | null;
}

/** Quote for a deposit of `amount` nicks to `destination`; throws the text to show. */
export function quoteBridgeDeposit(destination: string, amount: bigint): BridgeQuote {
  if (amount < MIN_BRIDGE_DEPOSIT_NICKS) throw new Error(BRIDGE_ERRORS.belowMinimum);
  if (amount > MAX_SAFE) throw new Error(BRIDGE_ERRORS.tooLarge);
  const protocolFee = ((amount + NICKS_PER_NOCK - 1n) / NICKS_PER_NOCK) * BRIDGE_FEE_NICKS_PER_NOCK;
  return {
    destination: parseBaseAddress(destination),
    amount,
    protocolFee,
    expectedReceived: amount - protocolFee,
  };
}

function hasBridgeDestination(r: BridgeRecipientInput): boolean {
  return r.bridgeEvmAddress !== undefined && r.bridgeEvmAddress !== null;
}

function isBridgeLockAddress(address: string): boolean {
  // Spaces around a pasted address must not let a payment to the bridge lock pass as an ordinary one.
  return typeof address === 'string' && address.trim() === BRIDGE_LOCK_ROOT;
}

function safeAmount(amount: unknown): bigint | null {
  if (typeof amount === 'number') return Number.isSafeInteger(amount) ? BigInt(amount) : null;
  if (typeof amount === 'bigint') return amount >= -MAX_SAFE && amount <= MAX_SAFE ? amount : null;
  return null;
}

/**
 * The quote of a recipient list that is a bridge deposit, null when no
 * recipient concerns the bridge; throws when the list mixes a deposit with
 * anything else or is incomplete.
 */
export function findBridgeDeposit(recipients: readonly BridgeRecipientInput[]): BridgeQuote | null {
  const bridge = recipients.filter((r) => isBridgeLockAddress(r.address) || hasBridgeDestination(r));
  if (bridge.length === 0) return null;
  if (bridge.length !== 1 || recipients.length !== 1) throw new Error(BRIDGE_ERRORS.oneDeposit);
  const deposit = bridge[0];
  if (!isBridgeLockAddress(deposit.address) || !hasBridgeDestination(deposit)) throw new Error(BRIDGE_ERRORS.useBridge);
  const amount = safeAmount(deposit.amount);
  if (amount === null) throw new Error(BRIDGE_ERRORS.invalidAmount);
  return quoteBridgeDeposit(String(deposit.bridgeEvmAddress), amount);
}

// ---------------------------------------------------------------------------
// Recognising a deposit in a transaction fetched from the explorer.

interface ExplorerSeed {
  lockRoot: unknown;
  noteData: unknown;
  gift: unknown;
}

function explorerSeeds(output: unknown): ExplorerSeed[] {
  if (typeof output !== 'object' || output === null) return [];
  const o = output as { note?: unknown; seeds?: unknown };
  const note = o.note as { lockScriptHash?: unknown; noteData?: unknown; assets?: unknown } | undefined;
  if (note && typeof note === 'object' && note.lockScriptHash === BRIDGE_LOCK_ROOT) {
    return [{ lockRoot: note.lockScriptHash, noteData: note.noteData, gift: note.assets }];
  }
  return Array.isArray(o.seeds) ? (o.seeds as ExplorerSeed[]).filter((s) => typeof s === 'object' && s !== null) : [];
}

/** Longest note-data text worth decoding: the destination noun jams to a few dozen bytes. */
const MAX_BRIDGE_ENTRY_TEXT = 512;

/**
 * The Base destination of a deposit's "bridge" note-data entry as the
 * explorer gives it: either the address as text, or the entry's value (the
 * noun [0 [%base [d0 [d1 d2]]]]) jammed and in standard base64. Null when it
 * is neither.
 */
export function bridgeDestinationOf(entry: unknown): string | null {
  if (typeof entry !== 'string' || entry.length > MAX_BRIDGE_ENTRY_TEXT) return null;
  const text = entry.trim();
  if (/^0x[0-9a-f]{40}$/i.test(text)) {
    try {
      return parseBaseAddress(text);
    } catch {
      return null;
    }
  }
  try {
    if (!/^[A-Za-z0-9+/]+={0,2}$/.test(text) || text.length % 4 !== 0) return null;
    const noun = cue(base64ToBytes(text));
    if (!isCell(noun) || noun.head !== 0n || !isCell(noun.tail) || noun.tail.head !== cord('base')) return null;
    const digits = noun.tail.tail;
    if (!isCell(digits) || !isCell(digits.tail)) return null;
    const [d0, d1, d2] = [digits.head, digits.tail.head, digits.tail.tail];
    if (!isAtom(d0) || !isAtom(d1) || !isAtom(d2) || d0 >= P || d1 >= P || d2 >= P) return null;
    const n = d0 + d1 * P + d2 * P * P;
    if (n >= 1n << 160n) return null;
    const address = parseBaseAddress('0x' + n.toString(16).padStart(40, '0'));
    // Only the canonical encoding of that address counts.
    return nounEquals(noun, bridgeDestinationNoun(address)) ? address : null;
  } catch {
    return null;
  }
}

/** The bridge quote of an explorer transaction's outputs, or null. Never throws. */
export function bridgeFromOutputs(outputs: unknown): BridgeQuote | null {
  try {
    if (!Array.isArray(outputs)) return null;
    let destination: string | null = null;
    let total = 0n;
    for (const seed of outputs.flatMap(explorerSeeds)) {
      if (seed.lockRoot !== BRIDGE_LOCK_ROOT) continue;
      const parsed = bridgeDestinationOf((seed.noteData as { bridge?: unknown } | null)?.bridge);
      if (parsed === null) return null;
      if (destination !== null && destination !== parsed) return null;
      destination = parsed;
      const gift = safeAmount(seed.gift);
      if (gift === null || gift <= 0n) return null;
      total += gift;
    }
    return destination === null ? null : quoteBridgeDeposit(destination, total);
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------
// Checking a signed deposit.

/** A recipient as the wallet core reads it. */
export interface BridgeCoreRecipient {
  address: string;
  gift: number;
  bridgeEvmAddress?: string;
}

/**
 * The wallet-core operations the check needs; in the app these are the
 * platform's core calls of the same names (pass that module).
 */
export interface BridgeCoreCalls {
  verifyBridgeIntent(base64Tx: string, signerAddress: string, recipients: BridgeCoreRecipient[], expectedFee: number): Promise<void>;
  toRawTxJam(base64Jam: string): Promise<string>;
}

/** The bridge's spend condition: one pkh primitive, m = 3 of the five signers. */
export function bridgeSpendCondition(): SpendCondition {
  return [{ tag: 'pkh', m: BigInt(DEZE_BRIDGE_THRESHOLD), hashes: DEZE_BRIDGE_ADDRESSES.map(digestFromB58) }];
}

function bridgeLockRoot(): Digest | null {
  try {
    return spendConditionHash(bridgeSpendCondition());
  } catch {
    return null; // a signer address that is not a digest
  }
}

/** The note-data value naming a Base destination: [0 [%base [d0 [d1 d2]]]], the address in base p. */
export function bridgeDestinationNoun(destination: string): Noun {
  const n = BigInt(parseBaseAddress(destination));
  return tuple(0n, cord('base'), n % P, (n / P) % P, n / (P * P));
}

/** Strict standard base64: canonical padding, no stray characters. */
function decodeBase64Strict(text: string): Uint8Array {
  const trimmed = text.trim();
  if (trimmed.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(trimmed)) throw new Error('invalid base64 transaction');
  const binary = atob(trimmed);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  if (btoa(binary) !== trimmed) throw new Error('invalid base64 transaction');
  return bytes;
}

function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/**
 * The independent half of the check, done without the wallet core: rebuild
 * the bridge lock and its root, read the raw transaction, and find exactly one
 * output carrying a Base destination, under the bridge lock, of the quoted
 * amount and to the quoted address.
 */
export function checkBridgeOutputs(rawBase64: string, quote: BridgeQuote): void {
  const lockRoot = bridgeLockRoot();
  if (lockRoot === null || digestToB58(lockRoot) !== BRIDGE_LOCK_ROOT) throw new Error(BRIDGE_ERRORS.signerConfiguration);

  const outputs = listOutputs(readRawTransactionV1(cue(decodeBase64Strict(rawBase64))));
  const deposits = outputs.filter((o) => o.noteData.has('bridge'));
  const deposit = deposits.length === 1 ? deposits[0] : null;
  if (
    deposit === null ||
    !digestEquals(deposit.lockRoot, lockRoot) ||
    !digestEquals(deposit.firstName, firstNameOf(lockRoot)) ||
    deposit.assets !== quote.amount ||
    deposit.noteData.size !== 1 ||
    deposit.conflictingKeys.size !== 0 // seeds of one deposit naming different destinations
  ) {
    throw new Error(BRIDGE_ERRORS.outputMismatch);
  }

  const expected = jam(bridgeDestinationNoun(quote.destination));
  if (!bytesEqual(jam(deposit.noteData.get('bridge')!), expected)) throw new Error(BRIDGE_ERRORS.destinationMismatch);
}

/**
 * Checks a signed transaction blob against the reviewed recipients and fee
 * when they are a bridge deposit: first in the wallet core, then
 * independently here. Resolves when the blob is not a deposit or passes both;
 * rejects with the text to show otherwise.
 */
export async function verifyBridgeTransaction(
  blob: string,
  fromAddress: string,
  recipients: readonly BridgeRecipientInput[],
  fee: number | bigint,
  core: BridgeCoreCalls,
): Promise<void> {
  const quote = findBridgeDeposit(recipients);
  if (quote === null) return;
  const expectedFee = safeAmount(fee);
  if (expectedFee === null || expectedFee < 0n) throw new Error(BRIDGE_ERRORS.invalidFee);

  await core.verifyBridgeIntent(
    blob,
    fromAddress,
    recipients.map((r) => ({
      address: r.address.trim(),
      gift: Number(r.amount),
      ...(hasBridgeDestination(r) ? { bridgeEvmAddress: quote.destination } : {}),
    })),
    Number(expectedFee),
  );

  checkBridgeOutputs(await core.toRawTxJam(blob), quote);
}
