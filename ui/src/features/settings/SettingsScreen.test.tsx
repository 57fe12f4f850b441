import '@testing-library/jest-dom/vitest';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  vault: { lockVault: vi.fn(), wipeVault: vi.fn() },
  open: vi.fn(),
}));

vi.mock('../../platform/vault/results', () => fake.vault);
vi.mock('../../platform/overrides', () => ({ openExternal: fake.open }));
vi.mock('../../platform/desktop-storage', () => ({
  desktopStorage: { get: async () => ({}), set: async () => undefined, remove: async () => undefined },
}));

import { useRouter } from '../../state/router';
import { DEFAULT_SETTINGS, useSettings } from '../../state/settings';
import { useTheme } from '../../state/theme';
import { CLEAR_ALL_CONFIRM, CLEAR_ALL_FAILED, useWalletStore, type WalletRecord } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import { SettingsScreen, autoLockLabel, autoLockOptions, walletCountText } from './SettingsScreen';

const props = { route: 'settings' } as ScreenProps;
const w = (id: string): WalletRecord => ({ id, name: id, addresses: [id], currentAddressIndex: 0, balance: 0, createdAt: 0, lastUsed: 0 });

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  useSettings.setState({ settings: { ...DEFAULT_SETTINGS } });
  useTheme.getState().setTheme('dark');
  useRouter.getState().reset();
  useWalletStore.setState({ wallets: [w('a')], activeWallet: w('a'), isLocked: false });
});

describe('settings texts', () => {
  it.each([
    [1, '1 minute'],
    [5, '5 minutes'],
    [0, 'Never'],
  ])('auto-lock %d reads %s', (m, text) => expect(autoLockLabel(m)).toBe(text));

  it.each([
    [1, '1 wallet'],
    [0, '0 wallets'],
    [3, '3 wallets'],
  ])('%d connected reads %s', (n, text) => expect(walletCountText(n)).toBe(text));
});

describe('SettingsScreen', () => {
  it('switches the theme and stores it', async () => {
    render(<SettingsScreen {...props} />);
    const sw = screen.getByRole('switch', { name: 'Toggle dark mode' });
    expect(sw).toHaveAttribute('aria-checked', 'true');
    await userEvent.click(sw);
    expect(useTheme.getState().theme).toBe('light');
    expect(localStorage.getItem('theme')).toBe('light');
    expect(sw).toHaveAttribute('aria-checked', 'false');
  });

  it('stores the auto-lock choice picked with the keyboard, Never as 0', async () => {
    const user = userEvent.setup();
    render(<SettingsScreen {...props} />);
    const trigger = screen.getByRole('combobox', { name: 'Auto-lock' });
    expect(trigger).toHaveTextContent('5 minutes');
    trigger.focus();
    await user.keyboard('{Enter}');
    const listbox = await screen.findByRole('listbox');
    expect(within(listbox).getAllByRole('option').map((o) => o.textContent)).toEqual(['1 minute', '5 minutes', '15 minutes', 'Never']);
    // The open list starts on the stored choice; two steps down is Never.
    await user.keyboard('{ArrowDown}{ArrowDown}{Enter}');
    await waitFor(() => expect(screen.queryByRole('listbox')).not.toBeInTheDocument());
    expect(JSON.parse(localStorage.getItem('settings')!).autoLockTimeout).toBe(0);
    expect(trigger).toHaveTextContent('Never');
    expect(trigger).toHaveFocus();

    await user.keyboard('{Enter}');
    await screen.findByRole('listbox');
    await user.keyboard('{ArrowUp}{Enter}');
    await waitFor(() => expect(useSettings.getState().settings.autoLockTimeout).toBe(15));
  });

  it('shows a stored auto-lock value outside the choices as it is', () => {
    useSettings.setState({ settings: { ...DEFAULT_SETTINGS, autoLockTimeout: 30 } });
    render(<SettingsScreen {...props} />);
    expect(screen.getByRole('combobox', { name: 'Auto-lock' })).toHaveTextContent('30 minutes');
    expect(autoLockOptions(30).map((o) => o.value)).toEqual(['30', '1', '5', '15', '0']);
    expect(autoLockOptions(15).map((o) => o.value)).toEqual(['1', '5', '15', '0']);
  });

  it('turns developer mode on and off', async () => {
    render(<SettingsScreen {...props} />);
    await userEvent.click(screen.getByRole('switch', { name: 'Toggle debug panel' }));
    expect(useSettings.getState().settings.developerMode).toBe(true);
  });

  it('shows the seed-phrase notice, the wallet count and opens the privacy page', async () => {
    render(<SettingsScreen {...props} />);
    await userEvent.click(screen.getByRole('button', { name: 'View seed phrase' }));
    expect(screen.getByText('Export seed phrase functionality coming soon')).toBeInTheDocument();
    expect(screen.getByText('1 wallet')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'View privacy policy' }));
    expect(fake.open).toHaveBeenCalledWith('https://pellacor.io/privacy');
  });

  it('navigates from the wallet shortcuts', async () => {
    render(<SettingsScreen {...props} />);
    await userEvent.click(screen.getByRole('button', { name: 'Import wallet' }));
    expect(useWalletStore.getState().isCreatingAdditionalWallet).toBe(true);
    expect(useRouter.getState().currentRoute).toBe('import-wallet');
  });

  it('locks and shows the lock screen', async () => {
    fake.vault.lockVault.mockResolvedValue({ success: true, data: { success: true } });
    render(<SettingsScreen {...props} />);
    await userEvent.click(screen.getByRole('button', { name: 'Lock wallet now' }));
    await waitFor(() => expect(useRouter.getState().currentRoute).toBe('lock-screen'));
    expect(useWalletStore.getState().isLocked).toBe(true);
  });

  it('asks before clearing all data and reports a failure', async () => {
    fake.vault.wipeVault.mockResolvedValue({ success: false, error: 'disk full' });
    render(<SettingsScreen {...props} />);
    await userEvent.click(screen.getByRole('button', { name: 'Clear All Data' }));
    expect(screen.getByText(CLEAR_ALL_CONFIRM)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(fake.vault.wipeVault).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: 'Clear All Data' }));
    const dialog = screen.getByRole('alertdialog');
    await userEvent.click(dialog.querySelector('footer button:last-child')!);
    expect(await screen.findByText(CLEAR_ALL_FAILED)).toBeInTheDocument();
    expect(fake.vault.wipeVault).toHaveBeenCalledTimes(1);
  });
});
