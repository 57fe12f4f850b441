// jam and cue: the bit-exact serialization of nouns. The stream is read and
// written least significant bit first; repeated sub-nouns become
// back-references to the bit position of their first encoding.
import { atomFromBytes, atomToBytes, cell, isAtom, met0, type Cell, type Noun } from './noun';

export const CUE_BAD_BACKREF = 'cue: Bad backref';
export const CUE_BACKREF_TOO_BIG = 'cue: backref too big';
export const CUE_TRUNCATED = 'cue: truncated buffer';
const CUE_MAX_BYTES = 64 * 1024 * 1024;

class BitWriter {
  private bytes = new Uint8Array(64);
  length = 0;

  bit(value: 0 | 1): void {
    if (this.length >> 3 >= this.bytes.length) {
      const grown = new Uint8Array(this.bytes.length * 2);
      grown.set(this.bytes);
      this.bytes = grown;
    }
    if (value) this.bytes[this.length >> 3] |= 1 << (this.length & 7);
    this.length++;
  }

  /** The low `count` bits of `value`, least significant first. */
  bits(value: bigint, count: number): void {
    if (count <= 48) {
      // Small fields (every length and most atoms) without BigInt work per bit.
      let v = Number(value & ((1n << BigInt(count)) - 1n));
      for (let i = 0; i < count; i++) {
        this.bit((v % 2) as 0 | 1);
        v = Math.floor(v / 2);
      }
      return;
    }
    const source = atomToBytes(value);
    for (let i = 0; i < count; i++) {
      const byte = source[i >> 3] ?? 0;
      this.bit(((byte >> (i & 7)) & 1) as 0 | 1);
    }
  }

  finish(): Uint8Array {
    return this.bytes.slice(0, (this.length + 7) >> 3);
  }
}

/** Length-prefixed atom: c zeros, a one, the low c−1 bits of b = met0(a), then a's b bits. */
function writeMat(out: BitWriter, a: bigint): void {
  if (a === 0n) {
    out.bit(1);
    return;
  }
  const b = met0(a);
  const c = met0(BigInt(b));
  for (let i = 0; i < c; i++) out.bit(0);
  out.bit(1);
  out.bits(BigInt(b), c - 1);
  out.bits(a, b);
}

/**
 * Gives every distinct noun (by structure) one small number, so that repeats
 * can be found by number instead of by comparing trees.
 */
class Interner {
  private readonly atoms = new Map<bigint, number>();
  private readonly pairs = new Map<string, number>();
  private readonly cells = new Map<Cell, number>();
  private next = 0;

  id(root: Noun): number {
    // Post-order walk with an explicit stack; each cell object is numbered once.
    const stack: Noun[] = [root];
    while (stack.length > 0) {
      const n = stack[stack.length - 1];
      if (isAtom(n)) {
        if (!this.atoms.has(n)) this.atoms.set(n, this.next++);
        stack.pop();
        continue;
      }
      if (this.cells.has(n)) {
        stack.pop();
        continue;
      }
      const h = this.known(n.head);
      const t = this.known(n.tail);
      if (h === undefined || t === undefined) {
        if (t === undefined) stack.push(n.tail);
        if (h === undefined) stack.push(n.head);
        continue;
      }
      const key = `${h},${t}`;
      let id = this.pairs.get(key);
      if (id === undefined) {
        id = this.next++;
        this.pairs.set(key, id);
      }
      this.cells.set(n, id);
      stack.pop();
    }
    return this.known(root)!;
  }

  known(n: Noun): number | undefined {
    return isAtom(n) ? this.atoms.get(n) : this.cells.get(n);
  }
}

export function jam(root: Noun): Uint8Array {
  const interner = new Interner();
  interner.id(root);
  const out = new BitWriter();
  const written = new Map<number, number>(); // noun number → bit position of its first encoding
  const stack: Noun[] = [root];
  while (stack.length > 0) {
    const n = stack.pop()!;
    const id = interner.known(n)!;
    const previous = written.get(id);
    if (previous !== undefined) {
      const p = BigInt(previous);
      if (!isAtom(n) || met0(p) < met0(n)) {
        out.bit(1);
        out.bit(1);
        writeMat(out, p);
        continue;
      }
      out.bit(0);
      writeMat(out, n);
      continue;
    }
    written.set(id, out.length);
    if (isAtom(n)) {
      out.bit(0);
      writeMat(out, n);
    } else {
      out.bit(1);
      out.bit(0);
      stack.push(n.tail, n.head);
    }
  }
  return out.finish();
}

class BitReader {
  cursor = 0;
  private readonly size: number;

  constructor(private readonly bytes: Uint8Array) {
    this.size = bytes.length * 8;
  }

  bit(): 0 | 1 {
    if (this.cursor >= this.size) throw new Error(CUE_TRUNCATED);
    const i = this.cursor++;
    return ((this.bytes[i >> 3] >> (i & 7)) & 1) as 0 | 1;
  }

  bits(count: number): bigint {
    if (this.cursor + count > this.size) throw new Error(CUE_TRUNCATED);
    if (count <= 48) {
      let v = 0;
      for (let i = 0, weight = 1; i < count; i++, weight *= 2) v += this.bit() * weight;
      return BigInt(v);
    }
    const out = new Uint8Array((count + 7) >> 3);
    for (let i = 0; i < count; i++) if (this.bit()) out[i >> 3] |= 1 << (i & 7);
    return atomFromBytes(out);
  }

  /** A mat-encoded number; `limit` is the largest bit length allowed (with its error). */
  mat(limit?: { bits: number; error: string }): bigint {
    let c = 0;
    while (this.bit() === 0) c++;
    if (c === 0) return 0n;
    if (c > 33) throw new Error(CUE_TRUNCATED); // a length that does not fit in 32 bits
    const b = Number(this.bits(c - 1)) + 2 ** (c - 1);
    if (limit && b > limit.bits) throw new Error(limit.error);
    if (b > 0xffffffff) throw new Error(CUE_TRUNCATED);
    return this.bits(b);
  }
}

interface OpenCell {
  position: number;
  head?: Noun;
}

/** Decodes a jam byte string; throws Error with one of the cue texts. Trailing bits are ignored. */
export function cue(bytes: Uint8Array): Noun {
  if (bytes.length > CUE_MAX_BYTES) throw new Error('cue: input exceeds 64 MiB');
  const input = new BitReader(bytes);
  const decoded = new Map<number, Noun>();
  const open: OpenCell[] = [];
  for (;;) {
    const position = input.cursor;
    let result: Noun;
    if (input.bit() === 0) {
      result = input.mat();
      decoded.set(position, result);
    } else if (input.bit() === 0) {
      open.push({ position });
      continue;
    } else {
      const target = input.mat({ bits: 32, error: CUE_BACKREF_TOO_BIG });
      const found = decoded.get(Number(target));
      if (found === undefined) throw new Error(CUE_BAD_BACKREF);
      result = found;
    }
    // Close every cell whose tail this result completes.
    for (;;) {
      const top = open[open.length - 1];
      if (top === undefined) return result;
      if (top.head === undefined) {
        top.head = result;
        break;
      }
      open.pop();
      result = cell(top.head, result);
      decoded.set(top.position, result);
    }
  }
}
