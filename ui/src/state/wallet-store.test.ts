import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  const storage = new Map<string, unknown>();
  return {
    storage,
    desktopStorage: {
      get: vi.fn(async (keys: string[]) => Object.fromEntries(keys.filter((k) => storage.has(k)).map((k) => [k, storage.get(k)]))),
      set: vi.fn(async (items: Record<string, unknown>) => {
        for (const [k, v] of Object.entries(items)) storage.set(k, JSON.parse(JSON.stringify(v)));
      }),
      remove: vi.fn(async (keys: string[]) => keys.forEach((k) => storage.delete(k))),
    },
    rpc: {
      getBalance: vi.fn(),
      getNotesByAddress: vi.fn(),
      getTransactions: vi.fn(),
      getTransaction: vi.fn(),
      getTipHeight: vi.fn(async () => 100),
      getTransactionSubmission: vi.fn(),
      isTransactionInMempool: vi.fn(),
    },
    vault: { createAndSignTxWithOptions: vi.fn(), wipeVault: vi.fn() },
    submit: vi.fn(),
    authSource: { current: undefined as undefined | (() => unknown) },
    clearRpcAuth: vi.fn(),
  };
});

vi.mock('../platform/desktop-storage', () => ({ desktopStorage: fake.desktopStorage }));
vi.mock('../platform/vault/results', () => fake.vault);
vi.mock('../network/rpc', () => ({ getRPCClient: () => fake.rpc, getRPCClientV1: () => fake.rpc }));
vi.mock('../network/submit', () => ({ submitSignedTransaction: fake.submit }));
vi.mock('../network/auth', () => ({
  setAuthSessionSource: (f: () => unknown) => (fake.authSource.current = f),
  clearRpcAuth: fake.clearRpcAuth,
}));

import {
  CACHE_VERSION,
  isCacheValid,
  makeCacheEntry,
  normaliseHardwareWallets,
  pollPendingRound,
  resetSendExtensions,
  setSendExtensions,
  startPendingPoller,
  stopPendingPoller,
  useWalletStore,
  type PendingTransaction,
  type WalletRecord,
} from './wallet-store';

const store = () => useWalletStore.getState();
const T0 = 1_700_000_000_000;

function note(first: string, last: string, assets = 1000) {
  return { version: 1, originPage: 5, firstName: first, lastName: last, noteData: {}, assets };
}

function pending(txId: string, inputNotes: string[], extra: Partial<PendingTransaction> = {}): PendingTransaction {
  return {
    txId,
    recipients: [{ address: 'to', amount: 10 }],
    totalAmount: 10,
    fee: 1,
    timestamp: T0,
    fromAddress: 'addrA',
    signedTx: `signed-${txId}`,
    inputNotes,
    submitAttempts: 1,
    lastSubmitError: null,
    submissionStatus: 'acknowledged',
    ...extra,
  };
}

function wallet(extra: Partial<WalletRecord> = {}): WalletRecord {
  return {
    id: 'vault-main',
    name: 'main',
    addresses: ['addrA'],
    currentAddressIndex: 0,
    balance: 5000,
    createdAt: T0,
    lastUsed: T0,
    ...extra,
  };
}

/** One unlocked software wallet, selected. */
function seed(extra: Partial<WalletRecord> = {}) {
  const w = wallet(extra);
  useWalletStore.setState({ wallets: [w], activeWallet: w, isLocked: false, isAuthenticated: true });
  return w;
}

