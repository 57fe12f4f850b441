import { describe, expect, it } from 'vitest';
import { BRIDGE_LOCK_ROOT, quoteBridgeDeposit } from '../lib/bridge';
import { mapHistory, payees } from './history';

const ME = 'MyAddr';
const note = (first: string, assets: number, extra: Record<string, unknown> = {}) => ({
  name: { firstName: first, lastName: `${first}-last` },
  assets,
  ...extra,
});
const locked = (pkh: string, assets: number) => ({ name: {}, assets, lock: { pubkeys: [pkh] } });

function one(tx: Record<string, unknown>, ownedFirstNames: string[] = [], recogniser?: (o: unknown[]) => never | null | { destination: string; amount: number; protocolFee: number; expectedReceived: number }) {
  const [entry] = mapHistory({ transactions: [{ txId: 't', timestamp: 10, blockHeight: 4, fee: 0, amount: 0, ...tx }], ownedFirstNames }, ME, recogniser);
  return entry;
}

describe('history entries', () => {
  it('a payment to another party: sent, amount from the outputs that left, change ignored', () => {
    const e = one({ type: 'sent', fee: 10, inputs: [{ note: note('mine', 500) }], outputs: [{ note: note('bob', 300) }, { note: note('mine', 190) }] }, ['mine']);
    expect(e).toMatchObject({ type: 'sent', from: ME, to: 'bob', amount: 300, fee: 10, timestamp: 10_000, status: 'confirmed', blockHeight: 4, bridge: null });
    expect(e.confirmations).toBeUndefined();
  });

  it('a spend back to oneself is "self"', () => {
    const e = one({ type: 'sent', inputs: [{ note: note('mine', 500) }], outputs: [{ note: note('mine2', 490) }] }, ['mine', 'mine2']);
    expect(e).toMatchObject({ type: 'self', from: ME, to: ME, amount: 0 });
  });

  it('a receipt names the only input party, or "Multiple"', () => {
    const single = one({ type: 'sent', inputs: [{ note: note('alice', 100) }], outputs: [{ note: note('mine', 60) }, { note: note('alice', 30) }] }, ['mine']);
    expect(single).toMatchObject({ type: 'received', from: 'alice', to: ME, amount: 60 });
    const many = one({ inputs: [{ note: note('a', 1) }, { note: locked('pkhB', 1) }], outputs: [{ note: note('mine', 2) }] }, ['mine']);
    expect(many).toMatchObject({ type: 'received', from: 'Multiple' });
  });

  it('ownership also follows the lock and note-data lock keys', () => {
    const e = one({ inputs: [{ note: note('x', 9) }], outputs: [{ note: { name: { first_name: 'y' }, assets: 7, noteData: { lock: { pubkeys: [ME] } } } }] });
    expect(e).toMatchObject({ type: 'received', amount: 7, from: 'x' });
  });

  it('a coinbase receipt comes from "Coinbase"', () => {
    const e = one({ type: 'received', counterparties: ['P'], outputs: [{ note: note('mine', 100), seeds: [{ outputSource: { isCoinbase: true } }] }] }, ['mine']);
    expect(e).toMatchObject({ type: 'received', from: 'Coinbase', isCoinbase: true, amount: 100 });
  });

  it('the first counterparty wins over output parties', () => {
    const e = one({ type: 'sent', counterparties: ['carol'], amount: 42, inputs: [{ note: note('mine', 50) }], outputs: [{ note: note('bob', 42) }] }, ['mine']);
    expect(e).toMatchObject({ to: 'carol', amount: 42 });
  });

  it('a "self" record with a counterparty becomes received or sent by the inputs\' locks', () => {
    const rec = one({ type: 'self', counterparties: ['pkhC'], inputs: [{ note: locked('pkhC', 5) }], outputs: [{ note: note('o', 5) }] });
    expect(rec.type).toBe('received');
    const sent = one({ type: 'self', counterparties: ['pkhC'], inputs: [{ note: locked('pkhD', 5) }], outputs: [{ note: note('o', 5) }] });
    expect(sent).toMatchObject({ type: 'sent', to: 'pkhC' });
    const same = one({ type: 'self', counterparties: [ME], inputs: [{ note: locked('pkhD', 5) }], outputs: [] });
    expect(same.type).toBe('self');
  });

  it('a "self" record without counterparty is sent when some output is new, with the fallback recipient', () => {
    const e = one({ type: 'self', inputs: [{ note: note('in', 9) }], outputs: [{ note: note('in', 4) }, { note: note('fresh', 5) }] });
    expect(e).toMatchObject({ type: 'sent', amount: 5 });
    expect(e.to).toBe('Multiple');
    const stays = one({ type: 'self', inputs: [{ note: note('in', 9) }], outputs: [{ note: note('in', 9) }] });
    expect(stays.type).toBe('self');
  });

  it('a received record with amount 0, no owned names and a fee above its outputs gives 0', () => {
    const e = one({ type: 'received', counterparties: ['P'], fee: 500, outputs: [{ note: note('z', 200) }] });
    expect(e).toMatchObject({ type: 'received', amount: 0 });
    const some = one({ type: 'received', counterparties: ['P'], fee: 50, outputs: [{ note: note('z', 200) }] });
    expect(some.amount).toBe(150);
  });

  it('another type sums all outputs and keeps the first counterparty as sender', () => {
    const e = one({ type: 'mint', counterparties: ['Q'], outputs: [{ note: note('a', 2) }, { note: note('b', 3) }] });
    expect(e).toMatchObject({ type: 'mint', amount: 5, from: 'Q', to: ME });
  });

  it('a sent bridge deposit shows its Base destination; received entries are not checked', () => {
    const quote = { destination: '0xAbC0000000000000000000000000000000000001', amount: 100, protocolFee: 1, expectedReceived: 99 };
    const seen: unknown[][] = [];
    const recogniser = (outputs: unknown[]) => {
      seen.push(outputs);
      return quote;
    };
    const sent = one({ type: 'sent', inputs: [{ note: note('mine', 500) }], outputs: [{ note: note('bridge', 400) }] }, ['mine'], recogniser);
    expect(sent).toMatchObject({ to: quote.destination, bridge: quote });
    const received = one({ inputs: [{ note: note('x', 1) }], outputs: [{ note: note('mine', 1) }] }, ['mine'], recogniser);
    expect(received.bridge).toBeNull();
    expect(seen).toHaveLength(1);
  });

  it('recognises a bridge deposit with the bridge checks by default', () => {
    const dest = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
    const min = 6_553_600_000;
    const outputs = [
      { note: note('bridgeNote', min), seeds: [{ lockRoot: BRIDGE_LOCK_ROOT, noteData: { bridge: dest }, gift: min }] },
      { note: note('mine', 5), seeds: [{ lockRoot: 'x', noteData: {}, gift: 5 }] },
    ];
    const e = one({ type: 'sent', inputs: [{ note: note('mine', min + 100) }], outputs }, ['mine']);
    const quote = quoteBridgeDeposit(dest, BigInt(min));
    expect(e.bridge).toEqual({ destination: quote.destination, amount: min, protocolFee: Number(quote.protocolFee), expectedReceived: Number(quote.expectedReceived) });
    expect(e.to).toBe(quote.destination);
    expect(JSON.parse(JSON.stringify(e)).bridge).toEqual(e.bridge);
  });

  it.each([
    ['named by the explorer', { counterparties: ['bob', 'carol', 'bob'] }, 'bob', ['bob', 'carol']],
    ['from the outputs that left', {}, 'Multiple', ['bob', 'carol']],
  ])('a send to two parties keeps both, %s', (_, extra, to, recipients) => {
    const tx = { type: 'sent', inputs: [{ note: note('mine', 900) }], outputs: [{ note: note('bob', 300) }, { note: note('carol', 200) }, { note: note('mine', 390) }], ...extra };
    const e = one(tx, ['mine']);
    expect(e).toMatchObject({ type: 'sent', to, amount: 500, recipients });
    expect(payees(e)).toEqual(recipients);
  });

  it('a send to one party or a bridge deposit lists no extra recipients', () => {
    const single = one({ type: 'sent', counterparties: ['bob'], inputs: [{ note: note('mine', 500) }], outputs: [{ note: note('bob', 300) }] }, ['mine']);
    expect(single.recipients).toBeUndefined();
    expect(payees(single)).toEqual(['bob']);
    const quote = { destination: '0xabc0000000000000000000000000000000000001', amount: 100, protocolFee: 1, expectedReceived: 99 };
    const bridged = one({ type: 'sent', counterparties: ['x', 'y'], inputs: [{ note: note('mine', 500) }], outputs: [{ note: note('x', 400) }] }, ['mine'], () => quote);
    expect(bridged.recipients).toBeUndefined();
    expect(payees(bridged)).toEqual([quote.destination]);
    expect(payees({ to: '' })).toEqual([]);
  });

  it('keeps the record note and passes through an empty answer', () => {
    expect(one({ note: 'rent' }).notes).toBe('rent');
    expect(mapHistory(null, ME)).toEqual([]);
  });
});
