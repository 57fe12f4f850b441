import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../network/rpc', () => {
  const rpc = {
    getBalance: vi.fn(async () => 0),
    getTransactions: vi.fn(async () => []),
    getNotesByAddress: vi.fn(async () => []),
  };
  return { getRPCClient: () => rpc, getRPCClientV1: () => rpc };
});

import { setTransport, type Reply } from '../platform/bridge';
import { useRouter } from '../state/router';
import { useWalletStore } from '../state/wallet-store';
import { DesktopLayout } from './DesktopLayout';
import { setAppConfig } from '../platform/app-config';

interface Shell {
  status: { exists: boolean; unlocked: boolean } | Error;
  wallets: { nickname: string; publicKey: string; extendedPublicKey: string }[];
  storage: Map<string, unknown>;
  handoff: string | null;
  messages: string[];
}

let shell: Shell;

function installShell(overrides: Partial<Shell> = {}) {
  shell = { status: { exists: false, unlocked: false }, wallets: [], storage: new Map(), handoff: null, messages: [], ...overrides };
  setTransport(async (cmd, args): Promise<Reply> => {
    switch (cmd) {
      case 'vault_message': {
        const type = (args.message as { type: string }).type;
        shell.messages.push(type);
        if (type === 'vault:status') {
          return shell.status instanceof Error ? { ok: false, error: shell.status.message } : { ok: true, value: shell.status };
        }
        if (type === 'vault:getWallets') return { ok: true, value: { wallets: shell.wallets } };
        if (type === 'vault:lock') {
          shell.status = { exists: true, unlocked: false };
          return { ok: true, value: null };
        }
        return { ok: false, error: `unexpected ${type}` };
      }
      case 'desktop_storage_get': {
        const keys = args.keys as string[];
        return { ok: true, value: Object.fromEntries(keys.filter((k) => shell.storage.has(k)).map((k) => [k, shell.storage.get(k)])) };
      }
      case 'desktop_storage_set':
        for (const [k, v] of Object.entries(args.items as Record<string, unknown>)) shell.storage.set(k, v);
        return { ok: true, value: null };
      case 'desktop_storage_remove':
        return { ok: true, value: null };
      case 'handoff_take': {
        const q = shell.handoff;
        shell.handoff = null;
        return { ok: true, value: q };
      }
      default:
        return { ok: false, error: `unexpected ${cmd}` };
    }
  });
}

const WALLET = { nickname: 'main', publicKey: 'ADDRmain', extendedPublicKey: 'zpub' };

async function started(heading: string) {
  render(<DesktopLayout />);
  await screen.findByRole('heading', { name: heading, level: 1 });
  await waitFor(() => expect(document.documentElement.dataset.appReady).toBe('1'));
}

beforeEach(() => {
  localStorage.clear();
  useRouter.getState().reset();
  useWalletStore.getState().reset();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  setTransport(undefined);
  delete document.documentElement.dataset.appReady;
  vi.restoreAllMocks();
});

