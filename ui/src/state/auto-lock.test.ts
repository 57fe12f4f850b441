import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  vault: {
    vaultStatus: vi.fn(),
    lockVault: vi.fn(),
  },
  set: vi.fn(async () => {}),
}));
vi.mock('../platform/vault/results', () => fake.vault);
vi.mock('../platform/desktop-storage', () => ({
  desktopStorage: { get: vi.fn(async () => ({})), set: fake.set, remove: vi.fn() },
}));

import { checkAutoLockNow, lockWallet, startActivityTracking, startAutoLockLoop } from './auto-lock';
import { useRouter } from './router';
import { useSettings } from './settings';
import { getPendingMnemonic, setPendingMnemonic } from './wallet-service';
import { useWalletStore } from './wallet-store';

const T0 = 1_700_000_000_000;
let stops: (() => void)[] = [];

function unlockedWallet() {
  const w = { id: 'vault-a', name: 'a', addresses: ['A'], currentAddressIndex: 0, balance: 0, createdAt: T0, lastUsed: T0 };
  useWalletStore.setState({ wallets: [w], activeWallet: w, isLocked: false, lastActivityTime: T0 });
  useRouter.getState().navigate('dashboard');
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.clearAllMocks();
  localStorage.clear();
  useSettings.getState().reset();
  useWalletStore.getState().reset();
  useRouter.getState().reset();
  fake.vault.vaultStatus.mockResolvedValue({ success: true, data: { exists: true, unlocked: true } });
  fake.vault.lockVault.mockResolvedValue({ success: true, data: { success: true } });
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('auto-lock loop', () => {
  it.each([
    // minutes, first check that locks (seconds after the last activity), or null for never
    [1, 90],
    [5, 330],
    [15, 930],
    [0, null],
  ])('with a %i-minute timeout it locks at the check at %o s', async (minutes, lockAt) => {
    useSettings.getState().updateSetting('autoLockTimeout', minutes);
    unlockedWallet();
    stops.push(startAutoLockLoop());
    const horizon = 20 * 60;
    for (let t = 30; t <= horizon; t += 30) {
      await vi.advanceTimersByTimeAsync(30_000);
      const locked = useWalletStore.getState().isLocked;
      expect(locked).toBe(lockAt !== null && t >= lockAt);
      if (locked) break;
    }
    if (lockAt === null) {
      expect(fake.vault.lockVault).not.toHaveBeenCalled();
      return;
    }
    expect(fake.vault.lockVault).toHaveBeenCalledTimes(1);
    expect(useRouter.getState().currentRoute).toBe('lock-screen');
  });

  it('user activity keeps the wallet open', async () => {
    useSettings.getState().updateSetting('autoLockTimeout', 1);
    unlockedWallet();
    stops.push(startAutoLockLoop(), startActivityTracking(window));
    for (let i = 0; i < 20; i += 1) {
      await vi.advanceTimersByTimeAsync(20_000);
      window.dispatchEvent(new KeyboardEvent('keydown'));
    }
    expect(useWalletStore.getState().isLocked).toBe(false);
    await vi.advanceTimersByTimeAsync(90_000);
    expect(useWalletStore.getState().isLocked).toBe(true);
  });

  it('without a vault nothing locks', async () => {
    fake.vault.vaultStatus.mockResolvedValue({ success: true, data: { exists: false, unlocked: false } });
    useSettings.getState().updateSetting('autoLockTimeout', 1);
    unlockedWallet();
    stops.push(startAutoLockLoop());
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(useWalletStore.getState().isLocked).toBe(false);
  });

  it('a failed check is logged and the loop goes on', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.vault.vaultStatus.mockResolvedValueOnce({ success: false, error: 'shell gone' });
    useSettings.getState().updateSetting('autoLockTimeout', 1);
    unlockedWallet();
    stops.push(startAutoLockLoop());
    await vi.advanceTimersByTimeAsync(30_000);
    expect(log).toHaveBeenCalledWith('Unable to check wallet auto-lock:', new Error('shell gone'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(useWalletStore.getState().isLocked).toBe(true);
  });

  it('the pending recovery phrase is forgotten when it locks', async () => {
    setPendingMnemonic(['w1', 'w2'], 'n');
    useSettings.getState().updateSetting('autoLockTimeout', 1);
    unlockedWallet();
    vi.setSystemTime(T0 + 61_000);
    await expect(checkAutoLockNow()).resolves.toBe(true);
    expect(getPendingMnemonic()).toEqual({ mnemonic: null, walletName: null });
  });
});

describe('activity tracking', () => {
  it('records every input and saves at most once per 10 seconds', async () => {
    unlockedWallet();
    stops.push(startActivityTracking(window));
    for (const [type, at] of [
      ['mousedown', 1_000],
      ['keydown', 5_000],
      ['scroll', 11_500],
      ['touchstart', 12_000],
    ] as const) {
      vi.setSystemTime(T0 + at);
      window.dispatchEvent(new Event(type));
      expect(useWalletStore.getState().lastActivityTime).toBe(T0 + at);
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.set).toHaveBeenCalledTimes(2);
  });

  it('scrolling inside an element counts as activity', () => {
    unlockedWallet();
    stops.push(startActivityTracking(window));
    const pane = document.createElement('div');
    document.body.appendChild(pane);
    vi.setSystemTime(T0 + 3_000);
    pane.dispatchEvent(new Event('scroll'));
    expect(useWalletStore.getState().lastActivityTime).toBe(T0 + 3_000);
    pane.remove();
  });

  it('stops listening when stopped', () => {
    unlockedWallet();
    const stop = startActivityTracking(window);
    stop();
    vi.setSystemTime(T0 + 5_000);
    window.dispatchEvent(new Event('mousedown'));
    expect(useWalletStore.getState().lastActivityTime).toBe(T0);
  });
});

describe('lock action', () => {
  it('locks the session, forgets the phrase, locks the store and shows the lock screen', async () => {
    setPendingMnemonic(['w'], null);
    unlockedWallet();
    await expect(lockWallet()).resolves.toBe(true);
    expect(fake.vault.lockVault).toHaveBeenCalled();
    expect(getPendingMnemonic().mnemonic).toBeNull();
    expect(useWalletStore.getState().isLocked).toBe(true);
    expect(useRouter.getState().currentRoute).toBe('lock-screen');
  });

  it('a refused lock changes nothing', async () => {
    fake.vault.lockVault.mockResolvedValue({ success: false, error: 'Vault is already locked' });
    unlockedWallet();
    await expect(lockWallet()).resolves.toBe(false);
    expect(useWalletStore.getState().isLocked).toBe(false);
    expect(useRouter.getState().currentRoute).toBe('dashboard');
  });
});
