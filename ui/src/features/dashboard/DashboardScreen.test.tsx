import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const NOCK = 65_536;
const fake = vi.hoisted(() => ({
  rpc: {
    getBalance: vi.fn(),
    getNotesByAddress: vi.fn(),
    getTransactions: vi.fn(),
    getConnectionStatus: vi.fn(() => ({ status: 'connected' })),
    ping: vi.fn(async () => true),
    getTransactionSubmission: vi.fn(async () => ({ tracked: false })),
    isTransactionInMempool: vi.fn(async () => false),
    getTransaction: vi.fn(async () => ({})),
  },
  storage: { get: vi.fn(async () => ({})), set: vi.fn(async () => undefined), remove: vi.fn(async () => undefined) },
}));
vi.mock('../../network/rpc', () => ({ getRPCClient: () => fake.rpc, getRPCClientV1: () => fake.rpc }));
vi.mock('../../platform/desktop-storage', () => ({ desktopStorage: fake.storage }));

import { usePrice } from '../../state/price';
import { useRouter } from '../../state/router';
import { stopPendingPoller, useWalletStore } from '../../state/wallet-store';
import { DashboardScreen } from './DashboardScreen';
import { history, pending } from './fixtures';

const ADDRESS = '9yPePjfWAdUnzaQKyxcRXKRa5PpUzKKEwtpECBZsUYt9Jd7egSDEWoV';

function addWallet(name = 'Main', address = ADDRESS) {
  const store = useWalletStore.getState();
  store.importWatchOnlyAddress(address, name);
  store.unlock();
  return useWalletStore.getState().activeWallet!;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  useWalletStore.getState().reset();
  useRouter.getState().reset();
  usePrice.setState({ nockToUsd: 0 });
  vi.clearAllMocks();
  fake.rpc.getBalance.mockResolvedValue(0);
  fake.rpc.getNotesByAddress.mockResolvedValue([]);
  fake.rpc.getTransactions.mockResolvedValue([]);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  stopPendingPoller();
  vi.restoreAllMocks();
});

