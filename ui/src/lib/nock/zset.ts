// The chain's keyed collections: treaps ordered by Tip5 hashes of their keys
// (gor-tip for the in-order sequence, mor-tip for the heap priority), so one
// content has exactly one tree shape.
import { digestValue, hashNounVarlen, NULL_LEAF, pair, type Hashable } from './hash';
import { isAtom, isCell, nounEquals, tuple, type Noun } from './noun';
import { hashTenCell } from './tip5';

export interface ZNode {
  readonly key: Noun;
  readonly left: ZTree;
  readonly right: ZTree;
}
export type ZTree = ZNode | null;

interface Rank {
  gor: bigint; // numeric form of H(key)
  mor: bigint; // numeric form of H(H(key), H(key))
}

// Ranks of cell keys, kept per key object while it lives; atom keys are rare and recomputed.
const ranks = new WeakMap<object, Rank>();

function rank(key: Noun): Rank {
  const cached = isAtom(key) ? undefined : ranks.get(key);
  if (cached) return cached;
  const h = hashNounVarlen(key);
  const r = { gor: digestValue(h), mor: digestValue(hashTenCell(h, h)) };
  if (!isAtom(key)) ranks.set(key, r);
  return r;
}

/** Raw noun order that settles hash ties: atoms by value, cells by head, then tail. */
function dor(a: Noun, b: Noun): boolean {
  if (nounEquals(a, b)) return true;
  if (isAtom(a) && isAtom(b)) return a < b;
  if (isCell(a) && isCell(b)) return nounEquals(a.head, b.head) ? dor(a.tail, b.tail) : dor(a.head, b.head);
  return false;
}

function gorBefore(a: Noun, b: Noun): boolean {
  const x = rank(a).gor;
  const y = rank(b).gor;
  return x === y ? dor(a, b) : x < y;
}

function morBefore(a: Noun, b: Noun): boolean {
  const x = rank(a).mor;
  const y = rank(b).mor;
  return x === y ? dor(a, b) : x < y;
}

function node(key: Noun, left: ZTree, right: ZTree): ZNode {
  return { key, left, right };
}

/** Inserts a key (a z-set element) and returns the new tree. */
export function zsetPut(tree: ZTree, key: Noun): ZNode {
  if (tree === null) return node(key, null, null);
  if (nounEquals(key, tree.key)) return tree;
  if (gorBefore(key, tree.key)) {
    const d = zsetPut(tree.left, key);
    if (morBefore(tree.key, d.key)) return node(tree.key, d, tree.right);
    return node(d.key, d.left, node(tree.key, d.right, tree.right));
  }
  const d = zsetPut(tree.right, key);
  if (morBefore(tree.key, d.key)) return node(tree.key, tree.left, d);
  return node(d.key, node(tree.key, tree.left, d.left), d.right);
}

/** The noun [n l r] of a tree, ~ when empty. */
export function zsetToNoun(tree: ZTree): Noun {
  if (tree === null) return 0n;
  return tuple(tree.key, zsetToNoun(tree.left), zsetToNoun(tree.right));
}

/** Hashable of a tree: leaf ~ when empty, else [element, left, right]. */
export function zsetHashable(tree: ZTree, element: (key: Noun) => Hashable): Hashable {
  if (tree === null) return NULL_LEAF;
  return pair(element(tree.key), pair(zsetHashable(tree.left, element), zsetHashable(tree.right, element)));
}

/**
 * Walks a received tree noun (~ or [n l r]) in order, keeping its shape as
 * received. Throws when a node is not a triple.
 */
export function tapTreeNoun(tree: Noun, what: string): Noun[] {
  const out: Noun[] = [];
  const stack: Array<{ noun: Noun; expanded: boolean }> = [{ noun: tree, expanded: false }];
  while (stack.length > 0) {
    const item = stack.pop()!;
    if (item.expanded) {
      out.push(item.noun);
      continue;
    }
    const n = item.noun;
    if (isAtom(n)) continue; // any atom is the empty tree
    if (!isCell(n.tail)) throw new Error(`${what}: node children must be a cell`);
    stack.push({ noun: n.tail.tail, expanded: false });
    stack.push({ noun: n.head, expanded: true });
    stack.push({ noun: n.tail.head, expanded: false });
  }
  return out;
}
