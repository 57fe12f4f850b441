// The one record of everything the interface knows about the user's wallets:
// the list, the selection, cached balances, notes and history, and the
// transactions this program signed but has not yet seen confirmed. A copy
// without any secret is kept under "walletState" in the desktop storage and
// written whenever something changes.

import { create } from 'zustand';
import { desktopStorage } from '../platform/desktop-storage';
import * as vault from '../platform/vault/results';
import { getRPCClient, getRPCClientV1 } from '../network/rpc';
import { clearRpcAuth, setAuthSessionSource } from '../network/auth';
import { submitSignedTransaction } from '../network/submit';
import { noteKey, reservedNoteKeys, withoutConfirmed } from '../network/tx-status';
import { localClear } from './local-store';
import { createSignedTransaction, getVaultNickname, signWithHardwareWallet } from './wallet-service';
import type {
  BridgeQuote,
  CacheEntry,
  HardwareInfo,
  HistoryEntry,
  NoteRecord,
  Payment,
  PendingTransaction,
  SignedTransaction,
  WalletRecord,
} from './wallet-types';

export type * from './wallet-types';

export const WALLET_STATE_KEY = 'walletState';
export const MAX_NAME_LENGTH = 20;
export const MAX_ADDRESSES = 256;
export const CACHE_VERSION = 4;
export const CACHE_LIFETIMES = { BALANCE: 30_000, NOTES: 60_000, TRANSACTIONS: 300_000 } as const;
export const PENDING_POLL_INTERVAL = 10_000;
/** Asked before clearing every wallet's data, and shown when that fails. */
export const CLEAR_ALL_CONFIRM = 'This will delete ALL wallet data. Are you sure?';
export const CLEAR_ALL_FAILED = 'Unable to clear wallet data. Please try again.';

export interface WalletStateData {
  wallets: WalletRecord[];
  activeWallet: WalletRecord | null;
  isLocked: boolean;
  isAuthenticated: boolean;
  isCreatingAdditionalWallet: boolean;
  lastActivityTime: number;
  isLoading: boolean;
  error: string | null;
}

export interface SendOptions {
  privateOutputs?: boolean;
  expectedNetworkFee?: number;
}

export interface SendResult {
  signedTx: string;
  feePaid: number;
  txId: string;
}

export interface WalletActions {
  createWallet(
    name: string,
    addresses: string[],
    seedPhrase?: string[],
    privateKey?: string,
    extendedPublicKey?: string,
  ): WalletRecord;
  importWallet(
    seedPhrase: string[] | undefined,
    addresses: string[],
    name?: string,
    privateKey?: string,
    extendedPublicKey?: string,
  ): WalletRecord;
  importWatchOnlyAddress(address: string, name?: string): WalletRecord;
  upsertHardwareWallet(address: string, name: string, info: HardwareInfo, select?: boolean): Promise<WalletRecord>;
  selectWallet(id: string): void;
  renameWallet(id: string, name: string, newId?: string): void;
  deleteWallet(id: string): void;
  setWallets(wallets: WalletRecord[]): void;
  setCreatingAdditionalWallet(flag: boolean): void;
  /** Drops a wallet's in-memory recovery phrase and key once the vault holds them. */
  forgetWalletSecrets(id: string): void;
  unlock(): boolean;
  lock(): void;
  updateLastActivity(): void;
  checkAutoLock(minutes: number): boolean;
  fetchBalance(id: string, force?: boolean): Promise<number>;
  fetchNotes(id: string, force?: boolean): Promise<NoteRecord[]>;
  fetchTransactions(id: string, force?: boolean): Promise<HistoryEntry[]>;
  sendTransaction(payments: Payment[], prepared?: SignedTransaction | null, options?: SendOptions): Promise<SendResult>;
  resubmitPendingTransaction(walletId: string, txId: string): Promise<void>;
  refreshSubmissionStatus(walletId: string): Promise<void>;
  removePendingTransactions(walletId: string, txIds: string[]): void;
  deletePendingTransaction(walletId: string, txId: string): void;
  mergeVaultWallets(vaultWallets: WalletRecord[]): Promise<void>;
  loadFromStorage(): Promise<void>;
  saveToStorage(): Promise<void>;
  clearAllData(): Promise<void>;
  /** Back to the initial state, in memory only. */
  reset(): void;
}

export type WalletState = WalletStateData & WalletActions;

// ---------------------------------------------------------------------------
// Extension points filled in by the bridge and device modules at start-up.

