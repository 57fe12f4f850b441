import { describe, expect, it } from 'vitest';
import { P, fromMontgomery, mul, pow, toMontgomery } from './field';
import { digestFromB58, digestToB58, digestValue, hashHashable, hashNounVarlen, hashOf, leaf, pair, type Digest } from './hash';
import { cell, list } from './noun';
import { hash10, hashTenCell, hashVarlen, permute } from './tip5';
import vectors from './testdata/tip5.json';
import { nounFromJson, type JsonNoun } from './testdata/fixtures';

const big = (xs: readonly string[]) => xs.map(BigInt);

describe('Goldilocks field', () => {
  it('uses the Montgomery constants of p', () => {
    expect(toMontgomery(1n)).toBe(4_294_967_295n);
    expect(fromMontgomery(toMontgomery(123_456_789n))).toBe(123_456_789n);
    expect(toMontgomery(P)).toBe(0n);
    expect(mul(pow(7n, P - 2n), 7n)).toBe(1n);
  });
});

describe('Tip5 against the core', () => {
  it.each(vectors.permute.map((v, i) => [i, v] as const))('permutation of state %i', (_, v) => {
    const state = big(v.state);
    permute(state);
    expect(state.map(String)).toEqual(v.out);
  });

  it.each(vectors.hashVarlen.map((v) => [v.belts.length, v] as const))('hash_varlen of %i elements', (_, v) => {
    expect(hashVarlen(big(v.belts)).map(String)).toEqual(v.digest);
  });

  it.each(vectors.hash10.map((v, i) => [i, v] as const))('hash_10 vector %i', (_, v) => {
    expect(hash10(big(v.belts)).map(String)).toEqual(v.digest);
  });

  it.each(vectors.hashNoun.map((v) => [JSON.stringify(v.noun), v] as const))('hash_noun_varlen of %s', (_, v) => {
    const digest = hashNounVarlen(nounFromJson(v.noun as JsonNoun));
    expect(digest.map(String)).toEqual(v.digest);
    expect(digestToB58(digest)).toBe(v.b58);
  });

  it.each(vectors.b58.map((v) => [v.text, v] as const))('base58 text %s', (text, v) => {
    const digest = digestFromB58(text);
    expect(digest.map(String)).toEqual(v.digest);
    if (!/^1+$/.test(text)) expect(digestToB58(digest)).toBe(text);
  });
});

describe('hashing rules', () => {
  it('differs between the fixed and variable sponges on the same ten elements', () => {
    const ten = Array.from({ length: 10 }, (_, i) => BigInt(i));
    expect(hash10(ten)).not.toEqual(hashVarlen(ten));
    expect(() => hash10(ten.slice(1))).toThrow();
  });

  it('hashes [a b] and [a [b ~]] differently', () => {
    expect(hashNounVarlen(cell(1n, 2n))).not.toEqual(hashNounVarlen(list([1n, 2n])));
  });

  it('takes atoms from p up to 2^64 modulo p and refuses larger ones', () => {
    expect(hashNounVarlen(P + 3n)).toEqual(hashNounVarlen(3n));
    expect(() => hashNounVarlen(1n << 64n)).toThrow();
  });

  it('hashes a pair of hashables as hash_ten_cell of the two digests', () => {
    const a = hashNounVarlen(5n);
    const b: Digest = [1n, 2n, 3n, 4n, 5n];
    expect(hashHashable(pair(leaf(5n), hashOf(b)))).toEqual(hashTenCell(a, b));
  });

  it('writes the zero digest as "1" and orders digests by their numeric form', () => {
    expect(digestToB58([0n, 0n, 0n, 0n, 0n])).toBe('1');
    expect(digestValue([P - 1n, 0n, 0n, 0n, 0n])).toBeLessThan(digestValue([0n, 1n, 0n, 0n, 0n]));
  });

  it('refuses base58 text outside the alphabet', () => {
    expect(() => digestFromB58('0OIl')).toThrow();
  });
});
