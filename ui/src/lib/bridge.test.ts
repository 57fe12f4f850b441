import { describe, expect, it, vi } from 'vitest';
import { BASE_ADDRESS_CHECKSUM_ERROR, BASE_ADDRESS_FORMAT_ERROR } from './base-address';
import {
  BRIDGE_ERRORS,
  BRIDGE_LOCK_ROOT,
  bridgeDestinationNoun,
  bridgeFromOutputs,
  bridgeQuoteFromRecord,
  bridgeQuoteToRecord,
  findBridgeDeposit,
  quoteBridgeDeposit,
  verifyBridgeTransaction,
  type BridgeCoreCalls,
  type BridgeRecipientInput,
} from './bridge';
import { P } from './nock/field';
import { digestFromB58, digestToNoun } from './nock/hash';
import { cue, jam } from './nock/jam';
import { cell, cord, isCell, nounEquals, tuple, type Noun } from './nock/noun';
import deposit from './nock/testdata/bridge-deposit.json';
import tampered from './nock/testdata/bridge-tampered.json';
import plain from './nock/testdata/plain-payment.json';
import { base64FromBytes, bytesFromBase64, rewrite } from './nock/testdata/fixtures';

const DEST = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const DEST_LOWER = DEST.toLowerCase();
const OTHER_DEST = '0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359';
const MIN = 6_553_600_000n;
const ORDINARY = 'CDLzgKWAKFXYABkuQaMwbttDSTDMh3Wy2Eoq2XiArsyxn7vScNHupBb';

describe('quoteBridgeDeposit', () => {
  it.each([
    ['the minimum', MIN, 100_000n * 195n],
    ['one nick more (one more started NOCK)', MIN + 1n, 100_001n * 195n],
    ['the largest safe amount', BigInt(Number.MAX_SAFE_INTEGER), ((2n ** 53n - 1n + 65_535n) / 65_536n) * 195n],
  ])('%s', (_, amount, fee) => {
    expect(quoteBridgeDeposit(` ${DEST} `, amount)).toEqual({
      destination: DEST_LOWER,
      amount,
      protocolFee: fee,
      expectedReceived: amount - fee,
    });
  });

  it.each([
    [MIN - 1n, DEST, BRIDGE_ERRORS.belowMinimum],
    [0n, 'not an address', BRIDGE_ERRORS.belowMinimum],
    [2n ** 53n, DEST, BRIDGE_ERRORS.tooLarge],
    [MIN, 'not an address', BASE_ADDRESS_FORMAT_ERROR],
    [MIN, DEST.replace('a', 'A'), BASE_ADDRESS_CHECKSUM_ERROR],
  ])('refuses %s nicks to %s', (amount, destination, error) => {
    expect(() => quoteBridgeDeposit(destination, amount)).toThrow(error);
  });
});

describe('stored quotes', () => {
  it('round-trip through their JSON record', () => {
    const q = quoteBridgeDeposit(DEST, MIN + 12_345n);
    const record = JSON.parse(JSON.stringify(bridgeQuoteToRecord(q)));
    expect(record).toEqual({ destination: DEST_LOWER, amount: 6_553_612_345, protocolFee: 100_001 * 195, expectedReceived: 6_553_612_345 - 100_001 * 195 });
    expect(bridgeQuoteFromRecord(record)).toEqual(q);
  });

  it.each([
    ['nothing', null],
    ['a changed fee', { destination: DEST_LOWER, amount: Number(MIN), protocolFee: 1, expectedReceived: Number(MIN) - 1 }],
    ['a text amount', { destination: DEST_LOWER, amount: String(MIN), protocolFee: 19_500_000, expectedReceived: Number(MIN) - 19_500_000 }],
    ['a bad destination', { destination: '0x12', amount: Number(MIN), protocolFee: 19_500_000, expectedReceived: Number(MIN) - 19_500_000 }],
  ])('refuse %s', (_, record) => {
    expect(bridgeQuoteFromRecord(record)).toBeNull();
  });
});