export interface SendExtensions {
  /** The bridge quote of a payment list, nothing for an ordinary payment; raises on a malformed deposit. */
  findBridgeDeposit(payments: Payment[]): BridgeQuote | null | undefined;
  /** Checks a signed bridge deposit against its payments; raises when it does not match. */
  verifyBridgeTransaction(signedTx: string, fromAddress: string, payments: Payment[], fee: number): Promise<void> | void;
  /** Composes, signs on the device and verifies a spend of a device-backed wallet. */
  signWithDevice(address: string, notes: NoteRecord[], payments: Payment[]): Promise<SignedTransaction>;
}

const DEFAULT_EXTENSIONS: SendExtensions = {
  findBridgeDeposit(payments) {
    // Without the bridge module nothing can check a deposit: refuse it
    // rather than sign one unchecked.
    if (payments.some((p) => p.bridgeEvmAddress)) throw new Error('Bridge deposits are not available');
    return null;
  },
  verifyBridgeTransaction(_signedTx, _from, payments) {
    if (payments.some((p) => p.bridgeEvmAddress)) throw new Error('Bridge deposits are not available');
  },
  signWithDevice: (address, notes, payments) => signWithHardwareWallet(address, notes, payments),
};

let extensions: SendExtensions = { ...DEFAULT_EXTENSIONS };

export function setSendExtensions(ext: Partial<SendExtensions>): void {
  extensions = { ...extensions, ...ext };
}

export function resetSendExtensions(): void {
  extensions = { ...DEFAULT_EXTENSIONS };
}

// ---------------------------------------------------------------------------
// Pure helpers

const now = () => Date.now();

export function makeCacheEntry<T>(data: T, lifetime: number, at = now()): CacheEntry<T> {
  return { data, metadata: { timestamp: at, expiresAt: at + lifetime, version: CACHE_VERSION } };
}

export function isCacheValid(entry: CacheEntry<unknown> | undefined | null, at = now()): boolean {
  return !!entry && !!entry.metadata && entry.metadata.version === CACHE_VERSION && at < entry.metadata.expiresAt;
}

/** "My Wallet", or "My Wallet N" with the first free N from (number of names + 1). */
export function defaultOnboardingName(existing: Iterable<string>): string {
  const names = new Set(existing);
  if (names.size === 0) return 'My Wallet';
  let n = names.size + 1;
  while (names.has(`My Wallet ${n}`)) n += 1;
  return `My Wallet ${n}`;
}

/** "Wallet" when free, else "Wallet N" with the first free N from 2. */
export function defaultStoreName(existing: Iterable<string>): string {
  const names = new Set(existing);
  if (!names.has('Wallet')) return 'Wallet';
  let n = 2;
  while (names.has(`Wallet ${n}`)) n += 1;
  return `Wallet ${n}`;
}

export function isDeviceBacked(w: Pick<WalletRecord, 'hardware'>): boolean {
  return !!w.hardware;
}

export function walletKind(w: Pick<WalletRecord, 'watchOnly' | 'hardware'>): 'Watch only' | 'Hardware' | 'Nockchain' {
  if (w.hardware) return 'Hardware';
  if (w.watchOnly) return 'Watch only';
  return 'Nockchain';
}

function errorText(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return fallback;
}

/** The form written under "walletState": known fields only, never a phrase or key. */
export function persistedWallet(w: WalletRecord): Record<string, unknown> {
  const out: Record<string, unknown> = {
    id: w.id,
    name: w.name,
    addresses: w.addresses,
    currentAddressIndex: w.currentAddressIndex,
    balance: w.balance,
    createdAt: w.createdAt,
    lastUsed: w.lastUsed,
  };
  if (w.masterPublicKey !== undefined) out.masterPublicKey = w.masterPublicKey;
  if (w.notes !== undefined) out.notes = w.notes;
  if (w.transactions !== undefined) out.transactions = w.transactions;
  if (w.pendingTransactions !== undefined) out.pendingTransactions = w.pendingTransactions;
  if (w.cachedData !== undefined) out.cachedData = w.cachedData;
  if (w.watchOnly !== undefined) out.watchOnly = w.watchOnly;
  if (w.hardware !== undefined) out.hardware = w.hardware;
  if (w.blob !== undefined) out.blobArray = Array.from(w.blob);
  return out;
}

export function persistedState(s: Pick<WalletStateData, 'wallets' | 'activeWallet' | 'lastActivityTime'>) {
  return {
    wallets: s.wallets.map(persistedWallet),
    activeWallet: s.activeWallet ? persistedWallet(s.activeWallet) : null,
    lastActivityTime: s.lastActivityTime,
  };
}

