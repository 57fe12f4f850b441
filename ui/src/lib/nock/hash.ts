// Hashing nouns and hashables with Tip5, and the numeric and base58 text
// forms of a digest.
import { P } from './field';
import { cell, isAtom, isCell, tuple, type Noun } from './noun';
import { hashTenCell, hashVarlen, type Digest } from './tip5';

export type { Digest } from './tip5';

const U64_LIMIT = 1n << 64n;

/** Hash of a noun: its leaf count, its leaves in pre-order, then its shape as a Dyck word. */
export function hashNounVarlen(root: Noun): Digest {
  const leaves: bigint[] = [];
  const shape: bigint[] = [];
  // Each stack item is a noun to walk, or a shape bit to emit once the head is done.
  const stack: Array<Noun | 'close'> = [root];
  while (stack.length > 0) {
    const item = stack.pop()!;
    if (item === 'close') {
      shape.push(1n);
      continue;
    }
    if (isAtom(item)) {
      if (item >= U64_LIMIT) throw new Error('atom does not fit in 64 bits');
      leaves.push(item);
      continue;
    }
    shape.push(0n);
    stack.push(item.tail, 'close', item.head);
  }
  return hashVarlen([BigInt(leaves.length), ...leaves, ...shape]);
}

/** What is hashed: a leaf noun, a known digest, a pair, or a list. */
export type Hashable =
  | { kind: 'leaf'; noun: Noun }
  | { kind: 'hash'; digest: Digest }
  | { kind: 'pair'; head: Hashable; tail: Hashable }
  | { kind: 'list'; items: Hashable[] };

export const leaf = (noun: Noun): Hashable => ({ kind: 'leaf', noun });
export const hashOf = (digest: Digest): Hashable => ({ kind: 'hash', digest });
export const pair = (head: Hashable, tail: Hashable): Hashable => ({ kind: 'pair', head, tail });
export const NULL_LEAF: Hashable = leaf(0n);

/** Right-nested pairs: chain(a, b, c) is [a [b c]]. */
export function chain(...items: Hashable[]): Hashable {
  let out = items[items.length - 1];
  for (let i = items.length - 2; i >= 0; i--) out = pair(items[i], out);
  return out;
}

export function hashHashable(h: Hashable): Digest {
  switch (h.kind) {
    case 'hash':
      return h.digest;
    case 'leaf':
      return hashNounVarlen(h.noun);
    case 'pair':
      return hashTenCell(hashHashable(h.head), hashHashable(h.tail));
    case 'list': {
      let items: Noun = 0n;
      for (let i = h.items.length - 1; i >= 0; i--) items = cell(digestToNoun(hashHashable(h.items[i])), items);
      return hashNounVarlen(items);
    }
  }
}

export function digestToNoun(d: Digest): Noun {
  return tuple(...d);
}

/** Reads the 5-tuple [d0 d1 d2 d3 d4] of 64-bit atoms. */
export function digestFromNoun(n: Noun): Digest {
  const out: bigint[] = [];
  let rest = n;
  for (let i = 0; i < 4; i++) {
    if (!isCell(rest) || !isAtom(rest.head)) throw new Error('digest must be five atoms');
    out.push(rest.head);
    rest = rest.tail;
  }
  if (!isAtom(rest)) throw new Error('digest must be five atoms');
  out.push(rest);
  if (out.some((d) => d >= U64_LIMIT)) throw new Error('digest element exceeds 64 bits');
  return out as unknown as Digest;
}

export function digestEquals(a: Digest, b: Digest): boolean {
  return a.every((x, i) => x === b[i]);
}

/** V = d0 + d1·p + d2·p^2 + d3·p^3 + d4·p^4. */
export function digestValue(d: Digest): bigint {
  let v = 0n;
  for (let i = 4; i >= 0; i--) v = v * P + d[i];
  return v;
}

const B58_ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

/** Base58 (no checksum) of V's minimal big-endian bytes; the zero digest is "1". */
export function digestToB58(d: Digest): string {
  let v = digestValue(d);
  if (v === 0n) return '1'; // the single byte 0
  let out = '';
  while (v > 0n) {
    out = B58_ALPHABET[Number(v % 58n)] + out;
    v /= 58n;
  }
  // Minimal big-endian bytes of a non-zero number never start with a zero byte.
  return out;
}

/** Parses the base58 text form; throws on a foreign character or a value too large. */
export function digestFromB58(text: string): Digest {
  let v = 0n;
  for (const ch of text) {
    const i = B58_ALPHABET.indexOf(ch);
    if (i < 0) throw new Error(`Invalid base58 character '${ch}'`);
    v = v * 58n + BigInt(i);
  }
  const out: bigint[] = [];
  for (let i = 0; i < 4; i++) {
    out.push(v % P);
    v /= P;
  }
  if (v >= U64_LIMIT) throw new Error('Hash value too large');
  out.push(v);
  return out as unknown as Digest;
}
