import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/core', async (orig) => ({
  ...(await orig<typeof import('../../platform/core')>()),
  toWalletTxJam: vi.fn(async (b: string) => b),
}));
vi.mock('../../platform/vault/requests', async (orig) => ({
  ...(await orig<typeof import('../../platform/vault/requests')>()),
  inspectTxJam: vi.fn(),
}));
vi.mock('../../platform/files', () => ({ saveBytesAsFile: vi.fn(async () => ({ saved: true })) }));
vi.mock('../../state/wallet-store', async (orig) => ({
  ...(await orig<typeof import('../../state/wallet-store')>()),
  startPendingPoller: vi.fn(),
  stopPendingPoller: vi.fn(),
}));

import { CLEAR_PENDING_CONFIRMATION } from '../../network/tx-status';
import { saveBytesAsFile } from '../../platform/files';
import { inspectTxJam } from '../../platform/vault/requests';
import { useRouter } from '../../state/router';
import { startPendingPoller, stopPendingPoller, useWalletStore, type HistoryEntry, type PendingTransaction, type WalletRecord } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import { detailsFee, formatTimestamp, pendingEntry, relativeTime, shortenHeader } from './history-logic';
import { HistoryScreen } from './HistoryScreen';
import { TransactionDetailsScreen } from './TransactionDetailsScreen';

const ME = 'AD6Mw1QUnPUrnVpyj2gW2jT6Jd6WsuZQmPn79XpZoFEocuvV12iDkvh';
const OTHER = '6KrZT5hHLY1fva9AUDeGtZu5Jznm4RDLYfjcGjuU49nWoNym5ZeX5X5';
const NOCK = 65_536;

const pending: PendingTransaction = {
  txId: 'PENDINGTX',
  recipients: [{ address: OTHER, amount: 2 * NOCK }],
  totalAmount: 2 * NOCK,
  fee: 99,
  timestamp: Date.now(),
  fromAddress: ME,
  signedTx: 'AAAA',
  inputNotes: ['a/b'],
  submitAttempts: 1,
  lastSubmitError: 'service unavailable',
  submissionStatus: 'unknown',
};

const confirmed: HistoryEntry = {
  bridge: null,
  txId: 'CONFIRMEDTX',
  from: OTHER,
  to: ME,
  amount: 5 * NOCK,
  fee: 300,
  timestamp: Date.now() - 3 * 3_600_000,
  status: 'confirmed',
  blockHeight: 12_345,
  isCoinbase: false,
  type: 'received',
};

const wallet: WalletRecord = {
  id: 'vault-main',
  name: 'main',
  addresses: [ME],
  currentAddressIndex: 0,
  balance: 0,
  createdAt: 1,
  lastUsed: 1,
  transactions: [confirmed],
  pendingTransactions: [pending],
};

const props = (over: Partial<ScreenProps>): ScreenProps => ({
  route: 'history',
  routeData: null,
  balanceNock: 0,
  address: ME,
  transactions: [],
  transactionsLoading: false,
  jam: '',
  toSign: false,
  ...over,
});

beforeEach(() => {
  vi.clearAllMocks();
  useWalletStore.setState({ wallets: [wallet], activeWallet: wallet, isLocked: false });
  useRouter.getState().reset();
});

describe('history rules', () => {
  it.each([
    [0, 'just now'],
    [61_000, '1 minute ago'],
    [2 * 3_600_000, '2 hours ago'],
    [86_400_000, '1 day ago'],
    [3 * 86_400_000, '3 days ago'],
  ])('%d ms ago reads %s', (ago, text) => expect(relativeTime(1_700_000_000_000 - ago, 1_700_000_000_000)).toBe(text));

  it('shortens the header address from 10 characters on', () => {
    expect(shortenHeader('123456789')).toBe('123456789');
    expect(shortenHeader('1234567890')).toBe('123456...567890');
  });

  it('shows a time in seconds and the same in milliseconds alike', () => {
    expect(formatTimestamp(1_700_000_000)).toBe(formatTimestamp(1_700_000_000_000));
    expect(formatTimestamp('x')).toBe('Invalid date');
  });

  it.each([
    [99, '99 nicks (0.00151062 NOCK)'],
    [100, '0.00152588 NOCK'],
  ])('a fee of %d shows as %s', (fee, text) => expect(detailsFee(fee).text).toBe(text));
});

describe('history screen', () => {
  it('says so when there is nothing yet, and while loading', () => {
    useWalletStore.setState({ activeWallet: { ...wallet, transactions: undefined, pendingTransactions: [] } });
    const { rerender } = render(<HistoryScreen {...props({ transactionsLoading: true })} />);
    expect(screen.getByText('Loading transactions...')).toBeTruthy();
    rerender(<HistoryScreen {...props({})} />);
    expect(screen.getByText('No transactions yet')).toBeTruthy();
    expect(screen.getByText('Your transaction history will appear here')).toBeTruthy();
  });

  it('lists pending rows with their status first, then confirmed ones, and opens details', () => {
    render(<HistoryScreen {...props({ transactions: [confirmed] })} />);
    expect(screen.getByText('Showing 2 transactions')).toBeTruthy();
    const rows = within(screen.getByRole('list', { name: 'Transactions' })).getAllByRole('button');
    expect(rows[0].textContent).toContain('Sent');
    expect(rows[0].textContent).toContain('Pending');
    expect(rows[0].textContent).toContain('-2.00 NOCK');
    expect(rows[1].textContent).toContain('Received');
    expect(rows[1].textContent).toContain('Confirmed');
    expect(rows[1].textContent).toContain('+5.00 NOCK');
    expect(rows[1].textContent).toContain('Block: 12,345');
    expect(rows[1].textContent).toContain('3 hours ago');
    fireEvent.click(rows[1]);
    expect(useRouter.getState().currentRoute).toBe('transaction-details');
    expect((useRouter.getState().routeData as HistoryEntry).txId).toBe('CONFIRMEDTX');
  });
});

