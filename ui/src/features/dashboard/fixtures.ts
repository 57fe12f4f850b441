// History entries and pending sends for the dashboard tests.

import type { HistoryEntry, PendingTransaction } from '../../state/wallet-store';

const NOCK = 65_536;
export const NOW = Date.UTC(2026, 5, 20, 12, 0, 0);

export function history(over: Partial<HistoryEntry>, now = NOW): HistoryEntry {
  return {
    bridge: null,
    txId: 'h1',
    from: 'FromAddressXYZ123',
    to: 'ToAddressABCDEF99',
    amount: NOCK,
    fee: 0,
    timestamp: now - 60_000,
    status: 'confirmed',
    blockHeight: 10,
    isCoinbase: false,
    type: 'received',
    ...over,
  };
}

export function pending(over: Partial<PendingTransaction>, now = NOW): PendingTransaction {
  return {
    txId: 'p1',
    recipients: [{ address: 'RecipientAddress0001', amount: 3 * NOCK }],
    totalAmount: 3 * NOCK,
    fee: NOCK / 2,
    timestamp: now - 5_000,
    fromAddress: 'Me',
    signedTx: 'AA==',
    inputNotes: ['a/b'],
    submitAttempts: 1,
    lastSubmitError: null,
    submissionStatus: 'acknowledged',
    lastSubmittedAt: now - 5_000,
    ...over,
  };
}