function walletFromStored(raw: unknown): WalletRecord | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown> & { blobArray?: unknown };
  if (typeof r.id !== 'string') return null;
  const { blobArray, seedPhrase: _s, privateKey: _p, ...rest } = r;
  const w = {
    ...rest,
    name: typeof r.name === 'string' ? r.name : '',
    addresses: Array.isArray(r.addresses) ? r.addresses.filter((a): a is string => typeof a === 'string') : [],
    currentAddressIndex: Number.isSafeInteger(r.currentAddressIndex) ? (r.currentAddressIndex as number) : 0,
    balance: typeof r.balance === 'number' ? r.balance : 0,
    createdAt: typeof r.createdAt === 'number' ? r.createdAt : now(),
    lastUsed: typeof r.lastUsed === 'number' ? r.lastUsed : now(),
  } as WalletRecord;
  if (Array.isArray(blobArray)) w.blob = Uint8Array.from(blobArray as number[]);
  return w;
}

/**
 * Older data kept several addresses on one device-backed wallet: give each
 * address its own wallet, and move pending records to the wallet they were
 * sent from. Returns the list and the id each old id now maps to.
 */
export function normaliseHardwareWallets(wallets: WalletRecord[]): { wallets: WalletRecord[]; renamed: Map<string, string> } {
  const collected = new Set(wallets.filter((w) => w.hardware && w.addresses.length === 1).map((w) => w.addresses[0]));
  const renamed = new Map<string, string>();
  const out: WalletRecord[] = [];
  for (const w of wallets) {
    if (!w.hardware || w.addresses.length <= 1) {
      out.push(w);
      continue;
    }
    const distinct = [...new Set(w.addresses)];
    const hw = w.hardware;
    const keep = w.addresses[w.currentAddressIndex] ?? distinct[0];
    // Device wallets are named by their address; keeping the old id would
    // clash with the wallet split off for the first address.
    const id = w.id.startsWith('hardware-') ? `hardware-${keep}` : w.id;
    if (id !== w.id) renamed.set(w.id, id);
    out.push({ ...w, id, addresses: [keep], currentAddressIndex: 0 });
    collected.add(keep);
    distinct.forEach((address, i) => {
      if (address === keep || collected.has(address)) return;
      collected.add(address);
      out.push({
        id: `hardware-${address}`,
        name: `${w.name} · ${i + 1}`,
        addresses: [address],
        currentAddressIndex: 0,
        balance: 0,
        createdAt: w.createdAt,
        lastUsed: w.lastUsed,
        watchOnly: true,
        hardware: { ...hw },
      });
    });
  }
  // Re-home pending records of device wallets by the address they spend from.
  const buckets = new Map<string, PendingTransaction[]>();
  for (const w of out) {
    for (const p of w.pendingTransactions ?? []) {
      const target = w.hardware ? (out.find((d) => d.hardware && d.addresses[0] === p.fromAddress) ?? w) : w;
      const list = buckets.get(target.id) ?? [];
      list.push(p);
      buckets.set(target.id, list);
    }
  }
  const result = out.map((w) => {
    const received = buckets.get(w.id);
    if (!received && w.pendingTransactions === undefined) return w;
    const deduped: PendingTransaction[] = [];
    for (const p of received ?? []) {
      const at = deduped.findIndex((q) => q.txId === p.txId);
      if (at >= 0) deduped[at] = p;
      else deduped.push(p);
    }
    return { ...w, pendingTransactions: deduped };
  });
  return { wallets: result, renamed };
}

const INITIAL: () => WalletStateData = () => ({
  wallets: [],
  activeWallet: null,
  isLocked: true,
  isAuthenticated: false,
  isCreatingAdditionalWallet: false,
  lastActivityTime: now(),
  isLoading: false,
  error: null,
});

// Wallet ids with a send being prepared: one send per wallet at a time.
const preparing = new Set<string>();

// Saves are written one after another so that a later state never loses
// to an earlier write still in flight.
let saveChain: Promise<void> = Promise.resolve();

function withoutSecrets(w: WalletRecord): WalletRecord {
  if (w.seedPhrase === undefined && w.privateKey === undefined) return w;
  const { seedPhrase: _s, privateKey: _p, ...rest } = w;
  return rest;
}