describe('findBridgeDeposit', () => {
  const bridge = (extra: Partial<BridgeRecipientInput> = {}): BridgeRecipientInput => ({
    address: BRIDGE_LOCK_ROOT,
    amount: Number(MIN),
    bridgeEvmAddress: DEST,
    ...extra,
  });
  const ordinary: BridgeRecipientInput = { address: ORDINARY, amount: 1000 };

  it('returns the quote of a single deposit', () => {
    expect(findBridgeDeposit([bridge()])).toEqual(quoteBridgeDeposit(DEST, MIN));
    expect(findBridgeDeposit([bridge({ amount: MIN })])?.amount).toBe(MIN);
  });

  it('returns nothing for payments that do not concern the bridge', () => {
    expect(findBridgeDeposit([])).toBeNull();
    expect(findBridgeDeposit([ordinary, { ...ordinary, amount: 5 }])).toBeNull();
  });

  it.each([
    ['a deposit with another recipient', [bridge(), ordinary], BRIDGE_ERRORS.oneDeposit],
    ['two deposits', [bridge(), bridge()], BRIDGE_ERRORS.oneDeposit],
    ['the bridge lock without a Base destination', [bridge({ bridgeEvmAddress: undefined })], BRIDGE_ERRORS.useBridge],
    ['the bridge lock pasted with spaces and no destination', [bridge({ address: ` ${BRIDGE_LOCK_ROOT} `, bridgeEvmAddress: null })], BRIDGE_ERRORS.useBridge],
    ['a Base destination on another lock', [bridge({ address: ORDINARY })], BRIDGE_ERRORS.useBridge],
    ['a fractional amount', [bridge({ amount: 6_553_600_000.5 })], BRIDGE_ERRORS.invalidAmount],
    ['an unsafe amount', [bridge({ amount: 2 ** 53 })], BRIDGE_ERRORS.invalidAmount],
    ['a small deposit', [bridge({ amount: 1 })], BRIDGE_ERRORS.belowMinimum],
    ['a bad checksum', [bridge({ bridgeEvmAddress: DEST.replace('a', 'A') })], BASE_ADDRESS_CHECKSUM_ERROR],
  ] as const)('refuses %s', (_, recipients, error) => {
    expect(() => findBridgeDeposit(recipients)).toThrow(error);
  });
});

describe('bridgeFromOutputs', () => {
  const jammed = (n: Noun) => base64FromBytes(jam(n));
  const seed = (gift: unknown, bridgeText: unknown = DEST, lockRoot = BRIDGE_LOCK_ROOT) => ({
    lockRoot,
    noteData: { bridge: bridgeText },
    gift,
  });

  it.each([
    ['a note under the bridge lock', [{ note: { lockScriptHash: BRIDGE_LOCK_ROOT, noteData: { bridge: DEST }, assets: Number(MIN) } }], MIN],
    ['seeds of one destination, summed', [{ seeds: [seed(Number(MIN)), seed(5, DEST_LOWER)] }, { seeds: [seed(7, ' ' + DEST)] }], MIN + 12n],
    ['bridge seeds beside ordinary ones', [{ note: { lockScriptHash: ORDINARY, assets: 9 }, seeds: [seed(Number(MIN)), seed(9, undefined, ORDINARY)] }], MIN],
    // The explorer may give the entry's value itself: the destination noun, jammed, in base64.
    ['a jammed destination entry', [{ seeds: [seed(Number(MIN), jammed(bridgeDestinationNoun(DEST)))] }], MIN],
    ['jammed and text entries of one destination', [{ seeds: [seed(Number(MIN), jammed(bridgeDestinationNoun(DEST))), seed(3, DEST)] }], MIN + 3n],
  ])('recognises %s', (_, outputs, amount) => {
    expect(bridgeFromOutputs(outputs)).toEqual(quoteBridgeDeposit(DEST, amount));
  });

  it.each([
    ['not a list', { seeds: [] }],
    ['no bridge seed', [{ seeds: [seed(Number(MIN), DEST, ORDINARY)] }]],
    ['two destinations', [{ seeds: [seed(Number(MIN)), seed(1, OTHER_DEST)] }]],
    ['a zero gift', [{ seeds: [seed(Number(MIN)), seed(0)] }]],
    ['a gift that is text', [{ seeds: [seed(String(MIN))] }]],
    ['a bad destination', [{ seeds: [seed(Number(MIN), '0x1234')] }]],
    ['a missing destination', [{ seeds: [{ lockRoot: BRIDGE_LOCK_ROOT, noteData: null, gift: Number(MIN) }] }]],
    ['a total below the minimum', [{ seeds: [seed(1000)] }]],
    ['malformed records', [null, 5, { note: null, seeds: [null, 'x'] }]],
    ['a jammed entry under another tag', [{ seeds: [seed(Number(MIN), jammed(tuple(0n, cord('eth'), 1n, 0n, 0n)))] }]],
    ['a jammed entry with a digit not below p', [{ seeds: [seed(Number(MIN), jammed(tuple(0n, cord('base'), P, 0n, 0n)))] }]],
    ['a jammed entry above 160 bits', [{ seeds: [seed(Number(MIN), jammed(tuple(0n, cord('base'), 0n, 0n, 1n << 33n)))] }]],
    ['a jammed zero address', [{ seeds: [seed(Number(MIN), jammed(tuple(0n, cord('base'), 0n, 0n, 0n)))] }]],
    ['a jammed destination of another address', [{ seeds: [seed(Number(MIN)), seed(1, jammed(bridgeDestinationNoun(OTHER_DEST)))] }]],
    ['text that is not base64', [{ seeds: [seed(Number(MIN), 'not base64!')] }]],
  ])('gives nothing for %s', (_, outputs) => {
    expect(bridgeFromOutputs(outputs)).toBeNull();
  });
});