describe('start-up routing', () => {
  it.each([
    ['no vault', { status: { exists: false, unlocked: false } }, 'Welcome to Pellacor', 'welcome'],
    ['locked vault', { status: { exists: true, unlocked: false } }, 'Wallet Locked', 'lock-screen'],
    ['unlocked vault with wallets', { status: { exists: true, unlocked: true }, wallets: [WALLET] }, 'Overview', 'dashboard'],
    ['unlocked vault without wallets', { status: { exists: true, unlocked: true }, wallets: [] }, 'Welcome to Pellacor', 'welcome'],
  ])('%s', async (_name, setup, heading, route) => {
    installShell(setup);
    await started(heading);
    expect(useRouter.getState().currentRoute).toBe(route);
  });

  it('unlocked with wallets: the sidebar navigates and lists the wallets', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    const nav = screen.getByRole('complementary', { name: 'Wallet navigation' });
    expect(within(nav).getByRole('button', { name: 'Overview' }).getAttribute('aria-current')).toBe('page');
    const wallet = within(nav).getByRole('button', { name: 'main, Nockchain' });
    expect(wallet.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(within(nav).getByRole('button', { name: 'Receive' }));
    expect(await screen.findByRole('heading', { name: 'Receive', level: 1 })).toBeTruthy();
    expect(useWalletStore.getState().activeWallet?.id).toBe('vault-main');
  });

  it('a long wallet name is cut in the sidebar but stays readable in full as tooltip and accessible name', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    const long = "Cold storage signer \u00b7 m/44'/6162'/0'/0/12";
    act(() => {
      useWalletStore.setState((s) => ({
        wallets: [
          ...s.wallets,
          { id: 'hw-1', name: long, addresses: ['HwAddr'], currentAddressIndex: 0, balance: 0, createdAt: 1, lastUsed: 1, hardware: { product: 'signer', transport: 'hid' } },
        ],
      }));
    });
    const nav = screen.getByRole('complementary', { name: 'Wallet navigation' });
    // The accessible name carries the whole name, not the part that fits, apart from the kind.
    const button = within(nav).getByRole('button', { name: `${long}, Hardware` });
    expect(button.getAttribute('title')).toBe(long);
    expect(button.querySelector('.wallet-switcher-name')?.textContent).toBe(long);
  });

  it.each([
    [false, 'Mainnet'],
    [true, 'Local devnet'],
  ])('the sidebar names the network (devnet %s)', async (devnet, label) => {
    setAppConfig({ version: '1', serviceOrigin: 'http://127.0.0.1:1', explorerUrl: '', openerHosts: [], nativeSave: false, devnet });
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    const nav = screen.getByRole('complementary', { name: 'Wallet navigation' });
    expect(within(nav).getByText(label)).toBeTruthy();
    setAppConfig(undefined);
  });

  it('no vault but a stored watch-only wallet goes to the dashboard', async () => {
    installShell({
      storage: new Map([
        [
          'walletState',
          {
            wallets: [{ id: 'wallet-1', name: 'watch', addresses: ['W'], currentAddressIndex: 0, balance: 0, watchOnly: true, createdAt: 1, lastUsed: 1 }],
            activeWallet: { id: 'wallet-1' },
            lastActivityTime: 1,
          },
        ],
      ]),
    });
    await started('Overview');
    expect(within(screen.getByRole('complementary')).getByText('Watch only')).toBeTruthy();
  });

  it('an unreadable vault shows the retry screen, and "Try again" recovers', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    installShell({ status: new Error('Stored vault is invalid; preserve its data for recovery') });
    render(<DesktopLayout />);
    expect(await screen.findByRole('heading', { name: 'Unable to load your wallet' })).toBeTruthy();
    expect(log).toHaveBeenCalledWith('Failed to initialize wallet:', expect.any(Error));
    await waitFor(() => expect(document.documentElement.dataset.appReady).toBe('1'));
    shell.status = { exists: false, unlocked: false };
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('heading', { name: 'Welcome to Pellacor', level: 1 })).toBeTruthy();
  });
});