export const useWalletStore = create<WalletState>()((set, get) => {
  /** Applies `fn` to the wallet with `id` in the list and the active copy. */
  const updateWallet = (id: string, fn: (w: WalletRecord) => WalletRecord) => {
    set((s) => {
      const wallets = s.wallets.map((w) => (w.id === id ? fn(w) : w));
      const activeWallet = s.activeWallet ? (wallets.find((w) => w.id === s.activeWallet!.id) ?? s.activeWallet) : null;
      return { wallets, activeWallet };
    });
  };

  const saveLater = () => {
    get()
      .saveToStorage()
      .catch((e) => console.warn('Failed to save wallet state:', e));
  };

  const findWallet = (id: string) => {
    const w = get().wallets.find((x) => x.id === id);
    if (!w) throw new Error('Wallet not found');
    return w;
  };

  /** The address balance and history are read for. */
  const queryAddress = (w: WalletRecord) => {
    const address = w.addresses[w.currentAddressIndex] ?? w.addresses[0];
    if (!address) throw new Error('Wallet has no address');
    return address;
  };

  const addWallet = (wallet: WalletRecord): WalletRecord => {
    const first = wallet.addresses[0];
    if (first) {
      const existing = get().wallets.find((w) => w.addresses[0] === first);
      if (existing) {
        set({ activeWallet: existing, isLocked: false });
        console.info('Wallet with same address already exists:', existing.name);
        return existing;
      }
    }
    set((s) => ({ wallets: [...s.wallets, wallet], activeWallet: wallet, isLocked: false }));
    return wallet;
  };

  const newSoftwareWallet = (
    name: string,
    addresses: string[],
    seedPhrase?: string[],
    privateKey?: string,
    extendedPublicKey?: string,
  ): WalletRecord => {
    const t = now();
    const w: WalletRecord = {
      id: `wallet-${t}`,
      name: name.slice(0, MAX_NAME_LENGTH),
      addresses: addresses.slice(0, MAX_ADDRESSES),
      currentAddressIndex: 0,
      balance: 0,
      createdAt: t,
      lastUsed: t,
    };
    if (seedPhrase) w.seedPhrase = seedPhrase;
    if (privateKey) w.privateKey = privateKey;
    if (extendedPublicKey) w.masterPublicKey = extendedPublicKey;
    return w;
  };

  const startFetch = () => set({ isLoading: true, error: null });
  const fetchFailed = (e: unknown, fallback: string): never => {
    const message = errorText(e, fallback);
    set({ isLoading: false, error: message });
    throw e instanceof Error ? e : new Error(message);
  };

  const updatePending = (walletId: string, txId: string, fn: (p: PendingTransaction) => PendingTransaction) =>
    updateWallet(walletId, (w) => ({
      ...w,
      pendingTransactions: (w.pendingTransactions ?? []).map((p) => (p.txId === txId ? fn(p) : p)),
    }));

  return {
    ...INITIAL(),

    createWallet(name, addresses, seedPhrase, privateKey, extendedPublicKey) {
      return addWallet(newSoftwareWallet(name, addresses, seedPhrase, privateKey, extendedPublicKey));
    },

    importWallet(seedPhrase, addresses, name = '', privateKey, extendedPublicKey) {
      const trimmed = name.trim();
      const finalName = trimmed || defaultStoreName(get().wallets.map((w) => w.name));
      return addWallet(newSoftwareWallet(finalName, addresses, seedPhrase, privateKey, extendedPublicKey));
    },

    importWatchOnlyAddress(address, name = 'Watch-Only Wallet') {
      const trimmed = name.trim();
      const finalName = trimmed || defaultStoreName(get().wallets.map((w) => w.name));
      const w = newSoftwareWallet(finalName, [address]);
      w.watchOnly = true;
      const added = addWallet(w);
      // Nothing else completes this wallet later: keep it now.
      saveLater();
      return added;
    },

    async upsertHardwareWallet(address, name, info, select = false) {
      const t = now();
      const existing = get().wallets.find((w) => w.hardware && w.addresses[0] === address);
      let result: WalletRecord;
      if (existing) {
        const wasActive = get().activeWallet?.id === existing.id;
        result = {
          ...existing,
          addresses: [address],
          currentAddressIndex: 0,
          watchOnly: true,
          hardware: { ...existing.hardware, ...info } as HardwareInfo,
          lastUsed: t,
        };
        set((s) => ({
          wallets: s.wallets.map((w) => (w.id === existing.id ? result : w)),
          activeWallet: select || wasActive ? result : s.activeWallet,
        }));
      } else {
        result = {
          id: `hardware-${address}`,
          name: name.slice(0, MAX_NAME_LENGTH),
          addresses: [address],
          currentAddressIndex: 0,
          balance: 0,
          watchOnly: true,
          hardware: { ...info },
          createdAt: t,
          lastUsed: t,
        };
        set((s) => ({ wallets: [...s.wallets, result], activeWallet: select ? result : s.activeWallet }));
      }
      await get().saveToStorage();
      return result;
    },

    selectWallet(id) {
      const t = now();
      set((s) => {
        const wallets = s.wallets.map((w) => (w.id === id ? { ...w, lastUsed: t } : w));
        return { wallets, activeWallet: wallets.find((w) => w.id === id) ?? null };
      });
      saveLater();
    },

    renameWallet(id, name, newId) {
      set((s) => {
        const wallets = s.wallets.map((w) => (w.id === id ? { ...w, name, id: newId ?? w.id } : w));
        const activeId = s.activeWallet?.id === id ? (newId ?? id) : s.activeWallet?.id;
        return { wallets, activeWallet: activeId ? (wallets.find((w) => w.id === activeId) ?? null) : null };
      });
      saveLater();
    },

    deleteWallet(id) {
      set((s) => {
        const wallets = s.wallets.filter((w) => w.id !== id);
        const activeWallet = s.activeWallet?.id === id ? (wallets[0] ?? null) : s.activeWallet;
        return { wallets, activeWallet };
      });
      saveLater();
    },

    setWallets(wallets) {
      set((s) => ({
        wallets,
        activeWallet: s.activeWallet ? (wallets.find((w) => w.id === s.activeWallet!.id) ?? wallets[0] ?? null) : null,
      }));
    },

    setCreatingAdditionalWallet(flag) {
      set({ isCreatingAdditionalWallet: flag });
    },

    forgetWalletSecrets(id) {
      updateWallet(id, withoutSecrets);
    },

    unlock() {
      set({ isLocked: false, isAuthenticated: true, lastActivityTime: now() });
      return true;
    },

    lock() {
      // A locked wallet keeps no phrase or key in memory either.
      set((s) => {
        const wallets = s.wallets.map(withoutSecrets);
        const activeWallet = s.activeWallet ? (wallets.find((w) => w.id === s.activeWallet!.id) ?? null) : null;
        return { isLocked: true, isAuthenticated: false, wallets, activeWallet };
      });
    },

    updateLastActivity() {
      set({ lastActivityTime: now() });
    },

    checkAutoLock(minutes) {
      if (!minutes || minutes <= 0) return false;
      const s = get();
      if (s.isLocked) return false;
      if (now() - s.lastActivityTime > minutes * 60_000) {
        get().lock();
        console.info('Auto-locking wallet due to inactivity');
        return true;
      }
      return false;
    },

    async fetchBalance(id, force = false) {
      const w = findWallet(id);
      if (!force && isCacheValid(w.cachedData?.balance)) return w.cachedData!.balance!.data;
      startFetch();
      let balance: number;
      try {
        balance = await getRPCClient().getBalance(queryAddress(w));
      } catch (e) {
        return fetchFailed(e, 'Failed to fetch balance');
      }
      updateWallet(id, (x) => ({
        ...x,
        balance,
        cachedData: { ...x.cachedData, balance: makeCacheEntry(balance, CACHE_LIFETIMES.BALANCE) },
      }));
      set({ isLoading: false });
      saveLater();
      return balance;
    },

    async fetchNotes(id, force = false) {
      const w = findWallet(id);
      if (!force && isCacheValid(w.cachedData?.notes)) return w.cachedData!.notes!.data;
      startFetch();
      const notes: NoteRecord[] = [];
      try {
        const rpc = getRPCClientV1();
        for (const address of w.addresses) notes.push(...((await rpc.getNotesByAddress(address)) ?? []));
      } catch (e) {
        return fetchFailed(e, 'Failed to fetch notes');
      }
      updateWallet(id, (x) => ({
        ...x,
        notes,
        cachedData: { ...x.cachedData, notes: makeCacheEntry(notes, CACHE_LIFETIMES.NOTES) },
      }));
      set({ isLoading: false });
      saveLater();
      return notes;
    },

    async fetchTransactions(id, force = false) {
      const w = findWallet(id);
      const cached = w.cachedData?.transactions;
      const hasSelfWithAmount = (cached?.data ?? []).some(
        (e) => e.type === 'self' && typeof e.amount === 'number' && e.amount > 0,
      );
      if (!force && isCacheValid(cached) && !hasSelfWithAmount) return cached!.data;
      startFetch();
      let history: HistoryEntry[];
      try {
        history = (await getRPCClient().getTransactions(queryAddress(w))) ?? [];
      } catch (e) {
        return fetchFailed(e, 'Failed to fetch transactions');
      }
      updateWallet(id, (x) => {
        const next: WalletRecord = {
          ...x,
          transactions: history,
          cachedData: { ...x.cachedData, transactions: makeCacheEntry(history, CACHE_LIFETIMES.TRANSACTIONS) },
        };
        if (x.pendingTransactions) next.pendingTransactions = withoutConfirmed(x.pendingTransactions, history);
        return next;
      });
      set({ isLoading: false });
      saveLater();
      return history;
    },

    async sendTransaction(payments, prepared = null, options = {}) {
      const s = get();
      if (s.isLocked) throw new Error('Wallet is locked');
      const wallet = s.activeWallet;
      if (!wallet) throw new Error('No active wallet selected');
      const fromAddress = wallet.addresses[0];
      if (!fromAddress) throw new Error('Wallet has no address');
      const device = isDeviceBacked(wallet);
      if (wallet.watchOnly && !device) throw new Error('This wallet is watch-only and cannot sign transactions.');
      if (preparing.has(wallet.id)) throw new Error('A transaction is already being prepared for this wallet');
      if (payments.some((p) => typeof p.amount !== 'number' || !Number.isSafeInteger(p.amount) || p.amount <= 0)) {
        throw new Error('Invalid payment amount');
      }
      if (payments.length === 0) throw new Error('A recipient is required');
      const bridge = extensions.findBridgeDeposit(payments) ?? undefined;
      if (bridge && options.privateOutputs) throw new Error('Bridge deposits require public outputs');

      const walletId = wallet.id;
      preparing.add(walletId);
      try {
        // Read the wallet again: its notes and pending records may have changed.
        const current = get().wallets.find((w) => w.id === walletId) ?? wallet;
        const reserved = reservedNoteKeys(current.pendingTransactions ?? []);
        const available = (current.notes ?? []).filter((n) => {
          const key = noteKey(n);
          return !key || !reserved.has(key);
        });
        const availableKeys = new Set(available.map((n) => noteKey(n)).filter((k): k is string => !!k));
        const noNotes = 'No notes available for transaction (all notes are reserved by pending transactions)';

        let signed: Partial<SignedTransaction> & { success?: boolean; error?: string };
        if (device) {
          if (options.privateOutputs) throw new Error('Hardware wallets do not support private outputs yet.');
          if (available.length === 0) throw new Error(noNotes);
          signed = { success: true, ...(await extensions.signWithDevice(fromAddress, available, payments)) };
        } else if (prepared) {
          if (!prepared.inputNotes?.length || prepared.inputNotes.some((k) => !availableKeys.has(k))) {
            throw new Error('Transaction inputs changed; refresh the fee preview');
          }
          signed = { success: true, ...prepared };
        } else {
          if (available.length === 0) throw new Error(noNotes);
          const recipients = payments.map((p) => ({
            address: p.address,
            gift: p.amount,
            ...(p.bridgeEvmAddress ? { bridgeEvmAddress: p.bridgeEvmAddress } : {}),
          }));
          signed = await createSignedTransaction(getVaultNickname(current), available, recipients, {
            privateOutputs: options.privateOutputs === true,
          });
        }
        if (!signed.success || !signed.signedTx) throw new Error(signed.error || 'Failed to sign transaction');
        if (!signed.txId || !signed.inputNotes?.length) throw new Error('Signed transaction metadata is incomplete');
        const fee = signed.feePaid ?? 0;
        if (options.expectedNetworkFee !== undefined && options.expectedNetworkFee !== fee) {
          throw new Error('Network fee changed; review the bridge again');
        }
        await extensions.verifyBridgeTransaction(signed.signedTx, fromAddress, payments, fee);

        const record: PendingTransaction = {
          ...(bridge ? { bridge } : {}),
          txId: signed.txId,
          recipients: payments.map((p) => ({ ...p })),
          totalAmount: payments.reduce((sum, p) => sum + p.amount, 0),
          fee,
          timestamp: now(),
          fromAddress,
          signedTx: signed.signedTx,
          inputNotes: [...signed.inputNotes],
          submitAttempts: 0,
          lastSubmitError: null,
          submissionStatus: 'unknown',
        };
        updateWallet(walletId, (w) => ({ ...w, pendingTransactions: [...(w.pendingTransactions ?? []), record] }));
        await get().saveToStorage();

        await get().resubmitPendingTransaction(walletId, record.txId);

        try {
          await get().fetchNotes(walletId, true);
          await get().fetchBalance(walletId, true);
        } catch (e) {
          console.warn('Failed to refresh notes after send:', e);
        }
        return { signedTx: record.signedTx, feePaid: fee, txId: record.txId };
      } finally {
        preparing.delete(walletId);
      }
    },

    async resubmitPendingTransaction(walletId, txId) {
      const wallet = get().wallets.find((w) => w.id === walletId);
      if (!wallet) throw new Error('Wallet not found');
      const record = (wallet.pendingTransactions ?? []).find((p) => p.txId === txId);
      if (!record) throw new Error('Pending transaction not found');
      if (!record.signedTx) throw new Error('Pending transaction is missing signed payload');
      await extensions.verifyBridgeTransaction(record.signedTx, record.fromAddress, record.recipients, record.fee);

      let status = 'unknown';
      let lastSubmitError: string | null = null;
      let failure: Error | null = null;
      try {
        const returned = await submitSignedTransaction(record.signedTx);
        if (returned !== record.txId) throw new Error('Submission returned a different transaction ID');
        status = 'acknowledged';
      } catch (e) {
        failure = e instanceof Error ? e : new Error(errorText(e, 'Failed to submit transaction'));
        lastSubmitError = failure.message;
      }
      try {
        const tracked = await getRPCClientV1().getTransactionSubmission(txId);
        if (tracked && tracked.tracked && !tracked.checkFailed && typeof tracked.status === 'string') status = tracked.status;
      } catch {
        // The service's tracker is optional; the submission outcome stands.
      }
      const t = now();
      updatePending(walletId, txId, (p) => ({
        ...p,
        submitAttempts: (p.submitAttempts ?? 0) + 1,
        lastSubmittedAt: t,
        submissionStatus: status,
        lastSubmitError,
      }));
      await get().saveToStorage();
      if (failure) throw failure;
    },

    async refreshSubmissionStatus(walletId) {
      const wallet = get().wallets.find((w) => w.id === walletId);
      if (!wallet) throw new Error('Wallet not found');
      const rpc = getRPCClientV1();
      for (const p of wallet.pendingTransactions ?? []) {
        const [status, mempool] = await Promise.allSettled([
          rpc.getTransactionSubmission(p.txId),
          rpc.isTransactionInMempool(p.txId),
        ]);
        const t = now();
        updatePending(walletId, p.txId, (rec) => {
          const next: PendingTransaction = { ...rec, mempoolCheckedAt: t };
          delete next.mempoolPresent;
          if (mempool.status === 'fulfilled') next.mempoolPresent = mempool.value === true;
          if (status.status === 'fulfilled' && status.value && typeof status.value.status === 'string') {
            next.submissionStatus = status.value.status;
            if (status.value.status === 'acknowledged' || status.value.status === 'accepted') next.lastSubmitError = null;
          }
          return next;
        });
      }
      await get().saveToStorage();
    },

    removePendingTransactions(walletId, txIds) {
      const drop = new Set(txIds);
      updateWallet(walletId, (w) => ({
        ...w,
        pendingTransactions: (w.pendingTransactions ?? []).filter((p) => !drop.has(p.txId)),
      }));
      saveLater();
    },

    deletePendingTransaction(walletId, txId) {
      get().removePendingTransactions(walletId, [txId]);
    },

    async mergeVaultWallets(vaultWallets) {
      const store = get().wallets;
      const results = vaultWallets.map((v) => {
        // A watch-only or device wallet that merely shares a name is a
        // different wallet; only its id or its address makes it this one.
        const match = store.find(
          (w) =>
            w.id === v.id ||
            (!w.watchOnly && !w.hardware && w.name === v.name) ||
            (!!w.addresses[0] && !!v.addresses[0] && w.addresses[0] === v.addresses[0]),
        );
        if (!match) return v;
        const { watchOnly: _w, hardware: _h, ...kept } = withoutSecrets(match);
        // The vault holds this wallet's key: it signs like any vault wallet.
        return {
          ...kept,
          id: v.id,
          name: v.name,
          addresses: v.addresses,
          masterPublicKey: v.masterPublicKey,
          balance: match.balance ?? 0,
        };
      });
      const resultIds = new Set(results.map((w) => w.id));
      const resultAddresses = new Set(results.flatMap((w) => w.addresses));
      const kept = store.filter(
        (w) => (w.watchOnly || w.hardware) && !resultIds.has(w.id) && !w.addresses.some((a) => resultAddresses.has(a)),
      );
      const list = [...results, ...kept];
      get().setWallets(list);
      const active = get().activeWallet;
      if ((!active || !list.some((w) => w.id === active.id)) && list.length > 0) {
        set({ activeWallet: list[0] });
      }
      get().unlock();
      await get().saveToStorage();
      for (const w of get().wallets) {
        if (w.addresses.length === 0) continue;
        get()
          .fetchBalance(w.id)
          .catch((e) => console.warn(`Failed to fetch balance for wallet ${w.name}:`, e));
      }
    },

    async loadFromStorage() {
      const stored = (await desktopStorage.get([WALLET_STATE_KEY]))[WALLET_STATE_KEY] as
        | { wallets?: unknown; activeWallet?: unknown; lastActivityTime?: unknown }
        | undefined
        | null;
      if (!stored || typeof stored !== 'object') return;
      const raw = Array.isArray(stored.wallets) ? stored.wallets.map(walletFromStored).filter((w): w is WalletRecord => !!w) : [];
      const { wallets, renamed } = normaliseHardwareWallets(raw);
      const storedActive = walletFromStored(stored.activeWallet);
      const activeId = storedActive ? (renamed.get(storedActive.id) ?? storedActive.id) : null;
      set({
        wallets,
        activeWallet: activeId ? (wallets.find((w) => w.id === activeId) ?? null) : null,
        lastActivityTime: typeof stored.lastActivityTime === 'number' ? stored.lastActivityTime : now(),
        isLocked: true,
        isAuthenticated: false,
      });
    },

    saveToStorage() {
      const write = saveChain.then(() => desktopStorage.set({ [WALLET_STATE_KEY]: persistedState(get()) }));
      saveChain = write.catch(() => undefined);
      return write;
    },

    async clearAllData() {
      const wiped = await vault.wipeVault();
      if (!wiped.success) throw new Error(wiped.error);
      await desktopStorage.remove([WALLET_STATE_KEY]);
      localClear();
      stopPendingPoller();
      get().reset();
      if (typeof location !== 'undefined' && typeof location.reload === 'function') location.reload();
    },

    reset() {
      preparing.clear();
      set(INITIAL());
    },
  };
});

