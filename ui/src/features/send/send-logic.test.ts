import { describe, expect, it } from 'vitest';
import { BRIDGE_LOCK_ROOT, DEZE_BRIDGE_ADDRESSES } from '../../lib/bridge';
import {
  exactNockText,
  isPayableAddress,
  isValidRow,
  normaliseAmountInput,
  previewKey,
  reviewDecoded,
  simpleLockRoot,
  type DecodedTransaction,
} from './send-logic';

const [ALICE, BOB, ME] = DEZE_BRIDGE_ADDRESSES;
const root = simpleLockRoot;

function decoded(outputs: [string, number][], fee = 300, spends = 2): DecodedTransaction {
  return {
    txId: 'TX',
    outputs: outputs.map(([lockRoot, gift]) => ({ lockRoot, gift })),
    spends: Array.from({ length: spends }, (_, i) => ({ name: `n${i}/x` })),
    feePaid: fee,
  };
}

describe('reviewDecoded', () => {
  const pay = [
    { address: ALICE, amount: 1000 },
    { address: BOB, amount: 2000 },
  ];
  it.each([
    ['the exact payment with change', [[root(ALICE), 1000], [root(BOB), 2000], [root(ME), 500]], 300, []],
    ['an amount that differs', [[root(ALICE), 999], [root(BOB), 2000]], 300, ['Output to']],
    ['an output to a stranger', [[root(ALICE), 1000], [root(BOB), 2000], [BRIDGE_LOCK_ROOT, 5]], 300, ['Unexpected output']],
    ['a recipient left out', [[root(ALICE), 1000], [root(ME), 2000]], 300, ['No output pays']],
    ['another fee', [[root(ALICE), 1000], [root(BOB), 2000]], 301, ['Fee is 301']],
  ] as const)('%s', (_name, outs, fee, wanted) => {
    const r = reviewDecoded(decoded(outs as unknown as [string, number][], fee), pay, ME, 300);
    expect(r.problems.length).toBe(wanted.length);
    wanted.forEach((w, i) => expect(r.problems[i]).toContain(w));
  });

  it('marks change and lists recipients first, with addresses', () => {
    const r = reviewDecoded(decoded([[root(ME), 500], [root(BOB), 2000], [root(ALICE), 1000]]), pay, ME, 300);
    expect(r.lines.map((l) => [l.kind, l.address, l.amount])).toEqual([
      ['recipient', BOB, 2000],
      ['recipient', ALICE, 1000],
      ['change', ME, 500],
    ]);
    expect(r.notesSpent).toBe(2);
  });

  it('splits a payment to oneself from the change in the shared output', () => {
    const r = reviewDecoded(decoded([[root(ME), 1500]]), [{ address: ME, amount: 1000 }], ME, 300);
    expect(r.problems).toEqual([]);
    expect(r.lines.map((l) => [l.kind, l.amount])).toEqual([
      ['recipient', 1000],
      ['change', 500],
    ]);
  });

  it('checks inputs against outputs and fee when the spent notes are known', () => {
    const notes = [
      { firstName: 'n0', lastName: 'x', assets: 2000 },
      { firstName: 'n1', lastName: 'x', assets: 1800 },
    ];
    const ok = reviewDecoded(decoded([[root(ALICE), 1000], [root(BOB), 2000], [root(ME), 500]]), pay, ME, 300, notes);
    expect(ok.inputTotal).toBe(3800);
    expect(ok.problems).toEqual([]);
    const short = reviewDecoded(decoded([[root(ALICE), 1000], [root(BOB), 2000], [root(ME), 400]]), pay, ME, 300, notes);
    expect(short.problems[0]).toContain('do not equal');
  });

  it('takes a bridge deposit at the bridge lock root', () => {
    const r = reviewDecoded(
      decoded([[BRIDGE_LOCK_ROOT, 7_000_000_000], [root(ME), 10]]),
      [{ address: BRIDGE_LOCK_ROOT, amount: 7_000_000_000, bridgeEvmAddress: '0xabc' }],
      ME,
      300,
    );
    expect(r.problems).toEqual([]);
    expect(r.lines[0].bridgeDestination).toBe('0xabc');
  });
});

describe('form rules', () => {
  it.each([
    ['', false],
    ['1', false],
    ['   ', false],
    ['0x1234567890123456789012345678901234567890', false],
    ['111111111111111111111111111111111111', false],
    [ALICE, true],
    [`  ${BOB}  `, true],
  ])('payable address %j: %s', (a, ok) => expect(isPayableAddress(a)).toBe(ok));

  it.each([
    [98_304, '1.5'],
    [1, '0.0000152587890625'],
    [65_536 * 3, '3'],
  ])('exact NOCK text of %d nicks is %s', (n, text) => expect(exactNockText(n)).toBe(text));

  it('keeps commas out of a number and other text as typed', () => {
    expect(normaliseAmountInput('1,234.5')).toBe('1234.5');
    expect(normaliseAmountInput('abc')).toBe('abc');
    expect(normaliseAmountInput('')).toBe('');
  });

  it('counts a row valid only with an address and a positive amount', () => {
    expect(isValidRow({ address: 'x', amount: '1' })).toBe(true);
    expect(isValidRow({ address: ' ', amount: '1' })).toBe(false);
    expect(isValidRow({ address: 'x', amount: '0' })).toBe(false);
    expect(isValidRow({ address: 'x', amount: '' })).toBe(false);
  });

  it('changes the preview key with the reserved notes and keeps it for equal input', () => {
    const r = [{ address: ALICE, gift: 5 }];
    const a = previewKey(r, false, 'w', [], ['b', 'a']);
    expect(previewKey(r, false, 'w', [], ['a', 'b'])).toBe(a);
    expect(previewKey(r, false, 'w', [], ['a'])).not.toBe(a);
    expect(Object.keys(JSON.parse(a))).toEqual(['recipients', 'privateOutputs', 'walletId', 'notes', 'reservedNotesKey']);
  });
});