describe('bridgeDestinationNoun', () => {
  it('writes the address in base p under %base', () => {
    expect(nounEquals(bridgeDestinationNoun('0x' + '0'.repeat(39) + '1'), tuple(0n, cord('base'), 1n, 0n, 0n))).toBe(true);
    const top = bridgeDestinationNoun('0x' + 'f'.repeat(40));
    if (!isCell(top) || !isCell(top.tail) || !isCell(top.tail.tail) || !isCell(top.tail.tail.tail)) throw new Error('shape');
    const d0 = top.tail.tail.head as bigint;
    const d1 = top.tail.tail.tail.head as bigint;
    const d2 = top.tail.tail.tail.tail as bigint;
    expect(d0 < P && d1 < P && d2 < P).toBe(true);
    expect(d0 + d1 * P + d2 * P * P).toBe(2n ** 160n - 1n);
  });
});

describe('verifyBridgeTransaction', () => {
  const recipients: BridgeRecipientInput[] = [{ address: BRIDGE_LOCK_ROOT, amount: Number(MIN), bridgeEvmAddress: DEST }];

  /** Answers as the core did when the fixture was made. */
  function replayCore(fx: typeof deposit): BridgeCoreCalls {
    return {
      verifyBridgeIntent: vi.fn(async () => {
        if (fx.core.verifyBridgeIntent !== 'ok') throw new Error(fx.core.verifyBridgeIntent);
      }),
      toRawTxJam: vi.fn(async (blob: string) => {
        if (blob !== fx.signedBase64) throw new Error('unexpected blob');
        return fx.rawBase64;
      }),
    };
  }

  /** A core that approves everything and hands back the given raw blob: only the TypeScript check stands. */
  function approvingCore(rawBase64: string): BridgeCoreCalls {
    return { verifyBridgeIntent: vi.fn(async () => {}), toRawTxJam: vi.fn(async () => rawBase64) };
  }

  it('passes the core-built deposit and hands the core the reviewed values', async () => {
    const core = replayCore(deposit);
    await verifyBridgeTransaction(deposit.signedBase64, deposit.signerAddress, recipients, deposit.fee, core);
    expect(core.verifyBridgeIntent).toHaveBeenCalledWith(
      deposit.signedBase64,
      deposit.signerAddress,
      [{ address: BRIDGE_LOCK_ROOT, gift: Number(MIN), bridgeEvmAddress: DEST_LOWER }],
      deposit.fee,
    );
    expect(core.toRawTxJam).toHaveBeenCalledWith(deposit.signedBase64);
  });

  it('does nothing for a payment that is not a deposit', async () => {
    const core = approvingCore(plain.rawBase64);
    await verifyBridgeTransaction(plain.signedBase64, plain.signerAddress, [{ address: ORDINARY, amount: 1_000_000_000 }], plain.fee, core);
    expect(core.verifyBridgeIntent).not.toHaveBeenCalled();
    expect(core.toRawTxJam).not.toHaveBeenCalled();
  });

  it.each([-1, 1.5, Number.NaN, 2 ** 53])('refuses the fee %s before asking the core', async (fee) => {
    const core = approvingCore(deposit.rawBase64);
    await expect(verifyBridgeTransaction(deposit.signedBase64, deposit.signerAddress, recipients, fee, core)).rejects.toThrow(
      BRIDGE_ERRORS.invalidFee,
    );
    expect(core.verifyBridgeIntent).not.toHaveBeenCalled();
  });

  it('passes the core’s refusal on unchanged and stops there', async () => {
    const core = replayCore(tampered);
    await expect(
      verifyBridgeTransaction(tampered.signedBase64, tampered.signerAddress, recipients, tampered.fee, core),
    ).rejects.toThrow('transaction contains an unreviewed output or bridge destination');
    expect(core.toRawTxJam).not.toHaveBeenCalled();
  });

  it('refuses the tampered destination on its own when the core lets it through', async () => {
    await expect(
      verifyBridgeTransaction(tampered.signedBase64, tampered.signerAddress, recipients, tampered.fee, approvingCore(tampered.rawBase64)),
    ).rejects.toThrow(BRIDGE_ERRORS.destinationMismatch);
  });

  // Variations of the core-built raw deposit, checked by the TypeScript half alone.
  const root = digestToNoun(digestFromB58(BRIDGE_LOCK_ROOT));
  function alterBridgeSeeds(change: (seed: { gift: bigint; noteData: Noun; index: number }) => { gift?: bigint; noteData?: Noun; lockRoot?: Noun }): string {
    let index = 0;
    const raw = rewrite(cue(bytesFromBase64(deposit.rawBase64)), (n) => {
      // A seed: [outputSource lockRoot noteData gift parentHash] under the bridge root.
      if (!isCell(n) || !isCell(n.tail) || !nounEquals(n.tail.head, root) || !isCell(n.tail.tail) || !isCell(n.tail.tail.tail)) return undefined;
      const noteData = n.tail.tail.head;
      const gift = n.tail.tail.tail.head as bigint;
      const out = change({ gift, noteData, index: index++ });
      return tuple(n.head, out.lockRoot ?? root, out.noteData ?? noteData, out.gift ?? gift, n.tail.tail.tail.tail);
    });
    expect(index).toBe(2);
    return base64FromBytes(jam(raw));
  }
  const otherDestination = tuple(cell(cord('bridge'), bridgeDestinationNoun(OTHER_DEST)), 0n, 0n);
  const changeRoot = digestToNoun(digestFromB58(deposit.core.inspectTxJam.outputs[0].lockRoot));

  it.each([
    ['the unchanged deposit', () => alterBridgeSeeds(() => ({})), null],
    ['one nick more in a deposit seed', () => alterBridgeSeeds(({ gift, index }) => (index === 0 ? { gift: gift + 1n } : {})), BRIDGE_ERRORS.outputMismatch],
    ['an extra note-data entry', () => alterBridgeSeeds(({ noteData }) => ({ noteData: tuple(cell(cord('memo'), 5n), noteData, 0n) })), BRIDGE_ERRORS.outputMismatch],
    ['seeds naming two destinations', () => alterBridgeSeeds(({ index }) => (index === 0 ? { noteData: otherDestination } : {})), BRIDGE_ERRORS.outputMismatch],
    ['every seed naming another destination', () => alterBridgeSeeds(() => ({ noteData: otherDestination })), BRIDGE_ERRORS.destinationMismatch],
    ['the destination moved under the change lock', () => alterBridgeSeeds(({ index }) => (index === 0 ? { lockRoot: changeRoot } : {})), BRIDGE_ERRORS.outputMismatch],
    ['a payment with no deposit output', () => plain.rawBase64, BRIDGE_ERRORS.outputMismatch],
  ])('%s', async (_, makeRaw, error) => {
    const check = verifyBridgeTransaction('signed blob', deposit.signerAddress, recipients, deposit.fee, approvingCore(makeRaw()));
    if (error === null) await expect(check).resolves.toBeUndefined();
    else await expect(check).rejects.toThrow(error);
  });

  it('refuses a deposit of another amount than the reviewed one', async () => {
    const more = [{ ...recipients[0], amount: Number(MIN) + 1 }];
    await expect(
      verifyBridgeTransaction('signed blob', deposit.signerAddress, more, deposit.fee, approvingCore(deposit.rawBase64)),
    ).rejects.toThrow(BRIDGE_ERRORS.outputMismatch);
  });

  it.each([
    ['cut short', deposit.rawBase64.slice(0, -1)],
    ['with a foreign character', '*' + deposit.rawBase64.slice(1)],
  ])('refuses a raw blob %s', async (_, raw) => {
    await expect(
      verifyBridgeTransaction('signed blob', deposit.signerAddress, recipients, deposit.fee, approvingCore(raw)),
    ).rejects.toThrow('invalid base64 transaction');
  });
});
