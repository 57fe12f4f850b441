import '@testing-library/jest-dom/vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  vault: { renameWallet: vi.fn(), deleteWallet: vi.fn(), generateKey: vi.fn(), getWallets: vi.fn() },
  exportWallet: vi.fn(),
  checkPassword: vi.fn(),
  rpc: { getBalance: vi.fn(async () => 0) },
}));

vi.mock('../../platform/vault/results', () => fake.vault);
vi.mock('../../platform/vault/requests', () => ({ exportWallet: fake.exportWallet, checkPassword: fake.checkPassword }));
vi.mock('../../network/rpc', () => ({ getRPCClient: () => fake.rpc, getRPCClientV1: () => fake.rpc }));
vi.mock('../../platform/desktop-storage', () => ({
  desktopStorage: { get: async () => ({}), set: async () => undefined, remove: async () => undefined },
}));

import { useRouter } from '../../state/router';
import { useWalletStore, type WalletRecord } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import { WalletManagementScreen, shortAddress } from './WalletManagementScreen';
import { CLIPBOARD_WARNING, SECRET_LIFETIME_MS } from './ExportDialog';

const props = { route: 'wallet-management' } as ScreenProps;

function w(name: string, extra: Partial<WalletRecord> = {}): WalletRecord {
  // A fresh balance cache keeps the screen from asking the network.
  const at = Date.now();
  return {
    id: `vault-${name}`,
    name,
    addresses: [`${name}ADDRESS0123456789`],
    currentAddressIndex: 0,
    balance: 0,
    createdAt: 0,
    lastUsed: 0,
    cachedData: { balance: { data: 0, metadata: { timestamp: at, expiresAt: at + 60_000, version: 4 } } },
    ...extra,
  };
}

function setWallets(list: WalletRecord[], active = list[0] ?? null) {
  useWalletStore.setState({ wallets: list, activeWallet: active, isLocked: false });
}

async function openMenu(walletName: string, item: string) {
  const card = screen.getByRole('heading', { name: walletName }).closest('article')!;
  const trigger = card.querySelector('button[aria-label="Wallet options"]') as HTMLElement;
  trigger.focus();
  await userEvent.keyboard('{Enter}');
  await userEvent.click(await screen.findByRole('menuitem', { name: item }));
}

beforeEach(() => {
  vi.clearAllMocks();
  fake.checkPassword.mockResolvedValue(true);
  useRouter.getState().reset();
  useWalletStore.getState().reset();
});

afterEach(() => vi.useRealTimers());

