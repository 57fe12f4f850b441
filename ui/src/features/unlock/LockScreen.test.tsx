import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  vault: { unlockVault: vi.fn(), vaultStatus: vi.fn() },
  storage: { get: vi.fn(async () => ({})), set: vi.fn(async () => undefined), remove: vi.fn(async () => undefined) },
  rpc: { getBalance: vi.fn(async () => 0) },
}));
vi.mock('../../platform/vault/results', () => fake.vault);
vi.mock('../../platform/desktop-storage', () => ({ desktopStorage: fake.storage }));
vi.mock('../../network/rpc', () => ({ getRPCClient: () => fake.rpc, getRPCClientV1: () => fake.rpc }));

import { HANDOFF_KEY } from '../../state/handoff';
import { localGet, localSet } from '../../state/local-store';
import { useRouter } from '../../state/router';
import { useWalletStore } from '../../state/wallet-store';
import { LockScreen } from './LockScreen';

const summary = { nickname: 'Main', publicKey: '9yPePjfWAdUnzaQKyxcRXKRa5PpUzKKEwtpECBZsUYt9Jd7egSDEWoV', extendedPublicKey: 'zpub' };

beforeEach(() => {
  useWalletStore.getState().reset();
  useRouter.getState().reset();
  useRouter.getState().navigate('lock-screen');
  localStorage.clear();
  vi.clearAllMocks();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('lock screen', () => {
  it('an empty password says so and asks the vault nothing', async () => {
    render(<LockScreen />);
    expect(screen.getByRole('heading', { name: 'Wallet Locked' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(screen.getByText('Password is required')).toBeTruthy();
    expect(fake.vault.unlockVault).not.toHaveBeenCalled();
  });

  it('shows "Unlocking..." at once, then "Incorrect password" keeping what was typed', async () => {
    let answer!: (v: unknown) => void;
    fake.vault.unlockVault.mockReturnValueOnce(new Promise((r) => (answer = r)));
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<LockScreen />);
    const field = screen.getByPlaceholderText('Enter password') as HTMLInputElement;
    await userEvent.type(field, 'wrong one{Enter}');
    const button = screen.getByRole('button', { name: 'Unlocking...' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(field.disabled).toBe(true);
    expect(screen.getByRole('status').textContent).toBe('Unlocking...');
    await act(async () => answer({ success: false, error: 'Invalid password' }));
    expect(await screen.findByText('Incorrect password')).toBeTruthy();
    expect(err).toHaveBeenCalledWith('Failed to unlock vault:', 'Invalid password');
    expect(field.value).toBe('wrong one');
    expect(field.disabled).toBe(false);
    expect(useRouter.getState().currentRoute).toBe('lock-screen');
  });

  it('an unexpected failure shows "Failed to unlock wallet"', async () => {
    fake.vault.unlockVault.mockRejectedValueOnce(new Error('boom'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<LockScreen />);
    fireEvent.change(screen.getByPlaceholderText('Enter password'), { target: { value: 'x' } });
    await userEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(await screen.findByText('Failed to unlock wallet')).toBeTruthy();
  });

  it('success merges the vault wallets and opens the dashboard', async () => {
    fake.vault.unlockVault.mockResolvedValueOnce({ success: true, data: [summary] });
    render(<LockScreen />);
    fireEvent.change(screen.getByPlaceholderText('Enter password'), { target: { value: 'right' } });
    await userEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(useRouter.getState().currentRoute).toBe('dashboard'));
    const s = useWalletStore.getState();
    expect(s.isLocked).toBe(false);
    expect(s.activeWallet?.id).toBe('vault-Main');
  });

  it('a waiting payment request opens the send form instead', async () => {
    localSet(HANDOFF_KEY, JSON.stringify({ action: 'send', recipients: [{ address: 'A', amount: '1' }] }));
    fake.vault.unlockVault.mockResolvedValueOnce({ success: true, data: [summary] });
    render(<LockScreen />);
    fireEvent.change(screen.getByPlaceholderText('Enter password'), { target: { value: 'right' } });
    await userEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(useRouter.getState().currentRoute).toBe('send'));
    expect(localGet(HANDOFF_KEY)).toBeNull();
  });
});
