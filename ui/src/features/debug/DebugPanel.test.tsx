import '@testing-library/jest-dom/vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  vault: {
    vaultStatus: vi.fn(),
    showLogs: vi.fn(),
    exportWallet: vi.fn(),
    generateKey: vi.fn(),
  },
}));

vi.mock('../../platform/vault/results', () => fake.vault);
vi.mock('../../network/rpc', () => ({ getRPCClientV1: () => ({ request: vi.fn(async () => []) }) }));

import { DEFAULT_SETTINGS, useSettings } from '../../state/settings';
import { DebugPanel } from './DebugPanel';
import { parseSandboxRecipients, redact } from './sandbox';

describe('sandbox recipients', () => {
  it.each([
    ['', 'Recipients JSON cannot be empty.'],
    ['{', 'Failed to parse recipients JSON.'],
    ['{"address":"a"}', 'Recipients JSON must be an array of { address, gift } objects.'],
    ['[]', 'Provide at least one recipient.'],
    ['[{"address":"a","gift":1}, 5]', 'Recipient #2 must be an object.'],
    ['[{"gift":1}]', 'Recipient #1 is missing an address.'],
    ['[{"address":"a","gift":0.5}]', 'Recipient #1 must have a positive gift amount.'],
    ['[{"address":"a","gift":"x"}]', 'Recipient #1 must have a positive gift amount.'],
  ])('%j gives %s', (text, error) => {
    expect(parseSandboxRecipients(text)).toEqual({ ok: false, error });
  });

  it('rounds gifts down to whole nicks', () => {
    expect(parseSandboxRecipients('[{"address":" a ","gift":7.9}]')).toEqual({ ok: true, recipients: [{ address: 'a', gift: 7 }] });
  });

  it('hides secret fields at any depth', () => {
    expect(redact({ success: true, data: { wallet: { publicKey: 'P', extendedPrivateKey: 'zprv', seedphrase: ['a'] } } })).toEqual({
      success: true,
      data: { wallet: { publicKey: 'P', extendedPrivateKey: '[hidden]', seedphrase: '[hidden]' } },
    });
  });
});

describe('DebugPanel', () => {
  beforeEach(() => {
    vi.clearAllMocks();
    useSettings.setState({ settings: { ...DEFAULT_SETTINGS, developerMode: true } });
  });

  it('shows the vault status and its errors', async () => {
    fake.vault.vaultStatus.mockResolvedValueOnce({ success: true, data: { exists: true, unlocked: false } });
    fake.vault.vaultStatus.mockResolvedValueOnce({ success: false, error: 'boom' });
    render(<DebugPanel />);
    await userEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('Exists: Yes · Unlocked: No')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('Error: boom')).toBeInTheDocument();
  });

  it('lists the vault log with times and operations', async () => {
    fake.vault.showLogs.mockResolvedValue({ success: true, data: [{ timestamp: 1_700_000_000, operation: 'unlock' }] });
    render(<DebugPanel />);
    const logs = screen.getByRole('heading', { name: 'Logs' }).closest('section')!;
    await userEvent.click(logs.querySelector('button')!);
    expect(await screen.findByText('2023-11-14T22:13:20.000Z')).toBeInTheDocument();
    expect(screen.getByText(/unlock/)).toBeInTheDocument();
  });

  it('records an export without its secrets and forgets the password', async () => {
    fake.vault.exportWallet.mockResolvedValue({ success: true, data: { publicKey: 'PUB', extendedPrivateKey: 'zprvSECRET' } });
    render(<DebugPanel />);
    await userEvent.type(screen.getByLabelText('Nickname to export'), 'main');
    await userEvent.type(screen.getByLabelText('Vault password'), 'pw');
    await userEvent.click(screen.getByRole('button', { name: 'Export' }));
    await waitFor(() => expect(fake.vault.exportWallet).toHaveBeenCalledWith('main', 'pw'));
    expect(screen.getByLabelText('Vault password')).toHaveValue('');
    expect(document.body.textContent).not.toContain('zprvSECRET');
    expect(document.body.textContent).toContain('PUB');
  });

  it('a generated key can be copied or forgotten but is never painted', async () => {
    const words = Array.from({ length: 24 }, (_, i) => `word${i}x`);
    fake.vault.generateKey.mockResolvedValue({ success: true, data: words });
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<DebugPanel />);
    await userEvent.click(screen.getByRole('button', { name: 'Generate 24-word key' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Copy key' }));
    expect(writeText).toHaveBeenCalledWith(words.join(' '));
    expect(document.body.textContent).not.toContain('word7x');
    expect(document.body.textContent).toContain('24 words');
    await userEvent.click(screen.getByRole('button', { name: 'Forget key' }));
    expect(screen.queryByRole('button', { name: 'Copy key' })).toBeNull();
  });

  it('hides itself', async () => {
    render(<DebugPanel />);
    await userEvent.click(screen.getByRole('button', { name: 'Hide debug panel' }));
    expect(useSettings.getState().settings.developerMode).toBe(false);
  });
});
