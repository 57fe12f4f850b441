import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ADDRESS, makeFakes, WORDS } from './test-fakes';

const fake = vi.hoisted(() => ({ current: null as unknown as ReturnType<typeof makeFakes> }));
vi.mock('../../platform/vault/results', async () => {
  const { makeFakes: make } = await import('./test-fakes');
  fake.current = make();
  return fake.current.vault;
});
vi.mock('../../platform/desktop-storage', () => ({
  desktopStorage: new Proxy({}, { get: (_t, k: string) => (fake.current.storage as Record<string, unknown>)[k] }),
}));
vi.mock('../../platform/files', () => ({ saveBytesAsFile: (name: string, bytes: unknown) => (fake.current.save as (...a: unknown[]) => unknown)(name, bytes) }));
vi.mock('../../network/rpc', () => ({ getRPCClient: () => ({}), getRPCClientV1: () => ({}) }));

import { useRouter } from '../../state/router';
import { getPendingMnemonic } from '../../state/wallet-service';
import { useWalletStore } from '../../state/wallet-store';
import { ConfirmSeedScreen } from './ConfirmSeedScreen';
import { startCreateFlow, wipeOnboardingSecrets } from './flow';
import { ImportWalletScreen } from './ImportWalletScreen';
import { ImportWatchOnlyScreen } from './ImportWatchOnlyScreen';
import { PasswordCreationScreen } from './PasswordCreationScreen';
import { CLIPBOARD_WARNING, SeedPhraseScreen } from './SeedPhraseScreen';
import { WalletCreatedScreen, WalletImportedScreen } from './SuccessScreens';
import { WelcomeScreen } from './WelcomeScreen';

const vault = () => fake.current.vault;
const route = () => useRouter.getState().currentRoute;

