import { describe, expect, it } from 'vitest';
import { CUE_BACKREF_TOO_BIG, CUE_BAD_BACKREF, CUE_TRUNCATED, cue, jam } from './jam';
import { cell, cord, list, nounEquals, tuple, type Noun } from './noun';
import deposit from './testdata/bridge-deposit.json';
import plain from './testdata/plain-payment.json';
import vectors from './testdata/jam.json';
import { bytesFromBase64, bytesFromHex, hexFromBytes, nounFromJson, type JsonNoun } from './testdata/fixtures';

describe('jam', () => {
  it.each([
    ['atom 0', 0n, '02'],
    ['atom 1', 1n, '0c'],
    ['cell [0 0] (the repeated 0 is written again)', cell(0n, 0n), '29'],
  ])('%s', (_, noun, hex) => {
    expect(hexFromBytes(jam(noun))).toBe(hex);
  });

  it.each(vectors.jam.map((v) => [JSON.stringify(v.noun), v] as const))('matches the core on %s', (_, v) => {
    const noun = nounFromJson(v.noun as JsonNoun);
    expect(hexFromBytes(jam(noun))).toBe(v.hex);
    expect(nounEquals(cue(bytesFromHex(v.hex)), noun)).toBe(true);
  });

  it('finds repeated cells by structure, not by object identity', () => {
    const core = vectors.jam.find((v) => JSON.stringify(v.noun) === '[["7","8"],["7","8"]]')!;
    const shared = cell(7n, 8n);
    expect(hexFromBytes(jam(cell(shared, shared)))).toBe(core.hex);
    expect(hexFromBytes(jam(cell(cell(7n, 8n), cell(7n, 8n))))).toBe(core.hex);
    // The repeat is a back-reference: shorter than the pair written twice.
    expect(core.hex.length).toBeLessThan(2 * hexFromBytes(jam(shared)).length);
  });

  it('re-encodes the core’s transactions byte for byte', () => {
    for (const fixture of [deposit, plain]) {
      const bytes = bytesFromBase64(fixture.rawBase64);
      expect(hexFromBytes(jam(cue(bytes)))).toBe(hexFromBytes(bytes));
    }
  });

  it('handles lists far deeper than the call stack', () => {
    const items: Noun[] = Array.from({ length: 100_000 }, (_, i) => BigInt(i % 7));
    const long = list(items);
    const back = cue(jam(long));
    expect(nounEquals(back, long)).toBe(true);
  });

  it('keeps large atoms exact', () => {
    const big = (1n << 300n) + 12345n;
    const n = tuple(big, cord('bridge'), big);
    expect(nounEquals(cue(jam(n)), n)).toBe(true);
  });
});

describe('cue', () => {
  it('ignores bits after the root noun', () => {
    expect(cue(Uint8Array.from([0x02, 0xff, 0x13]))).toBe(0n);
  });

  it.each([
    ['an empty input', '', CUE_TRUNCATED],
    ['a cell cut short', '01', CUE_TRUNCATED],
    ['an atom whose bits run past the end', '10', CUE_TRUNCATED],
    // Cell at 0, then a back-reference (tag 1,1) to position 0: the unfinished cell itself.
    ['a back-reference to the enclosing cell', hexFromBits('10' + '11' + '1' + '0' + '1'), CUE_BAD_BACKREF],
    // Cell [1 backref→1]: position 1 lies inside nothing recorded (the atom starts at 2).
    ['a back-reference to a position where no noun starts', hexFromBits('10' + '0' + '01' + '1' + '11' + '001' + '0' + '1' + '0'), CUE_BAD_BACKREF],
    // Back-reference whose position announces 33 bits: six zeros, a one, then 5 bits of 33 − 32 = 1.
    ['a back-reference of 33 bits', hexFromBits('11' + '000000' + '1' + '10000' + '1'.repeat(33)), CUE_BACKREF_TOO_BIG],
  ])('refuses %s', (_, hex, error) => {
    expect(() => cue(bytesFromHex(hex))).toThrow(error);
  });
});

/** Packs a string of stream bits (first bit first) into bytes, least significant bit first. */
function hexFromBits(bits: string): string {
  const bytes = new Uint8Array(Math.ceil(bits.length / 8));
  for (let i = 0; i < bits.length; i++) if (bits[i] === '1') bytes[i >> 3] |= 1 << (i & 7);
  return hexFromBytes(bytes);
}
