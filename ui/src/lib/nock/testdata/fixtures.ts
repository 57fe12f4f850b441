// Reading the core-made vectors of this folder.
import { cell, isAtom, tuple, type Noun } from '../noun';

export type JsonNoun = string | number | JsonNoun[];

/** A noun in the core's JSON form: decimal atoms, [head, tail] cells, longer arrays as tuples. */
export function nounFromJson(j: JsonNoun): Noun {
  if (typeof j === 'string' || typeof j === 'number') return BigInt(j);
  if (j.length < 2) throw new Error('a JSON noun array needs two elements');
  if (j.length === 2) return cell(nounFromJson(j[0]), nounFromJson(j[1]));
  return tuple(...j.map(nounFromJson));
}

export function bytesFromBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

export function base64FromBytes(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes));
}

export function hexFromBytes(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function bytesFromHex(hex: string): Uint8Array {
  return Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));
}

/** Rebuilds a noun, replacing every sub-noun for which `change` returns a noun. */
export function rewrite(n: Noun, change: (n: Noun) => Noun | undefined): Noun {
  const replaced = change(n);
  if (replaced !== undefined) return replaced;
  if (isAtom(n)) return n;
  return cell(rewrite(n.head, change), rewrite(n.tail, change));
}
