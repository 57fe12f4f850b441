// The transaction records the bridge check reads: spend conditions and their
// lock roots, note names, seeds, spends and the raw version-1 transaction,
// decoded strictly by shape, and the outputs a raw transaction creates.
import {
  digestFromNoun,
  digestToB58,
  hashHashable,
  hashNounVarlen,
  hashOf,
  leaf,
  NULL_LEAF,
  pair,
  type Digest,
  type Hashable,
} from './hash';
import { cord, cordText, isAtom, isCell, list, nounEquals, tuple, type Noun } from './noun';
import { hashTenCell } from './tip5';
import { tapTreeNoun, zsetHashable, zsetPut, zsetToNoun, type ZTree } from './zset';

const U64_LIMIT = 1n << 64n;
const FULL = cord('full');

// ---------------------------------------------------------------------------
// Small strict readers. Each throws an Error naming what did not fit.

function need(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

function asCell(n: Noun, what: string): { head: Noun; tail: Noun } {
  if (!isCell(n)) throw new Error(`${what}: expected cell, found atom`);
  return n;
}

function asAtom(n: Noun, what: string): bigint {
  if (!isAtom(n)) throw new Error(`${what}: expected atom, found cell`);
  return n;
}

function asU64(n: Noun, what: string): bigint {
  const a = asAtom(n, what);
  need(a < U64_LIMIT, `${what}: atom too large for u64`);
  return a;
}

function asFlag(n: Noun, what: string): boolean {
  const a = asAtom(n, what);
  need(a === 0n || a === 1n, `${what}: flag must be 0 or 1`);
  return a === 0n;
}

/** Splits a record noun [f1 … fk] into its k fields. */
function fields(n: Noun, count: number, what: string): Noun[] {
  const out: Noun[] = [];
  let rest = n;
  for (let i = 0; i < count - 1; i++) {
    const c = asCell(rest, what);
    out.push(c.head);
    rest = c.tail;
  }
  out.push(rest);
  return out;
}

function asDigest(n: Noun, what: string): Digest {
  try {
    return digestFromNoun(n);
  } catch (e) {
    throw new Error(`${what}: ${(e as Error).message}`);
  }
}

function asOption<T>(n: Noun, what: string, read: (x: Noun) => T): T | null {
  if (isAtom(n)) {
    need(n === 0n, `${what}: invalid option encoding`);
    return null;
  }
  need(n.head === 0n, `${what}: invalid option encoding, expected ~`);
  return read(n.tail);
}

function asList<T>(n: Noun, what: string, read: (x: Noun) => T): T[] {
  const out: T[] = [];
  let rest = n;
  while (isCell(rest)) {
    out.push(read(rest.head));
    rest = rest.tail;
  }
  need(rest === 0n, `${what} must be a list`);
  return out;
}

function asTuple(n: Noun, count: number, what: string): bigint[] {
  return fields(n, count, what).map((x) => asU64(x, what));
}

// ---------------------------------------------------------------------------
// Spend conditions and lock roots.

export type TimelockBound = bigint | null;
export interface TimelockRange {
  min: TimelockBound;
  max: TimelockBound;
}

export type LockPrimitive =
  | { tag: 'pkh'; m: bigint; hashes: Digest[] }
  | { tag: 'tim'; relative: TimelockRange; absolute: TimelockRange }
  | { tag: 'hax'; hashes: Digest[] }
  | { tag: 'brn' };

export type SpendCondition = LockPrimitive[];

function digestSet(hashes: readonly Digest[]): ZTree {
  let tree: ZTree = null;
  for (const h of hashes) tree = zsetPut(tree, tuple(...h));
  return tree;
}

function digestSetHashable(hashes: readonly Digest[]): Hashable {
  return zsetHashable(digestSet(hashes), (key) => hashOf(digestFromNoun(key)));
}

function rangeHashable(r: TimelockRange): Hashable {
  const bound = (b: TimelockBound): Hashable => (b === null ? NULL_LEAF : pair(NULL_LEAF, leaf(b)));
  return pair(bound(r.min), bound(r.max));
}

function primitiveHashable(p: LockPrimitive): Hashable {
  const tag = leaf(cord(p.tag));
  switch (p.tag) {
    case 'pkh':
      return pair(tag, pair(leaf(p.m), digestSetHashable(p.hashes)));
    case 'tim':
      return pair(tag, pair(rangeHashable(p.relative), rangeHashable(p.absolute)));
    case 'hax':
      return pair(tag, digestSetHashable(p.hashes));
    case 'brn':
      return pair(tag, NULL_LEAF);
  }
}

/** The lock root of a one-condition lock: the hash of [c1 [c2 … [cn ~]]]. */
export function spendConditionHash(condition: SpendCondition): Digest {
  let h: Hashable = NULL_LEAF;
  for (let i = condition.length - 1; i >= 0; i--) h = pair(primitiveHashable(condition[i]), h);
  return hashHashable(h);
}

function rangeNoun(r: TimelockRange): Noun {
  const bound = (b: TimelockBound): Noun => (b === null ? 0n : tuple(0n, b));
  return tuple(bound(r.min), bound(r.max));
}

export function spendConditionToNoun(condition: SpendCondition): Noun {
  return list(
    condition.map((p): Noun => {
      switch (p.tag) {
        case 'pkh':
          return tuple(cord('pkh'), p.m, zsetToNoun(digestSet(p.hashes)));
        case 'tim':
          return tuple(cord('tim'), rangeNoun(p.relative), rangeNoun(p.absolute));
        case 'hax':
          return tuple(cord('hax'), zsetToNoun(digestSet(p.hashes)));
        case 'brn':
          return tuple(cord('brn'), 0n);
      }
    }),
  );
}

function readDigestSet(n: Noun, what: string): Digest[] {
  return tapTreeNoun(n, what).map((k) => asDigest(k, what));
}

function readRange(n: Noun): TimelockRange {
  const [min, max] = fields(n, 2, 'timelock range');
  const bound = (b: Noun) => asOption(b, 'timelock bound', (x) => asU64(x, 'timelock bound'));
  return { min: bound(min), max: bound(max) };
}

/**
 * Reads a received spend condition. Its sets are kept as lists of digests; they
 * are put back into canonical shape whenever the condition is hashed or encoded.
 */
export function readSpendCondition(n: Noun): SpendCondition {
  return asList(n, 'spend-condition', (item): LockPrimitive => {
    const p = asCell(item, 'lock primitive');
    const tag = cordText(asAtom(p.head, 'lock primitive tag'));
    switch (tag) {
      case 'pkh': {
        const [m, h] = fields(p.tail, 2, 'pkh');
        return { tag, m: asU64(m, 'pkh m'), hashes: readDigestSet(h, 'pkh hashes') };
      }
      case 'tim': {
        const [relative, absolute] = fields(p.tail, 2, 'tim');
        return { tag, relative: readRange(relative), absolute: readRange(absolute) };
      }
      case 'hax':
        return { tag, hashes: readDigestSet(p.tail, 'hax hashes') };
      case 'brn':
        asAtom(p.tail, 'brn');
        return { tag };
      default:
        throw new Error('Invalid enum variant');
    }
  });
}

/** First half of a note name under a lock root: hash_ten_cell(hash of ~, root). */
export function firstNameOf(lockRoot: Digest): Digest {
  return hashTenCell(hashNounVarlen(0n), lockRoot);
}

// ---------------------------------------------------------------------------
// Names, seeds, witnesses and spends.

export interface NoteName {
  first: Digest;
  last: Digest;
}

export function noteNameText(name: NoteName): string {
  return `${digestToB58(name.first)}/${digestToB58(name.last)}`;
}

function readName(n: Noun): NoteName {
  const digests = asList(n, 'note name', (d) => asDigest(d, 'note name'));
  need(digests.length === 2, 'invalid input note name');
  return { first: digests[0], last: digests[1] };
}

/** Note data as received: the entries of a z-map from text keys to nouns. */
export type NoteDataEntries = Map<string, Noun>;

function readNoteData(n: Noun): NoteDataEntries {
  const out: NoteDataEntries = new Map();
  for (const entry of tapTreeNoun(n, 'note data')) {
    const kv = asCell(entry, 'note-data entry');
    const key = cordText(asAtom(kv.head, 'note-data key'));
    need(key !== null, 'note-data key must be text');
    out.set(key!, kv.tail);
  }
  return out;
}

export interface SeedV1 {
  outputSource: { hash: Digest; isCoinbase: boolean } | null;
  lockRoot: Digest;
  noteData: NoteDataEntries;
  gift: bigint;
  parentHash: Digest;
}

function readSeedV1(n: Noun): SeedV1 {
  const [source, lockRoot, noteData, gift, parentHash] = fields(n, 5, 'seed');
  return {
    outputSource: asOption(source, 'output source', (s) => {
      const [hash, coinbase] = fields(s, 2, 'output source');
      return { hash: asDigest(hash, 'output source'), isCoinbase: asFlag(coinbase, 'output source') };
    }),
    lockRoot: asDigest(lockRoot, 'seed lock root'),
    noteData: readNoteData(noteData),
    gift: asU64(gift, 'seed gift'),
    parentHash: asDigest(parentHash, 'seed parent hash'),
  };
}

function readPubkey(n: Noun): void {
  const [x, y, inf] = fields(n, 3, 'public key');
  asTuple(x, 6, 'public key x');
  asTuple(y, 6, 'public key y');
  asFlag(inf, 'public key inf');
}

function readSignature(n: Noun): void {
  const [chal, sig] = fields(n, 2, 'signature');
  asTuple(chal, 8, 'signature chal');
  asTuple(sig, 8, 'signature sig');
}

function readTimelockIntent(n: Noun): void {
  asOption(n, 'timelock', (t) => {
    const [relative, absolute] = fields(t, 2, 'timelock');
    readRange(relative);
    readRange(absolute);
  });
}

/** A legacy seed: read for its shape only, its outputs are not version-1 notes. */
function readSeedV0(n: Noun): void {
  const [source, recipient, timelock, gift, parentHash] = fields(n, 5, 'seed');
  asOption(source, 'output source', (s) => {
    const [hash, coinbase] = fields(s, 2, 'output source');
    asDigest(hash, 'output source');
    asFlag(coinbase, 'output source');
  });
  const [m, pubkeys] = fields(recipient, 2, 'lock');
  asU64(m, 'lock m');
  tapTreeNoun(pubkeys, 'lock pubkeys').forEach(readPubkey);
  readTimelockIntent(timelock);
  asU64(gift, 'seed gift');
  asDigest(parentHash, 'seed parent hash');
}

function readSignatureMap(n: Noun): void {
  for (const entry of tapTreeNoun(n, 'signatures')) {
    const kv = asCell(entry, 'signature entry');
    readPubkey(kv.head);
    readSignature(kv.tail);
  }
}

interface Witness {
  spendCondition: SpendCondition;
}

function readMerkleProof(n: Noun): void {
  const [root, path] = fields(n, 2, 'merkle proof');
  asDigest(root, 'merkle proof root');
  asList(path, 'merkle proof path', (d) => asDigest(d, 'merkle proof path'));
}

function readLockMerkleProof(n: Noun): SpendCondition {
  // The full form [%full condition axis proof] is tried first, then the stub [condition axis proof].
  let full: Noun[] | null = null;
  try {
    full = fields(n, 4, 'lock merkle proof');
    asAtom(full[0], 'lock merkle proof version');
    const condition = readSpendCondition(full[1]);
    asU64(full[2], 'lock merkle proof axis');
    readMerkleProof(full[3]);
    need(full[0] === FULL, 'lock-merkle-proof version must be %full');
    return condition;
  } catch (e) {
    if ((e as Error).message === 'lock-merkle-proof version must be %full') throw e;
  }
  const [condition, axis, proof] = fields(n, 3, 'lock merkle proof');
  const out = readSpendCondition(condition);
  asU64(axis, 'lock merkle proof axis');
  readMerkleProof(proof);
  return out;
}

function readWitness(n: Noun): Witness {
  const [proof, signatures, hax, tim] = fields(n, 4, 'witness');
  const spendCondition = readLockMerkleProof(proof);
  for (const entry of tapTreeNoun(signatures, 'pkh signatures')) {
    const kv = asCell(entry, 'pkh signature entry');
    asDigest(kv.head, 'pkh signature key');
    const [pubkey, signature] = fields(kv.tail, 2, 'pkh signature value');
    readPubkey(pubkey);
    readSignature(signature);
  }
  for (const entry of tapTreeNoun(hax, 'hash preimages')) asDigest(asCell(entry, 'preimage entry').head, 'preimage key');
  asAtom(tim, 'witness tim');
  return { spendCondition };
}

export type SpendBody =
  | { kind: 'v0'; fee: bigint } // legacy spend with legacy seeds: creates no version-1 outputs
  | { kind: 'v0ToV1'; seeds: SeedV1[]; fee: bigint }
  | { kind: 'v1'; witness: Witness; seeds: SeedV1[]; fee: bigint };

function attempt<T>(read: () => T): T | null {
  try {
    return read();
  } catch {
    return null;
  }
}

/** Recognizes a spend body by shape, in the chain's order: legacy, legacy-to-v1, then version 1. */
export function readSpendBody(n: Noun): SpendBody {
  const [first, seeds, fee] = fields(n, 3, 'spend body');
  const v0 = attempt(() => {
    asOption(first, 'signature', readSignatureMap);
    tapTreeNoun(seeds, 'seeds').forEach(readSeedV0);
    return { kind: 'v0' as const, fee: asU64(fee, 'fee') };
  });
  if (v0) return v0;
  const legacy = attempt(() => {
    readSignatureMap(first);
    return { kind: 'v0ToV1' as const, seeds: tapTreeNoun(seeds, 'seeds').map(readSeedV1), fee: asU64(fee, 'fee') };
  });
  if (legacy) return legacy;
  const v1 = attempt(() => ({
    kind: 'v1' as const,
    witness: readWitness(first),
    seeds: tapTreeNoun(seeds, 'seeds').map(readSeedV1),
    fee: asU64(fee, 'fee'),
  }));
  if (v1) return v1;
  throw new Error('SpendBody enum decode: unsupported format');
}

export interface SpendEntry {
  name: NoteName;
  version: bigint;
  body: SpendBody;
}

export interface RawTransactionV1 {
  id: Digest;
  spends: SpendEntry[]; // in the map's traversal order
}

/** Reads the raw version-1 transaction [1 id spends]. */
export function readRawTransactionV1(n: Noun): RawTransactionV1 {
  const [version, id, spends] = fields(n, 3, 'raw transaction');
  need(asAtom(version, 'raw transaction version') === 1n, 'not a version-1 raw transaction');
  const entries = tapTreeNoun(spends, 'spends').map((entry): SpendEntry => {
    const kv = asCell(entry, 'spends entry');
    const spend = asCell(kv.tail, 'spend');
    return { name: readName(kv.head), version: asU64(spend.head, 'spend version'), body: readSpendBody(spend.tail) };
  });
  need(entries.length > 0, 'transaction has no spends');
  return { id: asDigest(id, 'raw transaction id'), spends: entries };
}

// ---------------------------------------------------------------------------
// Outputs.

export interface OutputNote {
  lockRoot: Digest;
  /** First half of the new note's name, derived from its lock root. */
  firstName: Digest;
  /** Sum of the gifts of every seed paying this lock root. */
  assets: bigint;
  /** The note data of those seeds merged in visiting order (a later seed's value wins). */
  noteData: NoteDataEntries;
  /** Keys to which two seeds of this output gave different values. */
  conflictingKeys: Set<string>;
  seedCount: number;
  hasOutputSource: boolean;
}

/**
 * The notes a raw version-1 transaction creates: every seed of every spend
 * that carries version-1 seeds, in traversal order, grouped by lock root.
 * Listed in ascending order of the lock root's base58 text.
 */
export function listOutputs(tx: RawTransactionV1): OutputNote[] {
  const groups = new Map<string, OutputNote>();
  for (const spend of tx.spends) {
    if (spend.body.kind === 'v0') continue;
    for (const seed of spend.body.seeds) {
      const key = digestToB58(seed.lockRoot);
      let out = groups.get(key);
      if (!out) {
        out = {
          lockRoot: seed.lockRoot,
          firstName: firstNameOf(seed.lockRoot),
          assets: 0n,
          noteData: new Map(),
          conflictingKeys: new Set(),
          seedCount: 0,
          hasOutputSource: false,
        };
        groups.set(key, out);
      }
      out.assets += seed.gift;
      need(out.assets < U64_LIMIT, 'output amount overflow');
      for (const [k, v] of seed.noteData) {
        const earlier = out.noteData.get(k);
        if (earlier !== undefined && !nounEquals(earlier, v)) out.conflictingKeys.add(k);
        out.noteData.set(k, v);
      }
      out.seedCount++;
      out.hasOutputSource ||= seed.outputSource !== null;
    }
  }
  return [...groups.entries()].sort(([a], [b]) => byteCompare(a, b)).map(([, out]) => out);
}

function byteCompare(a: string, b: string): number {
  // base58 texts are ASCII, so code-unit order is byte order.
  return a < b ? -1 : a > b ? 1 : 0;
}

export function totalFee(tx: RawTransactionV1): bigint {
  let sum = 0n;
  for (const spend of tx.spends) sum += spend.body.fee;
  need(sum < U64_LIMIT, 'fee overflow');
  return sum;
}