const THIRD = '9zYxWvUtSrQpOnMlKjIhGfEdCbA987654321zyxwvutsrqponmlkji';
const FOURTH = '4Kp2mQ8rT5vW7xY9zA1bC3dE6fG8hJ0kL2nP4qR6sT8uV0wX2yZ4';
const pay = (address: string) => ({ address, amount: NOCK });
const sentTo = (recipients: string[]): HistoryEntry => ({ ...confirmed, txId: 'MULTI', type: 'sent', from: ME, to: recipients[0], recipients });

describe('a send to several addresses', () => {
  it.each([
    ['pending, to two', pendingEntry({ ...pending, recipients: [pay(OTHER), pay(THIRD)] }), 'To: 6KrZT5...ZeX5X5, 9zYxWv...nmlkji'],
    ['confirmed, to two', sentTo([OTHER, THIRD]), 'To: 6KrZT5...ZeX5X5, 9zYxWv...nmlkji'],
    ['confirmed, to three', sentTo([OTHER, THIRD, FOURTH]), 'To: 6KrZT5...ZeX5X5, 9zYxWv...nmlkji +1 more'],
  ])('a history row names every address: %s', (_, entry, line) => {
    useWalletStore.setState({ activeWallet: { ...wallet, transactions: [entry as HistoryEntry], pendingTransactions: [] } });
    render(<HistoryScreen {...props({ transactions: [] })} />);
    const row = within(screen.getByRole('list', { name: 'Transactions' })).getByRole('button');
    expect(row.textContent).toContain(line);
  });

  it('the details list every address under "To", each with its own copy button', () => {
    render(<TransactionDetailsScreen {...props({ route: 'transaction-details', routeData: pendingEntry({ ...pending, recipients: [pay(OTHER), pay(THIRD)] }) })} />);
    const list = screen.getByRole('list', { name: '2 recipients' });
    const links = within(list).getAllByTitle('View address on Harrowmere');
    expect(links.map((l) => l.textContent)).toEqual([`${OTHER.slice(0, 8)}...${OTHER.slice(-8)}`, `${THIRD.slice(0, 8)}...${THIRD.slice(-8)}`]);
    expect(within(list).getAllByTitle('Copy full address')).toHaveLength(2);
  });
});

describe('transaction details', () => {
  const details = (entry: unknown) => render(<TransactionDetailsScreen {...props({ route: 'transaction-details', routeData: entry })} />);

  it('shows the fee, id and the pending panel, and runs the poller while open', () => {
    const view = details(pendingEntry(pending));
    expect(startPendingPoller).toHaveBeenCalled();
    expect(screen.getByTestId('details-fee').textContent).toBe('99 nicks (0.00151062 NOCK)');
    expect(screen.getByTestId('details-txid').getAttribute('data-txid')).toBe('PENDINGTX');
    expect(screen.getByText(/Submission: Pending • Attempts: 1/)).toBeTruthy();
    expect(screen.getByText(/service unavailable/)).toBeTruthy();
    view.unmount();
    expect(stopPendingPoller).toHaveBeenCalled();
  });

  it('has no pending panel for a confirmed transaction', () => {
    details(confirmed);
    expect(screen.queryByRole('button', { name: 'Resubmit' })).toBeNull();
    expect(screen.getByText('12,345')).toBeTruthy();
  });

  it('saves the blob as a named file: .tx when fully signed', async () => {
    vi.mocked(inspectTxJam).mockResolvedValue({
      format: 'walletTransaction',
      txId: 'X',
      outputs: [],
      spends: [{ name: 'a/b', signedBy: [ME], isFullySigned: true, lock: { pkh: { m: 1, pubkeyHashes: [ME] } } }],
    });
    details(pendingEntry(pending));
    fireEvent.click(screen.getByRole('button', { name: 'Save file' }));
    await waitFor(() => expect(saveBytesAsFile).toHaveBeenCalled());
    const [name, bytes] = vi.mocked(saveBytesAsFile).mock.calls[0];
    expect(name).toBe('PENDINGTX.tx');
    expect(Array.from(bytes as Uint8Array)).toEqual([0, 0, 0]);
  });

  it('says the payload is missing and cannot save or resubmit without it', async () => {
    useWalletStore.setState({ activeWallet: { ...wallet, pendingTransactions: [{ ...pending, signedTx: '' }] } });
    details(pendingEntry(pending));
    expect((screen.getByRole('button', { name: 'Save file' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Resubmit' }));
    expect(await screen.findByText('Missing wallet transaction payload for this pending entry.')).toBeTruthy();
  });

  it('asks with the exact text before clearing, then goes to the dashboard', async () => {
    const del = vi.fn();
    useWalletStore.setState({ deletePendingTransaction: del });
    details(pendingEntry(pending));
    fireEvent.click(screen.getByRole('button', { name: 'Clear unconfirmed transaction' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText(CLEAR_PENDING_CONFIRMATION)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Clear' }));
    expect(del).toHaveBeenCalledWith('vault-main', 'PENDINGTX');
    expect(useRouter.getState().currentRoute).toBe('dashboard');
  });
});
