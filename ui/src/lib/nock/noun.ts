// Nouns: an atom (a non-negative integer of any size) or a cell (an ordered
// pair of nouns). Atoms are BigInts; cells are plain objects that are never
// changed once made. Tuples nest to the right: [a b c] is [a [b c]].

export interface Cell {
  readonly head: Noun;
  readonly tail: Noun;
}

export type Noun = bigint | Cell;

export function isAtom(n: Noun): n is bigint {
  return typeof n === 'bigint';
}

export function isCell(n: Noun): n is Cell {
  return typeof n !== 'bigint';
}

export function cell(head: Noun, tail: Noun): Cell {
  return { head, tail };
}

/** Right-nested tuple of at least two nouns: tuple(a, b, c) is [a [b c]]. */
export function tuple(...items: Noun[]): Noun {
  if (items.length === 0) throw new Error('tuple needs at least one noun');
  let out = items[items.length - 1];
  for (let i = items.length - 2; i >= 0; i--) out = cell(items[i], out);
  return out;
}

/** A null-terminated list [i1 [i2 … [in ~]]]. */
export function list(items: readonly Noun[]): Noun {
  let out: Noun = 0n;
  for (let i = items.length - 1; i >= 0; i--) out = cell(items[i], out);
  return out;
}

/** The atom of a short text: its UTF-8 bytes, first byte least significant. */
export function cord(text: string): bigint {
  return atomFromBytes(new TextEncoder().encode(text));
}

/** The text of a cord, or null when its bytes are not valid UTF-8. */
export function cordText(atom: bigint): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(atomToBytes(atom));
  } catch {
    return null;
  }
}

export function atomFromBytes(bytes: Uint8Array): bigint {
  let out = 0n;
  for (let i = bytes.length - 1; i >= 0; i--) out = (out << 8n) | BigInt(bytes[i]);
  return out;
}

/** Little-endian bytes without trailing zero bytes (0 gives no bytes). */
export function atomToBytes(atom: bigint): Uint8Array {
  const out: number[] = [];
  for (let v = atom; v > 0n; v >>= 8n) out.push(Number(v & 0xffn));
  return Uint8Array.from(out);
}

/** Bit length: the position of the highest 1 bit, plus one; 0 for 0. */
export function met0(atom: bigint): number {
  return atom === 0n ? 0 : atom.toString(2).length;
}

/** Structural equality, without recursion (long lists stay off the call stack). */
export function nounEquals(a: Noun, b: Noun): boolean {
  const stack: Array<[Noun, Noun]> = [[a, b]];
  while (stack.length > 0) {
    const [x, y] = stack.pop()!;
    if (x === y) continue;
    if (isAtom(x) || isAtom(y)) return false;
    stack.push([x.tail, y.tail], [x.head, y.head]);
  }
  return true;
}

/** The noun at a tree axis (1 = whole, 2 = head, 3 = tail, 2a, 2a+1 …). */
export function axis(n: Noun, at: number): Noun {
  if (at < 1) throw new Error('axis must be at least 1');
  const path = at.toString(2).slice(1);
  let out = n;
  for (const step of path) {
    if (isAtom(out)) throw new Error('not a cell');
    out = step === '0' ? out.head : out.tail;
  }
  return out;
}