beforeEach(() => {
  useWalletStore.getState().reset();
  useRouter.getState().reset();
  wipeOnboardingSecrets();
  vi.clearAllMocks();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('welcome', () => {
  it('offers the three ways in and creates a wallet', async () => {
    render(<WelcomeScreen />);
    expect(screen.getByText('Your secure gateway to Nockchain')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Create New Wallet' }));
    await waitFor(() => expect(route()).toBe('seed-phrase'));
  });

  it('shows a generation failure and stays', async () => {
    vault().generateKey.mockResolvedValueOnce({ success: false, error: '' } as never);
    render(<WelcomeScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Create New Wallet' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to generate wallet: Unknown error');
    expect(route()).toBe('welcome');
  });

  it.each([
    ['Connect Hardware Wallet', 'hardware-wallet'],
    ['Import Wallet', 'import-wallet'],
  ])('"%s" goes to %s', async (label, target) => {
    useWalletStore.getState().setCreatingAdditionalWallet(true);
    render(<WelcomeScreen />);
    await userEvent.click(screen.getByRole('button', { name: label }));
    expect(route()).toBe(target);
    if (target === 'import-wallet') expect(useWalletStore.getState().isCreatingAdditionalWallet).toBe(false);
  });
});

describe('recovery phrase', () => {
  it('lists the 24 words numbered, with the warning', async () => {
    await startCreateFlow();
    render(<SeedPhraseScreen />);
    expect(screen.getByText('Write down these 24 words in order. This is the only way to recover your wallet.')).toBeTruthy();
    const items = screen.getByRole('list', { name: 'Recovery phrase' }).querySelectorAll('li');
    expect(items).toHaveLength(24);
    expect(items[0].textContent).toBe('1.word1');
    expect(items[23].textContent).toBe('24.word24');
    expect(screen.getByText('⚠️ Never share this phrase. Anyone with these words can steal your funds.')).toBeTruthy();
  });

  it('copies only after the clipboard warning is accepted, then reads "Copied" for 2 seconds', async () => {
    await startCreateFlow();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<SeedPhraseScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(screen.getByRole('alertdialog').textContent).toContain(CLIPBOARD_WARNING);
    expect(writeText).not.toHaveBeenCalled();
    // Escape closes the question without copying.
    fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(writeText).not.toHaveBeenCalled();

    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy anyway' }));
    });
    expect(writeText).toHaveBeenCalledWith(WORDS.join(' '));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });

  it('saves the words as a text file after its warning', async () => {
    await startCreateFlow();
    render(<SeedPhraseScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await userEvent.click(screen.getByRole('button', { name: 'Save anyway' }));
    await waitFor(() => expect(fake.current.save).toHaveBeenCalled());
    const [name, bytes] = fake.current.save.mock.calls[0] as unknown as [string, Uint8Array];
    expect(name).toBe('pellacor-seed-phrase.txt');
    expect(new TextDecoder().decode(bytes)).toBe(WORDS.join(' '));
  });

  it.each([
    [false, 'welcome'],
    [true, 'wallet-management'],
  ])('back (additional wallet: %s) drops the placeholder and the words, to %s', async (additional, target) => {
    useWalletStore.getState().setCreatingAdditionalWallet(additional);
    await startCreateFlow();
    const words = useWalletStore.getState().activeWallet!.seedPhrase!;
    render(<SeedPhraseScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(route()).toBe(target);
    expect(useWalletStore.getState().wallets).toEqual([]);
    expect(useWalletStore.getState().isCreatingAdditionalWallet).toBe(false);
    expect(getPendingMnemonic().mnemonic).toBeNull();
    expect(words.every((w) => w === '')).toBe(true);
  });

  it('without a waiting phrase says so instead of an empty grid', () => {
    render(<SeedPhraseScreen />);
    expect(screen.getByText('No recovery phrase is waiting. Go back and start again.')).toBeTruthy();
    expect((screen.getByRole('button', { name: "I've Written It Down" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('phrase check', () => {
  it('without a waiting phrase asks nothing', () => {
    render(<ConfirmSeedScreen />);
    expect(screen.getByText('No recovery phrase is waiting. Go back and start again.')).toBeTruthy();
    expect(screen.queryByRole('group', { name: 'Word options' })).toBeNull();
  });

  it('asks for a word, refuses wrong ones and continues to the password', async () => {
    await startCreateFlow();
    render(<ConfirmSeedScreen />);
    const question = screen.getByText(/^What is word #\d+\?$/).textContent!;
    const correct = WORDS[Number(/#(\d+)/.exec(question)![1]) - 1];
    const group = screen.getByRole('group', { name: 'Word options' });
    const buttons = [...group.querySelectorAll('button')];
    expect(buttons.length).toBe(4);

    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.getByText('Please select a word')).toBeTruthy();

    const wrong = buttons.find((b) => b.textContent !== correct)!;
    await userEvent.click(wrong);
    expect(screen.getByText('Incorrect word. Please try again.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(route()).toBe('seed-phrase');

    await userEvent.click(buttons.find((b) => b.textContent === correct)!);
    expect(screen.getByText('✓ Correct!')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(route()).toBe('password-creation'));
  });
});

describe('password', () => {
  async function fill(pw: string, confirm: string, agree = true) {
    await userEvent.type(screen.getByLabelText('Password'), pw);
    await userEvent.type(screen.getByLabelText('Confirm Password'), confirm);
    if (agree) await userEvent.click(screen.getByRole('checkbox', { name: 'Agree to terms' }));
  }

  it('enables "Finish Setup" only with both fields and the box ticked', async () => {
    render(<PasswordCreationScreen />);
    const finish = screen.getByRole('button', { name: 'Finish Setup' }) as HTMLButtonElement;
    expect(finish.disabled).toBe(true);
    await fill('Abcdefgh1', 'Abcdefgh1', false);
    expect(finish.disabled).toBe(true);
    await userEvent.click(screen.getByRole('checkbox', { name: 'Agree to terms' }));
    expect(finish.disabled).toBe(false);
    expect(screen.getByText('Medium password')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Terms of Service' }).getAttribute('href')).toMatch(/^https:\/\//);
    expect(screen.getByRole('link', { name: 'Privacy Policy' }).getAttribute('href')).toMatch(/^https:\/\//);
  });

  it.each([
    ['Abcdefg', 'Abcdefg', 'Password must be at least 8 characters'],
    ['Abcdefgh1', 'Abcdefgh2', 'Passwords do not match'],
  ])('%s / %s: "%s" and nothing is stored', async (pw, confirm, message) => {
    await startCreateFlow();
    render(<PasswordCreationScreen />);
    await fill(pw, confirm);
    await userEvent.click(screen.getByRole('button', { name: 'Finish Setup' }));
    expect(screen.getByText(message)).toBeTruthy();
    expect(vault().newVault).not.toHaveBeenCalled();
    expect(vault().importWallet).not.toHaveBeenCalled();
  });

  it('Enter submits; the vault is made and the flow moves on', async () => {
    await startCreateFlow();
    useRouter.getState().navigate('password-creation');
    render(<PasswordCreationScreen />);
    await fill('Abcdefgh1!', 'Abcdefgh1!');
    await userEvent.type(screen.getByLabelText('Confirm Password'), '{Enter}');
    await waitFor(() => expect(route()).toBe('wallet-created'));
    expect(vault().newVault).toHaveBeenCalledWith('Abcdefgh1!');
  });

  it('a vault failure shows its text and keeps the form', async () => {
    await startCreateFlow();
    vault().newVault.mockResolvedValueOnce({ success: false, error: 'x' } as never);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<PasswordCreationScreen />);
    await fill('Abcdefgh1!', 'Abcdefgh1!');
    await userEvent.click(screen.getByRole('button', { name: 'Finish Setup' }));
    expect((await screen.findByText('Failed to create vault')).closest('[role=alert]')).toBeTruthy();
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('Abcdefgh1!');
  });
});

describe('success screens', () => {
  it('"wallet created" moves to the dashboard after 2.8 seconds', () => {
    vi.useFakeTimers();
    render(<WalletCreatedScreen />);
    expect(screen.getByText('Congratulations!')).toBeTruthy();
    expect(screen.getByText('Your new wallet has been created successfully')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2799));
    expect(route()).toBe('welcome');
    act(() => vi.advanceTimersByTime(1));
    expect(route()).toBe('dashboard');
  });

  it('"wallet imported" counts up, then verifies, then moves on', () => {
    vi.useFakeTimers();
    render(<WalletImportedScreen />);
    expect(screen.getByText('Importing your wallet...')).toBeTruthy();
    act(() => vi.advanceTimersByTime(20 * 33));
    expect(screen.getByRole('progressbar').getAttribute('value')).toBe('99');
    act(() => vi.advanceTimersByTime(20));
    expect(screen.getByText('Verifying...')).toBeTruthy();
    expect(screen.getByText('Welcome Back!')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2800));
    expect(route()).toBe('dashboard');
  });
});

describe('import', () => {
  it('pre-fills the default name, flags a taken name and refuses a 21st character', async () => {
    useWalletStore.getState().importWatchOnlyAddress(ADDRESS, 'Savings');
    render(<ImportWalletScreen />);
    const name = screen.getByLabelText('Wallet Name') as HTMLInputElement;
    expect(name.value).toBe('My Wallet 2');
    await userEvent.clear(name);
    await userEvent.type(name, 'Savings');
    expect(screen.getByText('A wallet with this name already exists')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Import Wallet' }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.clear(name);
    await userEvent.type(name, 'x'.repeat(25));
    expect(name.value).toHaveLength(20);
  });

  it.each([
    ['', 'Please enter your seed phrase'],
    [WORDS.slice(0, 23).join(' '), 'Invalid seed phrase. Please enter exactly 24 words'],
  ])('refuses %j with its message', async (phrase, message) => {
    render(<ImportWalletScreen />);
    if (phrase) fireEvent.change(screen.getByLabelText('Seed Phrase'), { target: { value: phrase } });
    await userEvent.click(screen.getByRole('button', { name: 'Import Wallet' }));
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(route()).toBe('welcome');
  });

  it('24 words move on to the password, and Enter submits', async () => {
    render(<ImportWalletScreen />);
    const field = screen.getByLabelText('Seed Phrase');
    fireEvent.change(field, { target: { value: WORDS.join('   ') } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(route()).toBe('password-creation-import'));
    expect(getPendingMnemonic().mnemonic).toEqual(WORDS);
  });
});

describe('watch-only', () => {
  it.each([
    ['  ', 'Please enter an address to watch'],
    ['not an address', 'Invalid address format'],
  ])('refuses %j', async (text, message) => {
    render(<ImportWatchOnlyScreen />);
    fireEvent.change(screen.getByLabelText('Address'), { target: { value: text } });
    await userEvent.click(screen.getByRole('button', { name: 'Watch Address' }));
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(useWalletStore.getState().wallets).toEqual([]);
  });

  it('adds the address under "Watch-Only Wallet" and opens the dashboard', async () => {
    render(<ImportWatchOnlyScreen />);
    fireEvent.change(screen.getByLabelText('Address'), { target: { value: `  ${ADDRESS}\n` } });
    await userEvent.click(screen.getByRole('button', { name: 'Watch Address' }));
    await waitFor(() => expect(route()).toBe('dashboard'));
    const w = useWalletStore.getState().activeWallet!;
    expect([w.name, w.addresses, w.watchOnly]).toEqual(['Watch-Only Wallet', [ADDRESS], true]);
    expect(fake.current.storage.set).toHaveBeenCalled();
  });
});