function signedBy(txId: string, inputNotes: string[], feePaid = 7) {
  return { success: true, data: { base64Tx: `b64-${txId}`, feePaid, txId, inputNotes } };
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  fake.storage.clear();
  vi.clearAllMocks();
  fake.rpc.getTipHeight.mockResolvedValue(100);
  fake.rpc.getTransactionSubmission.mockResolvedValue({ tracked: false });
  fake.rpc.getNotesByAddress.mockResolvedValue([]);
  fake.rpc.getBalance.mockResolvedValue(5000);
  fake.submit.mockImplementation(async (b64: string) => b64.replace(/^b64-/, ''));
  store().reset();
  resetSendExtensions();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  stopPendingPoller();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('cache', () => {
  it.each([
    ['fresh, current version', makeCacheEntry(1, 30_000, T0), T0 + 29_999, true],
    ['at expiry', makeCacheEntry(1, 30_000, T0), T0 + 30_000, false],
    ['older version', { data: 1, metadata: { timestamp: T0, expiresAt: T0 + 30_000, version: 3 } }, T0 + 1, false],
    ['no metadata', { data: 1 } as never, T0, false],
    ['absent', undefined, T0, false],
  ])('%s', (_name, entry, at, valid) => {
    expect(isCacheValid(entry, at)).toBe(valid);
  });

  it('an unforced balance fetch within 30 s returns the cached value without a request', async () => {
    seed();
    await expect(store().fetchBalance('vault-main')).resolves.toBe(5000);
    fake.rpc.getBalance.mockResolvedValue(6000);
    vi.setSystemTime(T0 + 29_000);
    await expect(store().fetchBalance('vault-main')).resolves.toBe(5000);
    expect(fake.rpc.getBalance).toHaveBeenCalledTimes(1);
    vi.setSystemTime(T0 + 30_001);
    await expect(store().fetchBalance('vault-main')).resolves.toBe(6000);
    await expect(store().fetchBalance('vault-main', true)).resolves.toBe(6000);
    expect(fake.rpc.getBalance).toHaveBeenCalledTimes(3);
    expect(store().activeWallet?.balance).toBe(6000);
    expect(store().activeWallet?.cachedData?.balance?.metadata).toEqual({
      timestamp: T0 + 30_001,
      expiresAt: T0 + 60_001,
      version: CACHE_VERSION,
    });
  });

  it('a cache entry of version 3 is ignored', async () => {
    seed({ cachedData: { balance: { data: 1, metadata: { timestamp: T0, expiresAt: T0 + 30_000, version: 3 } } } });
    await expect(store().fetchBalance('vault-main')).resolves.toBe(5000);
    expect(fake.rpc.getBalance).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['notes', 'fetchNotes', 'getNotesByAddress', [note('a', 'b')], 60_000],
    ['transactions', 'fetchTransactions', 'getTransactions', [{ txId: 't', type: 'received', amount: 3 }], 300_000],
  ] as const)('%s live for their own lifetime', async (_name, op, rpcName, value, lifetime) => {
    seed();
    fake.rpc[rpcName].mockResolvedValue(value);
    await store()[op]('vault-main');
    vi.setSystemTime(T0 + lifetime - 1);
    await store()[op]('vault-main');
    expect(fake.rpc[rpcName]).toHaveBeenCalledTimes(1);
    vi.setSystemTime(T0 + lifetime);
    await store()[op]('vault-main');
    expect(fake.rpc[rpcName]).toHaveBeenCalledTimes(2);
  });

  it('a cached history with a positive "self" entry is always fetched again', async () => {
    seed();
    fake.rpc.getTransactions.mockResolvedValue([{ txId: 't', type: 'self', amount: 4 }]);
    await store().fetchTransactions('vault-main');
    await store().fetchTransactions('vault-main');
    expect(fake.rpc.getTransactions).toHaveBeenCalledTimes(2);
  });

  it('notes of every address are fetched in address order', async () => {
    seed({ addresses: ['addrA', 'addrB'] });
    fake.rpc.getNotesByAddress.mockImplementation(async (a: string) => [note(a, '1')]);
    const notes = await store().fetchNotes('vault-main');
    expect(notes.map((n) => n.firstName)).toEqual(['addrA', 'addrB']);
  });

  it('a failed fetch sets the error, keeps the cache, and is passed on', async () => {
    seed({ balance: 9, cachedData: { balance: makeCacheEntry(9, 30_000, T0 - 60_000) } });
    fake.rpc.getBalance.mockRejectedValue(new Error('HTTP 500: down'));
    await expect(store().fetchBalance('vault-main')).rejects.toThrow('HTTP 500: down');
    expect(store()).toMatchObject({ error: 'HTTP 500: down', isLoading: false });
    expect(store().activeWallet?.balance).toBe(9);
    await expect(store().fetchBalance('nope')).rejects.toThrow('Wallet not found');
  });

  it('a history fetch drops pending records it shows confirmed', async () => {
    seed({ pendingTransactions: [pending('t1', ['a/1']), pending('t2', ['a/2']), pending('t3', ['a/3'])] });
    fake.rpc.getTransactions.mockResolvedValue([
      { txId: 't1', status: 'confirmed' },
      { txId: 't2', status: 'pending', blockHeight: 5 },
      { txId: 't3', status: 'pending', blockHeight: 0 },
    ]);
    await store().fetchTransactions('vault-main', true);
    expect(store().activeWallet?.pendingTransactions?.map((p) => p.txId)).toEqual(['t3']);
    expect(store().wallets[0].pendingTransactions?.map((p) => p.txId)).toEqual(['t3']);
  });
});

describe('persistence', () => {
  const PHRASE = ['abandon', 'ability', 'zebra'];
  const KEY = 'zprvSECRETKEY';

  it('no phrase or key ever reaches "walletState", also for the active wallet', async () => {
    store().createWallet('first', ['addr1'], PHRASE, KEY, 'zpub1');
    store().importWallet(['word'], ['addr2'], 'second', 'zprvOTHER');
    store().createWallet('placeholder', [], PHRASE, KEY);
    await store().saveToStorage();
    const stored = fake.storage.get('walletState') as Record<string, unknown>;
    expect(Object.keys(stored).sort()).toEqual(['activeWallet', 'lastActivityTime', 'wallets']);
    const text = JSON.stringify(stored);
    for (const secret of [...PHRASE, KEY, 'zprvOTHER', 'seedPhrase', 'privateKey']) expect(text).not.toContain(secret);
    expect((stored.activeWallet as WalletRecord).name).toBe('placeholder');
    // In memory the onboarding copy still has them until the vault takes over.
    expect(store().activeWallet?.seedPhrase).toEqual(PHRASE);
  });

  it('locking drops phrases and keys from memory too', () => {
    store().createWallet('first', ['addr1'], PHRASE, KEY);
    store().lock();
    expect(store().wallets[0].seedPhrase).toBeUndefined();
    expect(store().activeWallet?.privateKey).toBeUndefined();
  });

  it('a blob goes out as blobArray and comes back as bytes; the store loads locked', async () => {
    seed({ blob: Uint8Array.from([0, 7, 255]) });
    store().unlock();
    await store().saveToStorage();
    expect((fake.storage.get('walletState') as { wallets: Record<string, unknown>[] }).wallets[0].blobArray).toEqual([0, 7, 255]);
    store().reset();
    await store().loadFromStorage();
    expect(store().wallets[0].blob).toEqual(Uint8Array.from([0, 7, 255]));
    expect(store().activeWallet?.id).toBe('vault-main');
    expect(store()).toMatchObject({ isLocked: true, isAuthenticated: false });
  });

  it('a stored phrase or key from older data is not read back', async () => {
    fake.storage.set('walletState', {
      wallets: [{ ...wallet(), seedPhrase: PHRASE, privateKey: KEY }],
      activeWallet: { ...wallet(), seedPhrase: PHRASE },
      lastActivityTime: 5,
    });
    await store().loadFromStorage();
    expect(JSON.stringify(store().wallets)).not.toContain('abandon');
    expect(store().lastActivityTime).toBe(5);
  });

  it('saves are written in order: the last state wins', async () => {
    let release!: () => void;
    fake.desktopStorage.set.mockImplementationOnce(
      (items: Record<string, unknown>) =>
        new Promise<void>((r) => {
          release = () => {
            fake.storage.set('walletState', JSON.parse(JSON.stringify(items.walletState)));
            r();
          };
        }),
    );
    seed();
    const first = store().saveToStorage();
    store().renameWallet('vault-main', 'renamed');
    const second = store().saveToStorage();
    await Promise.resolve();
    release();
    await Promise.all([first, second]);
    expect((fake.storage.get('walletState') as { wallets: WalletRecord[] }).wallets[0].name).toBe('renamed');
  });

  it('device wallets with several addresses load as one wallet per address, pending records re-homed', () => {
    const hw = { product: 'Pellacor', transport: 'hid' as const };
    const { wallets, renamed } = normaliseHardwareWallets([
      wallet({
        id: 'hardware-A',
        name: 'W',
        addresses: ['A', 'B', 'C'],
        currentAddressIndex: 1,
        watchOnly: true,
        hardware: hw,
        pendingTransactions: [
          pending('p1', [], { fromAddress: 'A' }),
          pending('p2', [], { fromAddress: 'B' }),
          pending('p1', [], { fromAddress: 'A', fee: 99 }),
        ],
      }),
      wallet({ id: 'vault-x', name: 'x', addresses: ['X'] }),
    ]);
    expect(wallets.map((w) => [w.id, w.name, w.addresses])).toEqual([
      ['hardware-B', 'W', ['B']],
      ['hardware-A', 'W · 1', ['A']],
      ['hardware-C', 'W · 3', ['C']],
      ['vault-x', 'x', ['X']],
    ]);
    expect(renamed.get('hardware-A')).toBe('hardware-B');
    expect(wallets[0].pendingTransactions?.map((p) => p.txId)).toEqual(['p2']);
    expect(wallets[1].pendingTransactions?.map((p) => [p.txId, p.fee])).toEqual([['p1', 99]]);
    expect(wallets[2].pendingTransactions).toBeUndefined();
    expect(wallets[3].pendingTransactions).toBeUndefined();
  });
});

describe('wallet list', () => {
  it('the same first address adds nothing and selects the existing wallet', () => {
    const a = store().createWallet('a', ['addr1']);
    store().createWallet('b', ['addr2']);
    const again = store().importWatchOnlyAddress('addr1', 'c');
    expect(again.id).toBe(a.id);
    expect(store().wallets).toHaveLength(2);
    expect(store().activeWallet?.id).toBe(a.id);
  });

  it('a watch-only wallet is written at once; the default name is "Watch-Only Wallet"', async () => {
    const w = store().importWatchOnlyAddress('W1');
    expect(w).toMatchObject({ name: 'Watch-Only Wallet', watchOnly: true, addresses: ['W1'] });
    expect(store().isLocked).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect((fake.storage.get('walletState') as { wallets: WalletRecord[] }).wallets.map((x) => x.addresses)).toEqual([['W1']]);
  });

  it('placeholders without an address coexist; names and addresses are cut', () => {
    vi.setSystemTime(T0 + 1);
    store().createWallet('x'.repeat(25), []);
    vi.setSystemTime(T0 + 2);
    store().createWallet('second', Array.from({ length: 300 }, (_, i) => `a${i}`));
    expect(store().wallets).toHaveLength(2);
    expect(store().wallets[0].name).toBe('x'.repeat(20));
    expect(store().wallets[1].addresses).toHaveLength(256);
  });

  it.each([
    [[], 'Wallet'],
    [['Wallet'], 'Wallet 2'],
    [['Wallet', 'Wallet 2', 'Wallet 3'], 'Wallet 4'],
  ])('a blank import name among %o becomes %s', (names, expected) => {
    names.forEach((n, i) => store().createWallet(n, [`n${i}`]));
    expect(store().importWallet(undefined, ['new'], '   ').name).toBe(expected);
  });

  it('upsertHardwareWallet updates an existing device wallet in place and saves', async () => {
    await store().upsertHardwareWallet('H1', 'Device', { product: 'P1', transport: 'hid' });
    expect(store().activeWallet).toBeNull();
    await store().upsertHardwareWallet('H1', 'Other name', { product: 'P2', transport: 'hid' }, true);
    expect(store().wallets).toHaveLength(1);
    expect(store().activeWallet).toMatchObject({ id: 'hardware-H1', name: 'Device', hardware: { product: 'P2' }, watchOnly: true });
    expect((fake.storage.get('walletState') as { wallets: unknown[] }).wallets).toHaveLength(1);
  });

  it('mergeVaultWallets keeps caches of known wallets, keeps address-only wallets and drops vanished software wallets', async () => {
    const known = wallet({ id: 'wallet-1', name: 'main', balance: 77, pendingTransactions: [pending('p', [])] });
    const gone = wallet({ id: 'vault-gone', name: 'gone', addresses: ['G'] });
    const watch = wallet({ id: 'wallet-w', name: 'watch', addresses: ['W'], watchOnly: true });
    useWalletStore.setState({ wallets: [known, gone, watch], activeWallet: gone });
    fake.rpc.getBalance.mockReturnValue(new Promise(() => {}));
    await store().mergeVaultWallets([
      { ...wallet({ id: 'vault-main', name: 'main', addresses: ['addrA'], masterPublicKey: 'zpub' }), balance: 0 },
      wallet({ id: 'vault-new', name: 'new', addresses: ['N'] }),
    ]);
    expect(store().wallets.map((w) => w.id)).toEqual(['vault-main', 'vault-new', 'wallet-w']);
    expect(store().wallets[0]).toMatchObject({ balance: 77, masterPublicKey: 'zpub' });
    expect(store().wallets[0].pendingTransactions).toHaveLength(1);
    expect(store().activeWallet?.id).toBe('vault-main');
    expect(store().isLocked).toBe(false);
    expect(fake.storage.has('walletState')).toBe(true);
    expect(fake.rpc.getBalance.mock.calls.map((c) => c[0])).toEqual(['addrA', 'N', 'W']);
  });

  it('a watch-only wallet sharing only a name with a vault wallet stays apart; one sharing the address becomes it', async () => {
    const namesake = wallet({ id: 'wallet-w', name: 'main', addresses: ['W'], watchOnly: true });
    const sameAddress = wallet({ id: 'wallet-s', name: 'watched', addresses: ['S'], watchOnly: true, balance: 3 });
    useWalletStore.setState({ wallets: [namesake, sameAddress], activeWallet: namesake });
    fake.rpc.getBalance.mockReturnValue(new Promise(() => {}));
    await store().mergeVaultWallets([
      wallet({ id: 'vault-main', name: 'main', addresses: ['A'] }),
      wallet({ id: 'vault-spend', name: 'spend', addresses: ['S'] }),
    ]);
    expect(store().wallets.map((w) => [w.id, w.addresses[0], !!w.watchOnly])).toEqual([
      ['vault-main', 'A', false],
      ['vault-spend', 'S', false],
      ['wallet-w', 'W', true],
    ]);
    expect(store().wallets[1].balance).toBe(3);
    expect(store().activeWallet?.id).toBe('wallet-w');
  });

  it('the sign-in sees the lock flag and the active wallet', () => {
    seed();
    expect(fake.authSource.current?.()).toEqual({ locked: false, address: 'addrA', nickname: 'main' });
  });

  it.each([
    ['a vault wallet signs in as itself', 'vault-spend', { address: 'addrS', nickname: 'spend' }],
    ['a watch-only wallet reads through the first vault wallet', 'wallet-w', { address: 'addrA', nickname: 'main' }],
    ['a device wallet reads through the first vault wallet', 'hardware-H', { address: 'addrA', nickname: 'main' }],
  ])('the sign-in: %s', (_name, activeId, expected) => {
    const all = [
      wallet({ id: 'wallet-w', name: 'watched', addresses: ['W'], watchOnly: true }),
      wallet(),
      wallet({ id: 'vault-spend', name: 'spend', addresses: ['addrS'] }),
      wallet({ id: 'hardware-H', name: 'device', addresses: ['H'], watchOnly: true, hardware: { product: 'P', transport: 'hid' } }),
    ];
    useWalletStore.setState({ wallets: all, activeWallet: all.find((w) => w.id === activeId)!, isLocked: false });
    expect(fake.authSource.current?.()).toEqual({ locked: false, ...expected });
  });

  it('without a vault wallet a watch-only wallet has no one to sign in with', () => {
    seed({ id: 'wallet-w', watchOnly: true });
    expect(fake.authSource.current?.()).toEqual({ locked: false, address: null, nickname: null });
  });
});

describe('sending', () => {
  const pay = [{ address: 'dest', amount: 100 }];

  it.each([
    ['locked', () => seed() && useWalletStore.setState({ isLocked: true }), pay, 'Wallet is locked'],
    ['no active wallet', () => useWalletStore.setState({ isLocked: false }), pay, 'No active wallet selected'],
    ['no address', () => seed({ addresses: [] }), pay, 'Wallet has no address'],
    ['watch-only', () => seed({ watchOnly: true }), pay, 'This wallet is watch-only and cannot sign transactions.'],
    ['zero amount', () => seed(), [{ address: 'd', amount: 0 }], 'Invalid payment amount'],
    ['fractional amount', () => seed(), [{ address: 'd', amount: 1.5 }], 'Invalid payment amount'],
    ['unsafe amount', () => seed(), [{ address: 'd', amount: 2 ** 53 }], 'Invalid payment amount'],
    ['no payments', () => seed(), [], 'A recipient is required'],
    ['bridge without the bridge module', () => seed(), [{ address: 'd', amount: 5, bridgeEvmAddress: '0xabc' }], 'Bridge deposits are not available'],
  ])('refuses: %s', async (_name, setup, payments, message) => {
    setup();
    await expect(store().sendTransaction(payments)).rejects.toThrow(message);
    expect(fake.vault.createAndSignTxWithOptions).not.toHaveBeenCalled();
  });

  it('a bridge deposit is checked after signing and again before every submission', async () => {
    const quote = { destination: '0xBase', amount: 100, protocolFee: 1, expectedReceived: 99 };
    const verify = vi.fn();
    setSendExtensions({ findBridgeDeposit: () => quote, verifyBridgeTransaction: verify });
    seed({ notes: [note('a', '1')] });
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(signedBy('br', ['a/1']));
    await store().sendTransaction([{ address: 'lock', amount: 100, bridgeEvmAddress: '0xBase' }]);
    expect(verify).toHaveBeenCalledTimes(2);
    expect(verify).toHaveBeenCalledWith('b64-br', 'addrA', [{ address: 'lock', amount: 100, bridgeEvmAddress: '0xBase' }], 7);
    expect(store().activeWallet?.pendingTransactions?.[0].bridge).toEqual(quote);
    verify.mockImplementation(() => {
      throw new Error('Bridge destination mismatch');
    });
    await expect(store().resubmitPendingTransaction('vault-main', 'br')).rejects.toThrow('Bridge destination mismatch');
    expect(fake.submit).toHaveBeenCalledTimes(1);
  });

  it('a signed deposit that fails its check is neither recorded nor submitted', async () => {
    setSendExtensions({
      findBridgeDeposit: () => ({ destination: '0xB', amount: 5, protocolFee: 0, expectedReceived: 5 }),
      verifyBridgeTransaction: () => {
        throw new Error('Bridge destination mismatch');
      },
    });
    seed({ notes: [note('a', '1')] });
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(signedBy('br', ['a/1']));
    await expect(store().sendTransaction([{ address: 'lock', amount: 5, bridgeEvmAddress: '0xB' }])).rejects.toThrow(
      'Bridge destination mismatch',
    );
    expect(store().activeWallet?.pendingTransactions ?? []).toEqual([]);
    expect(fake.submit).not.toHaveBeenCalled();
  });

  it('a device wallet signs on the device with the available notes', async () => {
    const device = vi.fn(async () => ({ signedTx: 'b64-hw', feePaid: 4, txId: 'hw', inputNotes: ['a/2'] }));
    setSendExtensions({ signWithDevice: device });
    seed({
      watchOnly: true,
      hardware: { product: 'P', transport: 'hid' },
      notes: [note('a', '1'), note('a', '2')],
      pendingTransactions: [pending('old', ['a/1'])],
    });
    await expect(store().sendTransaction(pay)).resolves.toEqual({ signedTx: 'b64-hw', feePaid: 4, txId: 'hw' });
    expect(device).toHaveBeenCalledWith('addrA', [note('a', '2')], pay);
    await expect(store().sendTransaction(pay, null, { privateOutputs: true })).rejects.toThrow(
      'Hardware wallets do not support private outputs yet.',
    );
  });

  it('a bridge deposit with private outputs is refused', async () => {
    seed({ notes: [note('a', '1')] });
    setSendExtensions({ findBridgeDeposit: () => ({ destination: '0x1', amount: 5, protocolFee: 0, expectedReceived: 5 }) });
    await expect(store().sendTransaction(pay, null, { privateOutputs: true })).rejects.toThrow('Bridge deposits require public outputs');
  });

  it('signs with the notes not reserved by pending records, records, submits and refreshes', async () => {
    seed({ notes: [note('a', '1'), note('a', '2'), note('a', '3')], pendingTransactions: [pending('old', ['a/1', 'a/3'])] });
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(signedBy('new', ['a/2']));
    const result = await store().sendTransaction(pay);
    expect(result).toEqual({ signedTx: 'b64-new', feePaid: 7, txId: 'new' });
    const [nickname, notes, recipients, options] = fake.vault.createAndSignTxWithOptions.mock.calls[0];
    expect(nickname).toBe('main');
    expect(notes.map((n: { lastName: string }) => n.lastName)).toEqual(['2']);
    expect(recipients).toEqual([{ address: 'dest', gift: 100 }]);
    expect(options).toEqual({ privateOutputs: false, chainHeight: 100 });
    const record = store().activeWallet!.pendingTransactions!.find((p) => p.txId === 'new')!;
    expect(record).toMatchObject({
      totalAmount: 100,
      fee: 7,
      fromAddress: 'addrA',
      inputNotes: ['a/2'],
      submitAttempts: 1,
      submissionStatus: 'acknowledged',
      lastSubmitError: null,
      lastSubmittedAt: T0,
    });
    expect(fake.submit).toHaveBeenCalledWith('b64-new');
    expect(fake.rpc.getNotesByAddress).toHaveBeenCalled();
    expect(fake.rpc.getBalance).toHaveBeenCalled();
    const saved = fake.storage.get('walletState') as { wallets: WalletRecord[] };
    expect(saved.wallets[0].pendingTransactions?.map((p) => p.txId)).toEqual(['old', 'new']);
  });

  it.each([
    ['software', {}],
    ['device', { watchOnly: true, hardware: { product: 'P', transport: 'hid' as const } }],
  ])('%s wallet with every note reserved fails before signing', async (_name, extra) => {
    seed({ notes: [note('a', '1')], pendingTransactions: [pending('old', ['a/1'])], ...extra });
    const device = vi.fn();
    setSendExtensions({ signWithDevice: device });
    await expect(store().sendTransaction(pay)).rejects.toThrow(
      'No notes available for transaction (all notes are reserved by pending transactions)',
    );
    expect(device).not.toHaveBeenCalled();
  });

  it.each([
    ['an input spent by another pending send', ['a/1'], 'Transaction inputs changed; refresh the fee preview'],
    ['no inputs', [], 'Transaction inputs changed; refresh the fee preview'],
  ])('a prepared transaction with %s is refused', async (_name, inputs, message) => {
    seed({ notes: [note('a', '1'), note('a', '2')], pendingTransactions: [pending('old', ['a/1'])] });
    await expect(
      store().sendTransaction(pay, { signedTx: 'b64-prep', feePaid: 3, txId: 'prep', inputNotes: inputs }),
    ).rejects.toThrow(message);
    expect(fake.submit).not.toHaveBeenCalled();
  });

  it('a prepared transaction with available inputs is submitted as signed', async () => {
    seed({ notes: [note('a', '1'), note('a', '2')] });
    const r = await store().sendTransaction(pay, { signedTx: 'b64-prep', feePaid: 3, txId: 'prep', inputNotes: ['a/2'] });
    expect(r.txId).toBe('prep');
    expect(fake.vault.createAndSignTxWithOptions).not.toHaveBeenCalled();
  });

  it.each([
    ['missing id', { success: true, data: { base64Tx: 'x', feePaid: 1, txId: '', inputNotes: ['a/1'] } }, 'Signed transaction metadata is incomplete'],
    ['no inputs', { success: true, data: { base64Tx: 'x', feePaid: 1, txId: 't', inputNotes: [] } }, 'Signed transaction metadata is incomplete'],
    ['core error', { success: false, error: 'insufficient funds' }, 'insufficient funds'],
  ])('a signing result with %s fails and records nothing', async (_name, answer, message) => {
    seed({ notes: [note('a', '1')] });
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(answer);
    await expect(store().sendTransaction(pay)).rejects.toThrow(message);
    expect(store().activeWallet?.pendingTransactions ?? []).toEqual([]);
  });

  it('a fee other than the expected one is refused', async () => {
    seed({ notes: [note('a', '1')] });
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(signedBy('t', ['a/1'], 9));
    await expect(store().sendTransaction(pay, null, { expectedNetworkFee: 8 })).rejects.toThrow(
      'Network fee changed; review the bridge again',
    );
  });

  it('one send per wallet: a second send while the first signs is refused, then allowed again', async () => {
    seed({ notes: [note('a', '1'), note('a', '2')] });
    fake.rpc.getNotesByAddress.mockResolvedValue([note('a', '1'), note('a', '2')]);
    let finish!: (v: unknown) => void;
    fake.vault.createAndSignTxWithOptions.mockImplementationOnce(() => new Promise((r) => (finish = r)));
    const first = store().sendTransaction(pay);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.vault.createAndSignTxWithOptions).toHaveBeenCalled();
    await expect(store().sendTransaction(pay)).rejects.toThrow('A transaction is already being prepared for this wallet');
    finish(signedBy('t1', ['a/1']));
    await first;
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(signedBy('t2', ['a/2']));
    await expect(store().sendTransaction(pay)).resolves.toMatchObject({ txId: 't2' });
  });

  it('the wallet is released after a failed send', async () => {
    seed({ notes: [note('a', '1')] });
    fake.vault.createAndSignTxWithOptions.mockResolvedValueOnce({ success: false, error: 'boom' });
    await expect(store().sendTransaction(pay)).rejects.toThrow('boom');
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(signedBy('t', ['a/1']));
    await expect(store().sendTransaction(pay)).resolves.toMatchObject({ txId: 't' });
  });

  it('a failed submission keeps the pending record and passes the failure on', async () => {
    seed({ notes: [note('a', '1')] });
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(signedBy('t', ['a/1']));
    fake.submit.mockRejectedValue(new Error('Transaction service unavailable'));
    await expect(store().sendTransaction(pay)).rejects.toThrow('Transaction service unavailable');
    expect(store().activeWallet?.pendingTransactions?.[0]).toMatchObject({
      txId: 't',
      submitAttempts: 1,
      submissionStatus: 'unknown',
      lastSubmitError: 'Transaction service unavailable',
    });
  });
});

