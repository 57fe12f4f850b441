import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../../state/wallet-store';
import { history, NOW, pending } from './fixtures';
import { activityRows, availableBalance, nock2, pendingAmount, priceDisplay, relativeTime, rowAmount, rowTitle, rowTitleText, shortenAddress } from './format';

const NOCK = 65_536;

describe('shortening', () => {
  it.each([
    ['12345678901', '12345678901'],
    ['123456789012', '123456...9012'],
    ['', ''],
  ])('%s -> %s', (text, shown) => expect(shortenAddress(text)).toBe(shown));
});

describe('relative time', () => {
  it.each([
    [59_000, 'Just now'],
    [60_000, '1m ago'],
    [3 * 3_600_000, '3h ago'],
    [7 * 86_400_000, '7d ago'],
    [8 * 86_400_000, 'Jun 12'],
  ])('%i ms ago -> %s', (ago, text) => expect(relativeTime(NOW - ago, NOW)).toBe(text));
});

describe('price', () => {
  it.each([
    [0, '—', 'NOCK price unavailable', 'NOCK price unavailable'],
    [0.0123456, '$0.012346', '1 NOCK = 0.0123456 USD', 'NOCK price: 0.0123456 USD'],
    [1234.5, '$1,234.50', '1 NOCK = 1234.5 USD', 'NOCK price: 1234.5 USD'],
  ])('%s', (price, text, title, label) => expect(priceDisplay(price)).toEqual({ text, title, label }));
});

describe('available balance', () => {
  it('10 NOCK with a pending 3 + 0.5 shows 6.50 and 3.50 pending', () => {
    const p = pendingAmount([pending({})], []);
    expect(nock2(p)).toBe('3.50');
    expect(nock2(availableBalance(10 * NOCK, p))).toBe('6.50');
  });

  it('a pending amount above the balance shows 0.00', () => {
    expect(nock2(availableBalance(NOCK, pendingAmount([pending({})], [])))).toBe('0.00');
  });

  it('a pending send the history shows confirmed no longer counts', () => {
    expect(pendingAmount([pending({ txId: 'x' })], [history({ txId: 'x' })])).toBe(0);
  });
});

describe('activity rows', () => {
  it('lists pending sends first, then the history, 10 at most', () => {
    const list = Array.from({ length: 12 }, (_, i) => history({ txId: `h${i}` }));
    const rows = activityRows([pending({})], list, NOW);
    expect(rows).toHaveLength(10);
    expect(rows[0]).toMatchObject({ txId: 'p1', isPending: true, status: 'pending', type: 'sent', to: 'RecipientAddress0001' });
    expect(rows[0].pendingStatusLabel).toBe('Submitted');
    expect(rows.slice(1).map((r) => r.txId)).toEqual(list.slice(0, 9).map((h) => h.txId));
  });

  it('a pending send the history confirms is shown once, as confirmed', () => {
    const rows = activityRows([pending({ txId: 'h0' })], [history({ txId: 'h0' })], NOW);
    expect(rows).toHaveLength(1);
    expect(rows[0].isPending).toBe(false);
  });

  it.each([
    [{ isCoinbase: true, type: 'sent' }, { text: 'Coinbase Reward' }, '+'],
    [{ type: 'sent', amount: NOCK, fee: 100 }, { prefix: 'To:', party: 'ToAddressABCDEF99', parties: ['ToAddressABCDEF99'] }, '−'],
    [{ type: 'self' }, { prefix: 'Own:', party: 'FromAddressXYZ123', parties: ['FromAddressXYZ123'] }, '+'],
    [{ type: '' }, { prefix: 'From:', party: 'FromAddressXYZ123', parties: ['FromAddressXYZ123'] }, '+'],
    [{ type: 'sent', bridge: { destination: '0xabc', amount: 1, protocolFee: 0, expectedReceived: 1 } }, { text: 'Bridge to Base' }, '−'],
  ])('%j', (over, title, sign) => {
    const [row] = activityRows([], [history(over as Partial<HistoryEntry>)], NOW);
    expect(rowTitle(row)).toEqual(title);
    const amount = rowAmount(row);
    expect(amount.sign).toBe(sign);
    if (sign === '−') expect(amount.nicks).toBe(row.amount + row.fee);
  });
});

describe('a send to several addresses', () => {
  const A = 'AliceAddress000000001';
  const B = 'BobAddress0000000002';
  const C = 'CarolAddress00000003';
  const pay = (address: string) => ({ address, amount: NOCK });

  it.each([
    ['a pending send to two', () => activityRows([pending({ recipients: [pay(A), pay(B)] })], [], NOW), [A, B], 'To: AliceA...0001, BobAdd...0002'],
    ['a pending send paying one address twice', () => activityRows([pending({ recipients: [pay(A), pay(A)] })], [], NOW), [A], 'To: AliceA...0001'],
    ['a confirmed send to two', () => activityRows([], [history({ type: 'sent', to: A, recipients: [A, B] })], NOW), [A, B], 'To: AliceA...0001, BobAdd...0002'],
    ['a confirmed send to three', () => activityRows([], [history({ type: 'sent', to: A, recipients: [A, B, C] })], NOW), [A, B, C], 'To: AliceA...0001, BobAdd...0002 +1 more'],
  ])('%s names every address', (_, rows, parties, text) => {
    const [row] = rows();
    const title = rowTitle(row);
    expect(title).toMatchObject({ prefix: 'To:', party: A, parties });
    expect(rowTitleText(title)).toBe(text);
  });

  it('a bridge deposit stays one "Bridge to Base" row', () => {
    const bridge = { destination: '0xabc', amount: 1, protocolFee: 0, expectedReceived: 1 };
    const [row] = activityRows([pending({ recipients: [pay(A)], bridge })], [], NOW);
    expect(rowTitleText(rowTitle(row))).toBe('Bridge to Base');
  });
});