describe('hand-off at start', () => {
  const PAY = '?handoff=1&action=pay&to=ADDRx&amount=1.5&origin=shop';

  it('a payment with the vault unlocked opens the send form with the recipients', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET], handoff: PAY });
    await started('Send');
    expect(useRouter.getState().routeData).toEqual({ recipients: [{ address: 'ADDRx', amount: '1.5' }], origin: 'shop' });
    expect(localStorage.getItem('handoffRequest')).toBeNull();
  });

  it('a payment with the vault locked waits on the lock screen, kept for after the unlock', async () => {
    installShell({ status: { exists: true, unlocked: false }, handoff: PAY });
    await started('Wallet Locked');
    expect(JSON.parse(localStorage.getItem('handoffRequest')!)).toMatchObject({ action: 'send' });
  });

  it('a blob opens the signing screen whatever the vault state', async () => {
    installShell({ status: { exists: true, unlocked: false }, handoff: '?handoff=1&action=jam&=QUJD&toSign=1' });
    await started('Review Transaction');
    expect(useRouter.getState().routeData).toEqual({ jam: 'QUJD', toSign: true, origin: undefined });
  });

  it('a refused request changes nothing', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET], handoff: '?handoff=1&action=drain' });
    await started('Overview');
    expect(localStorage.getItem('handoffRequest')).toBeNull();
  });

  it('a request handed over by a second start is served at once', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    shell.handoff = '?handoff=1&action=send&to=B&amount=2';
    act(() => void window.dispatchEvent(new Event('pellacor:handoff')));
    expect(await screen.findByRole('heading', { name: 'Send', level: 1 })).toBeTruthy();
    expect(useRouter.getState().routeData).toEqual({ recipients: [{ address: 'B', amount: '2' }], origin: undefined });
  });
});

describe('lock shortcut', () => {
  it('Ctrl+Shift+L locks from the dashboard', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    fireEvent.keyDown(window, { key: 'L', ctrlKey: true, shiftKey: true });
    expect(await screen.findByRole('heading', { name: 'Wallet Locked', level: 1 })).toBeTruthy();
    expect(shell.messages).toContain('vault:lock');
    expect(useWalletStore.getState().isLocked).toBe(true);
  });

  it('does nothing on the welcome screen', async () => {
    installShell();
    await started('Welcome to Pellacor');
    fireEvent.keyDown(window, { key: 'l', metaKey: true, shiftKey: true });
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.messages).not.toContain('vault:lock');
    expect(useRouter.getState().currentRoute).toBe('welcome');
  });
});

describe('desktop layout', () => {
  it.each([
    ['seed-phrase', 1, 3],
    ['confirm-seed', 2, 3],
    ['password-creation', 3, 3],
    ['import-wallet', 1, 2],
    ['password-creation-import', 2, 2],
  ] as const)('%s shows a centred card with step %i of %i and no sidebar', async (route, step, total) => {
    installShell();
    await started('Welcome to Pellacor');
    act(() => useRouter.getState().navigate(route));
    const bar = await screen.findByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe(String(step));
    expect(bar.getAttribute('aria-valuemax')).toBe(String(total));
    expect(screen.queryByRole('complementary')).toBeNull();
    expect(document.querySelectorAll('.progress-step-done')).toHaveLength(step);
  });

  it('start-up is not run again when the layout switches between its two forms', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    const statusReads = shell.messages.filter((m) => m === 'vault:status').length;
    act(() => useRouter.getState().navigate('seed-phrase'));
    act(() => useRouter.getState().navigate('dashboard'));
    await screen.findByRole('heading', { name: 'Overview', level: 1 });
    expect(shell.messages.filter((m) => m === 'vault:status').length).toBe(statusReads);
  });

  it('a desktop error shows in the banner until dismissed', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    act(() => void window.dispatchEvent(new CustomEvent('desktop-error', { detail: 'Unable to open link: URL not allowed' })));
    expect((await screen.findByRole('alert')).textContent).toContain('Unable to open link: URL not allowed');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss error' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a refused lock shows its banner and stays', async () => {
    installShell({ status: { exists: true, unlocked: true }, wallets: [WALLET] });
    await started('Overview');
    shell.status = { exists: true, unlocked: false };
    const original = shell.messages;
    setTransport(async (cmd, args) =>
      cmd === 'vault_message' && (args.message as { type: string }).type === 'vault:lock'
        ? { ok: false, error: 'Vault is already locked' }
        : { ok: true, value: null },
    );
    fireEvent.click(screen.getByRole('button', { name: /Lock wallet/ }));
    expect((await screen.findByRole('alert')).textContent).toContain('Unable to lock your wallet. Try again.');
    expect(useRouter.getState().currentRoute).toBe('dashboard');
    expect(original).not.toContain('vault:lock');
  });
});
