import { describe, expect, it } from 'vitest';
import { formatDecimal, formatNicks, formatNock, formatUsdEstimate, nicksToNock, parseNockAmount } from './amount';

describe('parseNockAmount', () => {
  it.each([
    ['1', 65_536],
    ['  2  ', 131_072],
    ['0', 0],
    ['1,000', 65_536_000],
    ['12,345,678', 12_345_678 * 65_536],
    ['0.5', 32_768],
    ['1.25', 81_920],
    // one nick is 0.0000152587890625 NOCK: halves round up, below half rounds down
    ['0.0000152587890625', 1],
    ['0.00000762939453125', undefined], // 17 fraction digits
    ['0.0000076293945312', 0], // just below half a nick
    ['0.0000076293945313', 1], // just above half a nick
    ['0.00000763', 1],
    ['0.000007629', 0],
    ['0.1234567890123456', 8_091],
    // 2^53 − 1 nicks is the last amount that can be entered
    ['137438953471.9999847412109375', 9_007_199_254_740_991],
    ['137438953471.9999924', undefined], // rounds up to 2^53
    ['137438953471.9999847', 9_007_199_254_740_991],
    ['137438953472', undefined],
    ['137,438,953,471', 137_438_953_471 * 65_536],
  ])('%s → %s', (text, expected) => {
    expect(parseNockAmount(text)).toBe(expected);
  });

  it.each(['', ' ', '.5', '1.', '-1', '+1', '1e3', '1,00', '1,0000', '12,34,567', '1234,567', ',123', '1.2.3', 'abc', '１', '0x10', '1 000'])(
    'refuses %j',
    (text) => {
      expect(parseNockAmount(text)).toBeUndefined();
    },
  );
});

describe('display helpers', () => {
  it.each([
    [0, 8, '0.00000000'],
    [1234567.891, 2, '1,234,567.89'],
    [0.5, 0, '1'],
    [Number.NaN, 2, '0.00'],
    [Number.POSITIVE_INFINITY, 3, '0.000'],
    [1.5, 8, '1.50000000'],
  ])('formatDecimal(%s, %s) → %s', (value, decimals, expected) => {
    expect(formatDecimal(value, decimals)).toBe(expected);
  });

  it('formatNock divides by 65,536 and defaults to 8 decimals', () => {
    expect(nicksToNock(98_304)).toBe(1.5);
    expect(formatNock(98_304)).toBe('1.50000000');
    expect(formatNock(65_536n * 1_000_000n, 2)).toBe('1,000,000.00');
    expect(formatNock(1)).toBe('0.00001526');
  });

  it.each([
    [65_536, '1 NOCK'],
    [98_304, '1.5 NOCK'],
    [65_537, '1.00001526 NOCK'],
    [65_536 * 2_000, '2000 NOCK'],
    [1, '1 nick'],
    [0, '0 nicks'],
    [2, '2 nicks'],
    [65_535, `${(65_535).toLocaleString()} nicks`],
  ])('formatNicks(%s) → %s', (nicks, expected) => {
    expect(formatNicks(nicks)).toBe(expected);
  });

  it.each([
    [10, 1.2346, '~12.35 USD'],
    [1, 1, '~1.00 USD'],
    [0.5, 1, '~0.500 USD'],
    [0.001, 1, '~0.001 USD'],
    [0.0009, 1, '<0.001 USD'],
    [0, 2, '~0.000 USD'],
    [1000, 1234.5, '~1,234,500.00 USD'],
    [-1, 1, undefined],
    [Number.NaN, 1, undefined],
    [1, 0, undefined],
    [1, null, undefined],
    [1, undefined, undefined],
    [1, -2, undefined],
  ])('formatUsdEstimate(%s, %s) → %s', (value, price, expected) => {
    expect(formatUsdEstimate(value, price)).toBe(expected);
  });
});