describe('resubmission', () => {
  it.each([
    ['accepted, untracked', async () => 'p', { tracked: false }, 'acknowledged', null, null],
    ['accepted, tracked status wins', async () => 'p', { tracked: true, checkFailed: false, status: 'accepted' }, 'accepted', null, null],
    ['accepted, failed tracker check ignored', async () => 'p', { tracked: true, checkFailed: true, status: 'rejected' }, 'acknowledged', null, null],
    ['refused, tracked status still read', async () => Promise.reject(new Error('node down')), { tracked: true, checkFailed: false, status: 'rejected' }, 'rejected', 'node down', 'node down'],
    ['another id', async () => 'other', { tracked: false }, 'unknown', 'Submission returned a different transaction ID', 'Submission returned a different transaction ID'],
  ])('%s', async (_name, submit, tracker, status, lastError, raised) => {
    seed({ pendingTransactions: [pending('p', ['a/1'], { submitAttempts: 2, lastSubmitError: 'earlier', timestamp: T0 - 3_600_000 })] });
    fake.submit.mockImplementation(submit);
    fake.rpc.getTransactionSubmission.mockResolvedValue(tracker);
    vi.setSystemTime(T0 + 5_000);
    const run = store().resubmitPendingTransaction('vault-main', 'p');
    if (raised) await expect(run).rejects.toThrow(raised);
    else await run;
    expect(store().activeWallet?.pendingTransactions?.[0]).toMatchObject({
      submitAttempts: 3,
      lastSubmittedAt: T0 + 5_000,
      submissionStatus: status,
      lastSubmitError: lastError,
    });
    expect((fake.storage.get('walletState') as { wallets: WalletRecord[] }).wallets[0].pendingTransactions?.[0].submitAttempts).toBe(3);
  });

  it.each([
    ['nope', 'p', 'Wallet not found'],
    ['vault-main', 'missing', 'Pending transaction not found'],
  ])('wallet %s, transaction %s: %s', async (walletId, txId, message) => {
    seed({ pendingTransactions: [pending('p', [])] });
    await expect(store().resubmitPendingTransaction(walletId, txId)).rejects.toThrow(message);
  });

  it('a record without its signed payload cannot be resubmitted', async () => {
    seed({ pendingTransactions: [pending('p', [], { signedTx: '' })] });
    await expect(store().resubmitPendingTransaction('vault-main', 'p')).rejects.toThrow('Pending transaction is missing signed payload');
  });

  it('refreshSubmissionStatus records status and mempool sightings, a failed check clears the sighting', async () => {
    seed({
      pendingTransactions: [
        pending('a', [], { lastSubmitError: 'x', mempoolPresent: true }),
        pending('b', [], { lastSubmitError: 'y', mempoolPresent: true }),
      ],
    });
    fake.rpc.getTransactionSubmission.mockImplementation(async (id: string) =>
      id === 'a' ? { status: 'accepted' } : Promise.reject(new Error('down')),
    );
    fake.rpc.isTransactionInMempool.mockImplementation(async (id: string) => (id === 'a' ? true : Promise.reject(new Error('down'))));
    await store().refreshSubmissionStatus('vault-main');
    const [a, b] = store().activeWallet!.pendingTransactions!;
    expect(a).toMatchObject({ submissionStatus: 'accepted', mempoolPresent: true, mempoolCheckedAt: T0, lastSubmitError: null });
    expect(b).toMatchObject({ submissionStatus: 'acknowledged', mempoolCheckedAt: T0, lastSubmitError: 'y' });
    expect('mempoolPresent' in b).toBe(false);
  });
});