/** The wallet store, for code outside React. */
export const walletStore = {
  get state(): WalletState {
    return useWalletStore.getState();
  },
  subscribe: useWalletStore.subscribe,
};

/** Hook: the selected wallet only. */
export const useActiveWallet = () => useWalletStore((s) => s.activeWallet);

// The service sign-in asks who is signed in through this source.
export function registerAuthSessionSource(): void {
  setAuthSessionSource(() => {
    const s = useWalletStore.getState();
    const signer = serviceSigner(s);
    return {
      locked: s.isLocked,
      address: signer?.addresses[0] ?? null,
      nickname: signer ? getVaultNickname(signer) : null,
    };
  });
}

/**
 * The wallet that signs in to the explorer service. Only vault wallets can
 * sign; a watch-only or device-held active wallet reads through the sign-in
 * of the first vault wallet (the API key is the user's, any address can be
 * read with it).
 */
export function serviceSigner(s: Pick<WalletState, 'activeWallet' | 'wallets'>): WalletRecord | null {
  const canSign = (w: WalletRecord) => !w.watchOnly && !w.hardware && w.addresses.length > 0;
  const active = s.activeWallet;
  if (!active) return null;
  if (canSign(active)) return active;
  return s.wallets.find(canSign) ?? null;
}
registerAuthSessionSource();