describe('dashboard', () => {
  it('shows skeletons and "Loading wallet data..." until the first fetch answers', async () => {
    const balance = deferred<number>();
    fake.rpc.getBalance.mockReturnValueOnce(balance.promise);
    addWallet();
    render(<DashboardScreen />);
    expect(screen.getByText('Loading wallet data...')).toBeTruthy();
    expect(screen.queryByText('0.00')).toBeNull();
    await act(async () => balance.resolve(3 * NOCK));
    await waitFor(() => expect(screen.getByText('3.00')).toBeTruthy());
    expect(screen.queryByText('Loading wallet data...')).toBeNull();
  });

  it('empty: no transactions yet, with a Receive button', async () => {
    addWallet();
    render(<DashboardScreen />);
    await screen.findByText('No transactions yet.');
    const receive = screen.getAllByRole('button', { name: 'Receive' });
    fireEvent.click(receive[receive.length - 1]);
    expect(useRouter.getState().currentRoute).toBe('receive');
  });

  it('filled: balance less pending, USD estimates, pending first, rows open their details', async () => {
    usePrice.setState({ nockToUsd: 2 });
    fake.rpc.getBalance.mockResolvedValue(10 * NOCK);
    fake.rpc.getTransactions.mockResolvedValue([history({ txId: 'h1', type: 'received', amount: 2 * NOCK, from: 'SenderAddress000001' }, Date.now())]);
    const w = addWallet();
    useWalletStore.setState((s) => ({
      wallets: s.wallets.map((x) => (x.id === w.id ? { ...x, pendingTransactions: [pending({}, Date.now())] } : x)),
      activeWallet: { ...s.activeWallet!, pendingTransactions: [pending({}, Date.now())] },
    }));
    render(<DashboardScreen />);
    await screen.findByText('6.50');
    expect(screen.getByText('~13.00 USD')).toBeTruthy();
    expect(screen.getByText('3.50 pending')).toBeTruthy();
    const rows = screen.getAllByRole('button', { name: /NOCK$/ });
    expect(rows[0].textContent).toContain('To: Recipi...0001');
    expect(rows[0].textContent).toContain('Submitted');
    expect(rows[0].textContent).toContain('−3.50 NOCK');
    expect(rows[0].textContent).toContain('~7.00 USD');
    expect(rows[1].textContent).toContain('From: Sender...0001');
    expect(rows[1].textContent).toContain('+2.00 NOCK');
    fireEvent.click(rows[1]);
    expect(useRouter.getState().currentRoute).toBe('transaction-details');
    expect((useRouter.getState().routeData as { txId: string }).txId).toBe('h1');
  });

  it('a send to several addresses names them, each with its full address as tooltip, and opens with them', async () => {
    const [A, B, C] = ['AliceAddress000000001', 'BobAddress0000000002', 'CarolAddress00000003'];
    fake.rpc.getTransactions.mockResolvedValue([history({ txId: 'h3', type: 'sent', to: A, recipients: [A, B, C] }, Date.now())]);
    const w = addWallet();
    const two = pending({ recipients: [{ address: A, amount: NOCK }, { address: B, amount: 2 * NOCK }] }, Date.now());
    useWalletStore.setState((s) => ({
      wallets: s.wallets.map((x) => (x.id === w.id ? { ...x, pendingTransactions: [two] } : x)),
      activeWallet: { ...s.activeWallet!, pendingTransactions: [two] },
    }));
    render(<DashboardScreen />);
    await waitFor(() => expect(screen.getAllByTestId('dash-row-title')).toHaveLength(2));
    const [first, second] = screen.getAllByTestId('dash-row-title');
    expect(first.textContent).toBe('To: AliceA...0001, BobAdd...0002');
    expect(screen.getAllByTitle(A)).toHaveLength(2);
    expect(screen.getAllByTitle(B)).toHaveLength(2);
    expect(second.textContent).toBe('To: AliceA...0001, BobAdd...0002 +1 more');
    expect(screen.getByTitle(C).textContent).toContain('+1 more');
    const rows = screen.getAllByRole('button', { name: /NOCK$/ });
    expect(rows[0].getAttribute('aria-label')).toMatch(/^To: AliceA\.\.\.0001, BobAdd\.\.\.0002, /);
    fireEvent.click(rows[1]);
    expect((useRouter.getState().routeData as { recipients: string[] }).recipients).toEqual([A, B, C]);
  });

  it('error: "⚠️ " and the message, Retry fetches again bypassing the cache', async () => {
    fake.rpc.getBalance.mockRejectedValueOnce(new Error('Service unavailable'));
    addWallet();
    render(<DashboardScreen />);
    expect((await screen.findByText(/Service unavailable/)).textContent).toBe('⚠️ Service unavailable');
    fake.rpc.getBalance.mockResolvedValue(NOCK);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.queryByText(/Service unavailable/)).toBeNull());
    expect(fake.rpc.getBalance).toHaveBeenCalledTimes(2);
    await screen.findByText('1.00');
  });

  it('header: wallet selector, short address with the full one as tooltip, price and settings', async () => {
    usePrice.setState({ nockToUsd: 0.5 });
    addWallet('Savings');
    render(<DashboardScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Manage wallets: Savings' }));
    expect(useRouter.getState().currentRoute).toBe('wallet-management');
    expect(screen.getByTitle(ADDRESS).textContent).toBe('9yPePj...egSDEWoV'.replace('egSDEWoV', 'EWoV'));
    expect(screen.getByText('NOCK price: 0.5 USD').parentElement!.textContent).toContain('$0.50');
    expect(screen.getByTitle('1 NOCK = 0.5 USD')).toBeTruthy();
    expect(screen.getByRole('status', { name: 'Network connection status' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Settings menu' }));
    expect(useRouter.getState().currentRoute).toBe('settings');
    await screen.findByText('No transactions yet.');
  });

  it('switching wallets switches name, balance and list', async () => {
    fake.rpc.getBalance.mockImplementation(async (a: string) => (a === ADDRESS ? NOCK : 4 * NOCK));
    const first = addWallet('First');
    render(<DashboardScreen />);
    await screen.findByText('1.00');
    act(() => void addWallet('Second', 'AnotherAddressForTheSecondWallet0123456789abcdefghijk'));
    await screen.findByText('4.00');
    expect(screen.getByRole('button', { name: 'Manage wallets: Second' })).toBeTruthy();
    act(() => useWalletStore.getState().selectWallet(first.id));
    await screen.findByText('1.00');
  });

  it('hides USD estimates without a price', async () => {
    fake.rpc.getBalance.mockResolvedValue(NOCK);
    addWallet();
    render(<DashboardScreen />);
    await screen.findByText('1.00');
    expect(screen.queryByText(/~.* USD|<0\.001 USD/)).toBeNull();
    expect(screen.getByText('NOCK price unavailable').parentElement!.textContent).toContain('—');
  });
});
