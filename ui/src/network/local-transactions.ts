// The small local transaction list kept in the page's local storage under
// "transactions": records added here plus the last fetched history.

import { create } from 'zustand';
import { getRPCClient } from './rpc';

export const TRANSACTIONS_STORAGE_KEY = 'transactions';

export interface LocalTransaction {
  id: string;
  walletId: string;
  type: 'sent' | 'received';
  from: string;
  to: string;
  amount: number;
  fee: number;
  timestamp: number;
  status: string;
  confirmations: number;
  notes?: string;
  blockHeight?: number;
}

export interface LocalTransactionsState {
  transactions: LocalTransaction[];
  isLoading: boolean;
  error: string | null;
  addTransaction(tx: Omit<LocalTransaction, 'id'>): LocalTransaction;
  updateTransactionStatus(id: string, status: string, confirmations?: number): void;
  getTransactionsByWallet(walletId: string): LocalTransaction[];
  getTransaction(id: string): LocalTransaction | undefined;
  getPendingTransactions(): LocalTransaction[];
  getRecentTransactions(): LocalTransaction[];
  fetchTransactions(address: string, limit?: number): Promise<void>;
  submitTransaction(base64Tx: string): Promise<string>;
  fetchTransactionDetails(id: string): Promise<void>;
  clearTransactions(): void;
  loadFromStorage(): void;
}

function localId(): string {
  return `tx-${Date.now()}-${Math.random().toString(36).substring(2, 11)}`;
}

function persist(list: LocalTransaction[]): void {
  try {
    localStorage.setItem(TRANSACTIONS_STORAGE_KEY, JSON.stringify(list));
  } catch {
    // Storage full or unavailable: the list stays in memory.
  }
}

function message(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

export const useLocalTransactions = create<LocalTransactionsState>()((set, get) => {
  const replace = (transactions: LocalTransaction[]) => {
    set({ transactions });
    persist(transactions);
  };
  return {
    transactions: [],
    isLoading: false,
    error: null,

    addTransaction(tx) {
      const record: LocalTransaction = { ...tx, id: localId() };
      replace([record, ...get().transactions]);
      return record;
    },

    updateTransactionStatus(id, status, confirmations) {
      replace(
        get().transactions.map((t) =>
          t.id === id ? { ...t, status, ...(confirmations !== undefined ? { confirmations } : {}) } : t,
        ),
      );
    },

    getTransactionsByWallet: (walletId) => get().transactions.filter((t) => t.walletId === walletId),
    getTransaction: (id) => get().transactions.find((t) => t.id === id),
    getPendingTransactions: () => get().transactions.filter((t) => t.status === 'pending'),
    getRecentTransactions: () => [...get().transactions].sort((a, b) => b.timestamp - a.timestamp).slice(0, 10),

    async fetchTransactions(address, limit = 50) {
      set({ isLoading: true, error: null });
      try {
        const entries = await getRPCClient().getTransactions(address, { limit });
        const list: LocalTransaction[] = entries.map((e) => ({
          id: e.txId,
          walletId: '',
          type: e.type === 'sent' || e.type === 'received' ? e.type : e.from === address ? 'sent' : 'received',
          from: e.from ?? '',
          to: e.to ?? '',
          amount: e.amount,
          fee: e.fee,
          timestamp: e.timestamp,
          status: e.status,
          confirmations: e.confirmations ?? 0,
          notes: e.notes,
          blockHeight: e.blockHeight,
        }));
        replace(list);
        set({ isLoading: false });
      } catch (e) {
        set({ isLoading: false, error: message(e, 'Failed to fetch transactions') });
        throw e;
      }
    },

    async submitTransaction(base64Tx) {
      set({ isLoading: true, error: null });
      try {
        const id = await getRPCClient().submitTransaction(base64Tx);
        set({ isLoading: false });
        return id;
      } catch (e) {
        set({ isLoading: false, error: message(e, 'Failed to submit transaction') });
        throw e;
      }
    },

    async fetchTransactionDetails(id) {
      set({ isLoading: true, error: null });
      try {
        const d = await getRPCClient().getTransaction(id);
        const record: LocalTransaction = {
          id: d.txId,
          walletId: '',
          type: 'sent',
          from: d.from ?? '',
          to: d.to ?? '',
          amount: d.amount,
          fee: d.fee,
          timestamp: d.timestamp,
          status: d.status,
          confirmations: d.confirmations,
          notes: d.notes,
          blockHeight: d.blockHeight,
        };
        replace(get().transactions.map((t) => (t.id === d.txId ? record : t)));
        set({ isLoading: false });
      } catch (e) {
        set({ isLoading: false, error: message(e, 'Failed to fetch transactions') });
        throw e;
      }
    },

    clearTransactions() {
      set({ transactions: [] });
      try {
        localStorage.removeItem(TRANSACTIONS_STORAGE_KEY);
      } catch {
        // nothing stored
      }
    },

    loadFromStorage() {
      try {
        const text = localStorage.getItem(TRANSACTIONS_STORAGE_KEY);
        if (text === null) return;
        const list: unknown = JSON.parse(text);
        if (!Array.isArray(list)) throw new Error('not a list');
        set({ transactions: list as LocalTransaction[], error: null });
      } catch {
        set({ error: 'Failed to load transactions' });
      }
    },
  };
});