// A lock or a change of the signed-in wallet ends the service session at once:
// requests in flight are cancelled and the cached API key is dropped.
let signedInAs: string | null = null;
useWalletStore.subscribe((s) => {
  const who = s.isLocked ? null : (serviceSigner(s)?.addresses[0] ?? null);
  if (who === signedInAs) return;
  const ended = signedInAs !== null;
  signedInAs = who;
  if (ended) clearRpcAuth();
});

// ---------------------------------------------------------------------------
// Pending-transaction poller: one round at a time, every 10 seconds while a
// screen that shows pending transactions is open.

let pollTimer: ReturnType<typeof setInterval> | null = null;
let roundRunning = false;

/** One round; false when skipped because another is still running. */
export async function pollPendingRound(): Promise<boolean> {
  if (roundRunning) return false;
  roundRunning = true;
  try {
    const wallet = useWalletStore.getState().activeWallet;
    if (!wallet || !(wallet.pendingTransactions ?? []).length) return true;
    const store = useWalletStore.getState();
    await store.refreshSubmissionStatus(wallet.id);
    const pending = useWalletStore.getState().wallets.find((w) => w.id === wallet.id)?.pendingTransactions ?? [];
    const confirmed: string[] = [];
    for (const p of pending) {
      try {
        const tx = await getRPCClient().getTransaction(p.txId);
        const height = Number(tx?.blockHeight);
        if (Number.isFinite(height) && height > 0) confirmed.push(p.txId);
      } catch {
        // Not known yet.
      }
    }
    if (confirmed.length) {
      // History first: a screen showing the transaction then finds it
      // confirmed, with its block, the moment its pending record goes.
      try {
        await store.fetchTransactions(wallet.id, true);
      } catch {
        // The record goes all the same; the next load fetches the history.
      }
      store.removePendingTransactions(wallet.id, confirmed);
      await store.fetchBalance(wallet.id, true);
      await store.fetchNotes(wallet.id, true);
    }
  } catch {
    // A failed round is retried by the next one.
  } finally {
    roundRunning = false;
  }
  return true;
}

export function startPendingPoller(): void {
  if (pollTimer) return;
  pollTimer = setInterval(() => void pollPendingRound(), PENDING_POLL_INTERVAL);
  void pollPendingRound();
}

export function stopPendingPoller(): void {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
}

export function isPendingPollerRunning(): boolean {
  return pollTimer !== null;
}