describe('pending poller', () => {
  it('a round that finds one running is skipped', async () => {
    seed({ pendingTransactions: [pending('p', [])] });
    let release!: () => void;
    fake.rpc.getTransactionSubmission
      .mockImplementationOnce(() => new Promise((r) => (release = () => r({ status: 'accepted' }))))
      .mockResolvedValue({ status: 'accepted' });
    fake.rpc.isTransactionInMempool.mockResolvedValue(false);
    fake.rpc.getTransaction.mockResolvedValue({ blockHeight: undefined });
    const first = pollPendingRound();
    await expect(pollPendingRound()).resolves.toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    release();
    await expect(first).resolves.toBe(true);
    expect(fake.rpc.getTransactionSubmission).toHaveBeenCalledTimes(1);
    await expect(pollPendingRound()).resolves.toBe(true);
    expect(fake.rpc.getTransactionSubmission).toHaveBeenCalledTimes(2);
  });

  it('confirmed transactions are dropped and history, balance and notes fetched again', async () => {
    seed({ pendingTransactions: [pending('done', []), pending('waiting', [])] });
    fake.rpc.getTransactionSubmission.mockResolvedValue({ status: 'accepted' });
    fake.rpc.isTransactionInMempool.mockResolvedValue(false);
    fake.rpc.getTransaction.mockImplementation(async (id: string) =>
      id === 'done' ? { blockHeight: 42 } : Promise.reject(new Error('not found')),
    );
    fake.rpc.getTransactions.mockResolvedValue([]);
    fake.rpc.getBalance.mockResolvedValue(4000);
    await pollPendingRound();
    expect(store().activeWallet?.pendingTransactions?.map((p) => p.txId)).toEqual(['waiting']);
    expect(store().activeWallet?.balance).toBe(4000);
    const order = [fake.rpc.getTransactions, fake.rpc.getBalance, fake.rpc.getNotesByAddress].map(
      (f) => f.mock.invocationCallOrder[0],
    );
    expect(order).toEqual([...order].sort((x, y) => x - y));
  });

  it.each([
    ['the history shows it', true],
    ['the history cannot be read', false],
  ])('a confirmed record never leaves the screens without its block: %s', async (_, historyReads) => {
    seed({ pendingTransactions: [pending('done', [])] });
    fake.rpc.getTransactionSubmission.mockResolvedValue({ status: 'accepted' });
    fake.rpc.isTransactionInMempool.mockResolvedValue(false);
    fake.rpc.getTransaction.mockResolvedValue({ blockHeight: 42 });
    if (historyReads) {
      fake.rpc.getTransactions.mockResolvedValue([{ txId: 'done', type: 'sent', amount: 1, fee: 1, timestamp: T0, status: 'confirmed', blockHeight: 42 }]);
    } else {
      fake.rpc.getTransactions.mockRejectedValue(new Error('HTTP 500: down'));
    }
    // Every state the screens can see: while the record is gone, the history holds the block.
    const seen: { pending: boolean; height: number | undefined }[] = [];
    const stop = useWalletStore.subscribe((s) =>
      seen.push({
        pending: (s.activeWallet?.pendingTransactions ?? []).some((p) => p.txId === 'done'),
        height: s.activeWallet?.transactions?.find((t) => t.txId === 'done')?.blockHeight,
      }),
    );
    await pollPendingRound();
    stop();
    expect(store().activeWallet?.pendingTransactions ?? []).toEqual([]);
    const gone = seen.filter((v) => !v.pending);
    expect(gone.length).toBeGreaterThan(0);
    if (historyReads) expect(gone.every((v) => v.height === 42)).toBe(true);
  });

  it('runs at once and every 10 seconds; a second start adds no timer; stop ends it', async () => {
    seed({ pendingTransactions: [pending('p', [])] });
    fake.rpc.getTransactionSubmission.mockResolvedValue({ status: 'accepted' });
    fake.rpc.isTransactionInMempool.mockResolvedValue(false);
    fake.rpc.getTransaction.mockResolvedValue({});
    startPendingPoller();
    startPendingPoller();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.rpc.getTransactionSubmission).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.rpc.getTransactionSubmission).toHaveBeenCalledTimes(2);
    stopPendingPoller();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(fake.rpc.getTransactionSubmission).toHaveBeenCalledTimes(2);
  });

  it('a wallet without pending records asks nothing', async () => {
    seed();
    await pollPendingRound();
    expect(fake.rpc.getTransactionSubmission).not.toHaveBeenCalled();
  });
});