describe('WalletManagementScreen', () => {
  it('shortens addresses as 6...4', () => {
    expect(shortAddress('ABCDEFGHIJKLMNOP')).toBe('ABCDEF...MNOP');
    expect(shortAddress('SHORTADDR')).toBe('SHORTADDR');
  });

  it('says so when there are no wallets', () => {
    setWallets([]);
    render(<WalletManagementScreen {...props} />);
    expect(screen.getByText('No wallets found')).toBeInTheDocument();
    expect(screen.getByText('Create or import a wallet to get started')).toBeInTheDocument();
  });

  it('lists the active wallet first and switches on a card', async () => {
    const a = w('alpha', { balance: 3 * 65_536 });
    const b = w('beta');
    setWallets([a, b], b);
    render(<WalletManagementScreen {...props} />);
    const names = screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent);
    expect(names).toEqual(['beta', 'alpha']);
    expect(screen.getByText('3.00')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Switch to alpha' }));
    expect(useWalletStore.getState().activeWallet?.id).toBe('vault-alpha');
    expect(useRouter.getState().currentRoute).toBe('dashboard');
  });

  it.each([
    ['Import Wallet', 'import-wallet', true],
    ['Watch Address', 'import-watch-only', false],
    ['Connect Pellacor device', 'hardware-wallet', false],
  ])('"+ Add Wallet" → "%s" goes to %s', async (item, route, additional) => {
    setWallets([w('alpha')]);
    render(<WalletManagementScreen {...props} />);
    screen.getByRole('button', { name: '+ Add Wallet' }).focus();
    await userEvent.keyboard('{Enter}');
    expect(await screen.findByRole('menuitem', { name: 'Create New Wallet' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('menuitem', { name: item }));
    expect(useRouter.getState().currentRoute).toBe(route);
    expect(useWalletStore.getState().isCreatingAdditionalWallet).toBe(additional);
  });

  it.each([
    ['an empty phrase', { success: true, data: [] }, 'Failed to generate wallet: Unknown error'],
    ['a core failure', { success: false, error: 'vault locked' }, 'Failed to generate wallet: vault locked'],
  ])('"Create New Wallet" with %s shows the failure and makes no placeholder', async (_n, reply, text) => {
    setWallets([w('alpha')]);
    fake.vault.generateKey.mockResolvedValue(reply);
    fake.vault.getWallets.mockResolvedValue({ success: true, data: [] });
    render(<WalletManagementScreen {...props} />);
    screen.getByRole('button', { name: '+ Add Wallet' }).focus();
    await userEvent.keyboard('{Enter}');
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Create New Wallet' }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(useWalletStore.getState().wallets.map((x) => x.id)).toEqual(['vault-alpha']);
    expect(useRouter.getState().currentRoute).not.toBe('seed-phrase');
  });

  it('"Create New Wallet" makes a placeholder holding the new words and opens the phrase', async () => {
    const words = Array.from({ length: 24 }, (_, i) => `word${i}`);
    setWallets([w('alpha')]);
    fake.vault.generateKey.mockResolvedValue({ success: true, data: [...words] });
    fake.vault.getWallets.mockResolvedValue({ success: true, data: [{ nickname: 'My Wallet', publicKey: 'P', extendedPublicKey: 'X' }] });
    render(<WalletManagementScreen {...props} />);
    screen.getByRole('button', { name: '+ Add Wallet' }).focus();
    await userEvent.keyboard('{Enter}');
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Create New Wallet' }));
    await waitFor(() => expect(useRouter.getState().currentRoute).toBe('seed-phrase'));
    const state = useWalletStore.getState();
    expect(state.isCreatingAdditionalWallet).toBe(true);
    expect(state.activeWallet).toMatchObject({ name: 'My Wallet 3', addresses: [], seedPhrase: words });
  });

  it('renames a vault wallet in the vault and the store, refusing taken names', async () => {
    setWallets([w('alpha'), w('beta')]);
    fake.vault.renameWallet.mockResolvedValue({ success: true, data: { nickname: 'gamma', publicKey: 'alphaADDRESS0123456789', extendedPublicKey: 'z' } });
    render(<WalletManagementScreen {...props} />);
    await openMenu('alpha', 'Rename');
    const field = screen.getByLabelText('Wallet Name');
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    fireEvent.change(field, { target: { value: 'beta' } });
    expect(screen.getByText('A wallet with this name already exists')).toBeInTheDocument();
    expect(save).toBeDisabled();
    fireEvent.change(field, { target: { value: '  ' } });
    expect(save).toBeDisabled();
    fireEvent.change(field, { target: { value: ' gamma ' } });
    await userEvent.type(field, '{Enter}');
    await waitFor(() => expect(fake.vault.renameWallet).toHaveBeenCalledWith('alpha', 'gamma'));
    await waitFor(() => expect(useWalletStore.getState().wallets[0]).toMatchObject({ id: 'vault-gamma', name: 'gamma' }));
  });

  it('shows the vault failure of a rename', async () => {
    setWallets([w('alpha')]);
    fake.vault.renameWallet.mockResolvedValue({ success: false, error: 'wallet not found' });
    render(<WalletManagementScreen {...props} />);
    await openMenu('alpha', 'Rename');
    fireEvent.change(screen.getByLabelText('Wallet Name'), { target: { value: 'new' } });
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Failed to rename wallet: wallet not found')).toBeInTheDocument();
    expect(useWalletStore.getState().wallets[0].name).toBe('alpha');
  });

  it('refuses to delete the only vault wallet', async () => {
    setWallets([w('alpha')]);
    render(<WalletManagementScreen {...props} />);
    await openMenu('alpha', 'Delete');
    expect(screen.getByText('You cannot delete your only wallet. Create another wallet first.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Delete Wallet' })).not.toBeInTheDocument();
  });

  it('deletes after the name is typed in any letter case, warning about the balance', async () => {
    setWallets([w('alpha'), w('Beta', { balance: 65_536 })]);
    fake.vault.deleteWallet.mockResolvedValue({ success: true, data: true });
    render(<WalletManagementScreen {...props} />);
    await openMenu('Beta', 'Delete');
    expect(screen.getByText('Are you sure you want to delete Beta?')).toBeInTheDocument();
    expect(screen.getByText(/This wallet contains 1\.00 NOCK/)).toBeInTheDocument();
    const del = screen.getByRole('button', { name: 'Delete Wallet' });
    expect(del).toBeDisabled();
    await userEvent.type(screen.getByLabelText('Type Beta to confirm deletion'), 'bEtA');
    expect(del).toBeEnabled();
    await userEvent.click(del);
    await waitFor(() => expect(useWalletStore.getState().wallets.map((x) => x.name)).toEqual(['alpha']));
    expect(fake.vault.deleteWallet).toHaveBeenCalledWith('Beta');
  });

  it('deletes a watch-only wallet from the store only', async () => {
    setWallets([w('alpha'), w('watch', { id: 'watch-1', watchOnly: true })]);
    render(<WalletManagementScreen {...props} />);
    await openMenu('watch', 'Delete');
    await userEvent.type(screen.getByLabelText('Type watch to confirm deletion'), 'watch{Enter}');
    await waitFor(() => expect(useWalletStore.getState().wallets).toHaveLength(1));
    expect(fake.vault.deleteWallet).not.toHaveBeenCalled();
  });
});

describe('export', () => {
  const EXPORTED = {
    publicKey: 'P',
    extendedPublicKey: 'zpub',
    privateKey: 'priv',
    extendedPrivateKey: 'zprvSECRET',
    chainCode: [],
    depth: 0,
    index: 0,
    version: 1,
    parentFingerprint: [],
    seedphrase: null,
  };

  it('asks for the password, shows the secret only while held, and forgets it after 30 seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setWallets([w('alpha')]);
    fake.exportWallet.mockResolvedValue(EXPORTED);
    render(<WalletManagementScreen {...props} />);
    await openMenu('alpha', 'Export secret key');
    await userEvent.type(screen.getByLabelText('Password'), 'pw{Enter}');
    await waitFor(() => expect(fake.exportWallet).toHaveBeenCalledWith('alpha', 'pw'));
    const hold = await screen.findByRole('button', { name: 'Hold to show' });
    expect(screen.queryByText('zprvSECRET')).not.toBeInTheDocument();
    fireEvent.pointerDown(hold);
    expect(screen.getByText('zprvSECRET')).toBeInTheDocument();
    fireEvent.pointerUp(hold);
    expect(screen.queryByText('zprvSECRET')).not.toBeInTheDocument();
    fireEvent.keyDown(hold, { key: ' ' });
    expect(screen.getByText('zprvSECRET')).toBeInTheDocument();
    // Held past the lifetime: gone anyway.
    act(() => vi.advanceTimersByTime(SECRET_LIFETIME_MS));
    expect(screen.queryByText('zprvSECRET')).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Hold to show' })).not.toBeInTheDocument();
    expect(screen.getByLabelText('Password')).toHaveValue('');
  });

  it.each([
    ['the password check refuses', () => fake.checkPassword.mockResolvedValue(false)],
    ['the password check fails', () => fake.checkPassword.mockRejectedValue(new Error('failed to unwrap VMK'))],
  ])('refuses a wrong password when %s, and never exports', async (_case, arrange) => {
    setWallets([w('alpha')]);
    arrange();
    fake.exportWallet.mockResolvedValue(EXPORTED);
    render(<WalletManagementScreen {...props} />);
    await openMenu('alpha', 'Export secret key');
    await userEvent.type(screen.getByLabelText('Password'), 'bad{Enter}');
    expect(await screen.findByText('Incorrect password')).toBeInTheDocument();
    expect(fake.exportWallet).not.toHaveBeenCalled();
  });

  it('shows the core error of a refused export and keeps nothing', async () => {
    setWallets([w('alpha')]);
    fake.exportWallet.mockRejectedValue(new Error('Incorrect password'));
    render(<WalletManagementScreen {...props} />);
    await openMenu('alpha', 'Export secret key');
    await userEvent.type(screen.getByLabelText('Password'), 'bad{Enter}');
    expect(await screen.findByText('Incorrect password')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Hold to show' })).not.toBeInTheDocument();
  });

  it('copies only after the clipboard warning is accepted', async () => {
    setWallets([w('alpha')]);
    fake.exportWallet.mockResolvedValue({ ...EXPORTED, seedphrase: ['abandon', 'art'] });
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<WalletManagementScreen {...props} />);
    await openMenu('alpha', 'Export secret key');
    await userEvent.type(screen.getByLabelText('Password'), 'pw{Enter}');
    await userEvent.click(await screen.findByRole('button', { name: 'Copy…' }));
    expect(screen.getByText(CLIPBOARD_WARNING)).toBeInTheDocument();
    expect(writeText).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: 'Copy anyway' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('abandon art'));
  });

  it('is not offered for watch-only wallets', async () => {
    setWallets([w('watch', { watchOnly: true })]);
    render(<WalletManagementScreen {...props} />);
    const card = screen.getByRole('heading', { name: 'watch' }).closest('article')!;
    (card.querySelector('button[aria-label="Wallet options"]') as HTMLElement).focus();
    await userEvent.keyboard('{Enter}');
    await screen.findByRole('menuitem', { name: 'Rename' });
    expect(screen.queryByRole('menuitem', { name: 'Export secret key' })).not.toBeInTheDocument();
  });
});
