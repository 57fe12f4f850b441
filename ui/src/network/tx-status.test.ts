import { afterEach, describe, expect, it } from 'vitest';
import { noteKey, pendingStatus, reservedNoteKeys, submissionStatusLabel, withoutConfirmed } from './tx-status';
import { TRANSACTIONS_STORAGE_KEY, useLocalTransactions } from './local-transactions';

const NOW = 10_000_000;
const base = { txId: 't', timestamp: NOW - 60_000 };

describe('pendingStatus', () => {
  it.each([
    ['sighting exactly 3 min old', { mempoolPresent: true, mempoolCheckedAt: NOW - 180_000 }, 'In mempool', true],
    ['sighting 3 min + 1 ms old', { mempoolPresent: true, mempoolCheckedAt: NOW - 180_001 }, 'Pending', false],
    ['sighting without a check time', { mempoolPresent: true }, 'Pending', false],
    ['absent from the mempool', { mempoolPresent: false, mempoolCheckedAt: NOW }, 'Pending', false],
    ['submitted exactly 30 min ago', { submissionStatus: 'acknowledged', timestamp: NOW - 1_800_000 }, 'Failed?', false],
    ['submitted 30 min − 1 ms ago', { submissionStatus: 'acknowledged', timestamp: NOW - 1_799_999 }, 'Submitted', false],
    ['resubmitted recently', { timestamp: NOW - 9_000_000, lastSubmittedAt: NOW - 1000, submissionStatus: 'accepted' }, 'Accepted', false],
    ['rejected and stale', { submissionStatus: 'rejected', timestamp: NOW - 9_000_000 }, 'Not accepted', false],
    ['rejected but freshly seen', { submissionStatus: 'rejected', mempoolPresent: true, mempoolCheckedAt: NOW }, 'In mempool', true],
    ['unknown service status', { submissionStatus: 'queued' }, 'Pending', false],
  ])('%s', (_name, fields, label, inMempool) => {
    const s = pendingStatus({ ...base, ...fields }, NOW);
    expect(s.label).toBe(label);
    expect(s.inMempool).toBe(inMempool);
  });

  it('gives the fixed explanations', () => {
    expect(pendingStatus({ ...base }, NOW).detail).toBe('Awaiting confirmation. Submission does not guarantee acceptance.');
    expect(pendingStatus({ ...base, timestamp: 0 }, NOW).detail).toBe(
      'Still unconfirmed. It may have failed, but missing from the mempool does not prove rejection.',
    );
  });

  it.each([
    ['submitting', 'Submitting'],
    ['acknowledged', 'Submitted'],
    ['accepted', 'Accepted'],
    ['confirmed', 'Confirmed'],
    ['rejected', 'Not accepted'],
    ['unknown', 'Pending'],
    [undefined, 'Pending'],
    ['toString', 'Pending'],
  ])('labels %s as %s', (status, label) => {
    expect(submissionStatusLabel(status)).toBe(label);
  });
});

describe('pending records against history', () => {
  it('drops records confirmed by status or by block height', () => {
    const pending = [{ txId: 'a' }, { txId: 'b' }, { txId: 'c' }, { txId: 'd' }];
    const history = [
      { txId: 'a', status: 'confirmed' },
      { txId: 'b', status: 'pending', blockHeight: 5 },
      { txId: 'c', status: 'pending', blockHeight: 0 },
    ];
    expect(withoutConfirmed(pending, history).map((p) => p.txId)).toEqual(['c', 'd']);
  });

  it.each([
    [{ name: { firstName: 'F', lastName: 'L' } }, 'F/L'],
    [{ firstName: 'F', lastName: 'L' }, 'F/L'],
    [{ name: { firstName: 'F' } }, undefined],
    [{ firstName: '', lastName: 'L' }, undefined],
    [null, undefined],
  ])('noteKey(%j) = %s', (note, key) => {
    expect(noteKey(note)).toBe(key);
  });

  it('reserves every input note of every pending record', () => {
    expect([...reservedNoteKeys([{ inputNotes: ['a/1', 'b/2'] }, {}, { inputNotes: ['a/1', 'c/3'] }])].sort()).toEqual(['a/1', 'b/2', 'c/3']);
  });
});

describe('local transaction list', () => {
  afterEach(() => {
    useLocalTransactions.getState().clearTransactions();
    useLocalTransactions.setState({ error: null });
  });

  const tx = { walletId: 'w', type: 'sent' as const, from: 'a', to: 'b', amount: 1, fee: 1, timestamp: 5, status: 'pending', confirmations: 0 };

  it('adds records first with a local id and writes them to storage', () => {
    const s = useLocalTransactions.getState();
    const first = s.addTransaction(tx);
    const second = s.addTransaction({ ...tx, timestamp: 9 });
    expect(first.id).toMatch(/^tx-\d+-[0-9a-z]{1,9}$/);
    expect(useLocalTransactions.getState().transactions.map((t) => t.id)).toEqual([second.id, first.id]);
    useLocalTransactions.getState().updateTransactionStatus(first.id, 'confirmed', 3);
    const stored = JSON.parse(localStorage.getItem(TRANSACTIONS_STORAGE_KEY)!);
    expect(stored[1]).toMatchObject({ id: first.id, status: 'confirmed', confirmations: 3 });
    expect(useLocalTransactions.getState().getPendingTransactions().map((t) => t.id)).toEqual([second.id]);
    useLocalTransactions.getState().clearTransactions();
    expect(localStorage.getItem(TRANSACTIONS_STORAGE_KEY)).toBeNull();
  });

  it('reports an unreadable stored list', () => {
    localStorage.setItem(TRANSACTIONS_STORAGE_KEY, '{nope');
    useLocalTransactions.getState().loadFromStorage();
    expect(useLocalTransactions.getState().error).toBe('Failed to load transactions');
  });
});