describe('auto-lock check', () => {
  it.each([
    [0, 10 * 60_000, false],
    [5, 5 * 60_000, false],
    [5, 5 * 60_000 + 1, true],
    [1, 61_000, true],
  ])('timeout %i min after %i ms idle locks: %s', (minutes, idle, locks) => {
    seed();
    store().unlock();
    vi.setSystemTime(T0 + idle);
    expect(store().checkAutoLock(minutes)).toBe(locks);
    expect(store().isLocked).toBe(locks);
  });

  it('an already locked store is not locked again', () => {
    vi.setSystemTime(T0 + 3_600_000);
    expect(store().checkAutoLock(1)).toBe(false);
  });
});

describe('clear all data', () => {
  it('wipes the vault, the stored state and local storage, then reloads', async () => {
    seed();
    await store().saveToStorage();
    localStorage.setItem('settings', '{}');
    fake.vault.wipeVault.mockResolvedValue({ success: true, data: { success: true } });
    const reload = vi.fn();
    vi.stubGlobal('location', { reload });
    await store().clearAllData();
    vi.unstubAllGlobals();
    expect(fake.storage.has('walletState')).toBe(false);
    expect(localStorage.length).toBe(0);
    expect(store().wallets).toEqual([]);
    expect(reload).toHaveBeenCalled();
  });

  it('a failed wipe leaves everything in place', async () => {
    seed();
    await store().saveToStorage();
    fake.vault.wipeVault.mockResolvedValue({ success: false, error: 'storage busy' });
    await expect(store().clearAllData()).rejects.toThrow('storage busy');
    expect(fake.storage.has('walletState')).toBe(true);
    expect(store().wallets).toHaveLength(1);
  });
});

describe('service session', () => {
  const other = () => wallet({ id: 'vault-other', name: 'other', addresses: ['addrB'] });

  it.each([
    ['locking', () => store().lock(), 1],
    ['switching to another wallet', () => store().selectWallet('vault-other'), 1],
    ['deleting the active wallet', () => store().deleteWallet('vault-main'), 1],
    ['selecting the same wallet again', () => store().selectWallet('vault-main'), 0],
    ['renaming the active wallet', () => store().renameWallet('vault-main', 'renamed'), 0],
  ])('%s ends it %i time(s)', (_label, act, times) => {
    const main = seed();
    useWalletStore.setState({ wallets: [main, other()] });
    fake.clearRpcAuth.mockClear();
    act();
    expect(fake.clearRpcAuth).toHaveBeenCalledTimes(times);
  });

  it('is not ended when a locked wallet unlocks', () => {
    seed();
    store().lock();
    fake.clearRpcAuth.mockClear();
    store().unlock();
    expect(fake.clearRpcAuth).not.toHaveBeenCalled();
  });
});
