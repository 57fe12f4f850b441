import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useLocalTransactions, TRANSACTIONS_STORAGE_KEY } from './local-transactions';
import { ADDRESS, installFakeService, uninstallFakeService, type FakeService } from './__fixtures__/fake-service';

describe('local transaction list over the RPC client', () => {
  let svc: FakeService;
  beforeEach(() => {
    svc = installFakeService();
  });
  afterEach(() => {
    useLocalTransactions.getState().clearTransactions();
    useLocalTransactions.setState({ error: null, isLoading: false });
    uninstallFakeService();
  });

  it('replaces the list by the fetched history and stores it', async () => {
    const params: unknown[] = [];
    svc.rpc = (method, p) => {
      if (method !== 'getTransactionsByAddress') return { blockHeight: 1 };
      params.push(p);
      return {
        ownedFirstNames: ['mine'],
        transactions: [
          { txId: 'a', type: 'sent', fee: 2, timestamp: 7, blockHeight: 3, inputs: [{ note: { name: { firstName: 'mine' }, assets: 10 } }], outputs: [{ note: { name: { firstName: 'bob' }, assets: 8 } }] },
        ],
      };
    };
    await useLocalTransactions.getState().fetchTransactions(ADDRESS, 20);
    expect(params).toEqual([{ limit: 20, address: ADDRESS }]);
    const [tx] = useLocalTransactions.getState().transactions;
    expect(tx).toMatchObject({ id: 'a', walletId: '', type: 'sent', from: ADDRESS, to: 'bob', amount: 8, fee: 2, timestamp: 7000, status: 'confirmed', confirmations: 0, blockHeight: 3 });
    expect(JSON.parse(localStorage.getItem(TRANSACTIONS_STORAGE_KEY)!)).toHaveLength(1);
    expect(useLocalTransactions.getState().isLoading).toBe(false);
  });

  it('keeps the failure text and raises it again', async () => {
    svc.session = { locked: true, address: ADDRESS, nickname: 'main' };
    const rpc = (await import('./rpc')).getRPCClient();
    rpc.retries = 1;
    await expect(useLocalTransactions.getState().fetchTransactions(ADDRESS)).rejects.toThrow('Unlock your wallet first');
    expect(useLocalTransactions.getState().error).toBe('Unlock your wallet first');
  });
});
