import { beforeEach, describe, expect, it, vi } from 'vitest';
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
vi.mock('../../network/rpc', () => ({ getRPCClient: () => ({}), getRPCClientV1: () => ({}) }));

import { useRouter } from '../../state/router';
import { getPendingMnemonic, setPendingMnemonic } from '../../state/wallet-service';
import { useWalletStore } from '../../state/wallet-store';
import {
  checkPhrase,
  continueAfterConfirm,
  finishWithPassword,
  importPhrase,
  makeQuiz,
  passwordStrength,
  startCreateFlow,
  storePendingWallet,
  wipeOnboardingSecrets,
} from './flow';

const vault = () => fake.current.vault;

beforeEach(() => {
  useWalletStore.getState().reset();
  useRouter.getState().reset();
  wipeOnboardingSecrets();
  vi.clearAllMocks();
});

describe('phrase check question', () => {
  it('asks a word of the phrase among up to three distractors that are not in the phrase', () => {
    const words = [...WORDS.slice(0, 22), 'adult', 'abandon'];
    for (let i = 0; i < 50; i += 1) {
      const q = makeQuiz(words);
      expect(q.position).toBeGreaterThanOrEqual(1);
      expect(q.position).toBeLessThanOrEqual(24);
      expect(q.correct).toBe(words[q.position - 1]);
      expect(q.options).toContain(q.correct);
      expect(new Set(q.options).size).toBe(q.options.length);
      expect(q.options).toHaveLength(4);
      const others = q.options.filter((w) => w !== q.correct);
      for (const w of others) expect(words).not.toContain(w);
    }
  });

  it('draws every position with a fair source', () => {
    const seen = new Set<number>();
    for (let k = 0; k < 24; k += 1) seen.add(makeQuiz(WORDS, () => (k + 0.5) / 24).position);
    expect(seen.size).toBe(24);
  });
});

describe('password strength', () => {
  it.each([
    ['', 0, null],
    ['abcdefgh', 2, 'Weak'],
    ['Abcdefgh1', 4, 'Medium'],
    ['Abcdefgh1234!', 6, 'Strong'],
    ['ab', 1, 'Weak'],
  ])('%j scores %i', (pw, score, label) => {
    expect(passwordStrength(pw)).toEqual({ score, label });
  });
});

describe('import phrase check', () => {
  const many = (n: number, sep = ' ') => Array.from({ length: n }, () => 'abandon').join(sep);
  it.each([
    ['blank', '   ', 'Please enter your seed phrase'],
    ['23 words', many(23), 'Invalid seed phrase. Please enter exactly 24 words'],
    ['25 words', many(25), 'Invalid seed phrase. Please enter exactly 24 words'],
    ['24 words, several blanks', `  ${many(24, '   ')}\n`, null],
  ])('%s', (_n, text, expected) => {
    expect(checkPhrase(text)).toBe(expected);
  });
});

describe('create flow', () => {
  it('keeps the words in memory only and names the wallet over store and vault names', async () => {
    vault().getWallets.mockResolvedValueOnce({
      success: true,
      data: [{ nickname: 'My Wallet', publicKey: 'x', extendedPublicKey: 'z' }],
    } as never);
    expect(await startCreateFlow()).toEqual({ ok: true });
    const pending = getPendingMnemonic();
    expect(pending.mnemonic).toEqual(WORDS);
    expect(pending.walletName).toBe('My Wallet 2');
    const placeholder = useWalletStore.getState().activeWallet!;
    expect(placeholder.addresses).toEqual([]);
    expect(placeholder.seedPhrase).toEqual(WORDS);
    expect(useRouter.getState().currentRoute).toBe('seed-phrase');
    expect(JSON.stringify(fake.current.storage.set.mock.calls)).not.toContain('word1');
  });

  it('reports a generation failure with its text', async () => {
    vault().generateKey.mockResolvedValueOnce({ success: false, error: 'no entropy' } as never);
    expect(await startCreateFlow()).toEqual({ ok: false, message: 'Failed to generate wallet: no entropy' });
    expect(useRouter.getState().currentRoute).toBe('welcome');
  });

  it('the password step creates and opens the vault, stores the wallet and wipes the phrase', async () => {
    await startCreateFlow();
    const placeholderWords = useWalletStore.getState().activeWallet!.seedPhrase!;
    useRouter.getState().navigate('password-creation');
    expect(await finishWithPassword('Password1!', 'create')).toEqual({ ok: true });
    expect(vault().newVault).toHaveBeenCalledWith('Password1!');
    expect(vault().unlockVault).toHaveBeenCalledWith('Password1!');
    expect(vault().importWallet).toHaveBeenCalledWith('My Wallet', WORDS.join(' '));
    const s = useWalletStore.getState();
    expect(s.wallets.map((w) => [w.id, w.addresses[0]])).toEqual([['vault-My Wallet', ADDRESS]]);
    expect(s.activeWallet?.id).toBe('vault-My Wallet');
    expect(getPendingMnemonic().mnemonic).toBeNull();
    expect(placeholderWords.every((w) => w === '')).toBe(true);
    expect(useRouter.getState().currentRoute).toBe('wallet-created');
  });

  it.each([
    ['vault creation', () => vault().newVault.mockResolvedValueOnce({ success: false, error: 'x' } as never), 'Failed to create vault'],
    ['unlock', () => vault().unlockVault.mockResolvedValueOnce({ success: false, error: 'bad' } as never), 'Failed to unlock vault: bad'],
    [
      'storing',
      () => vault().importWallet.mockResolvedValueOnce({ success: false, error: 'Wallet exists' } as never),
      'Failed to save wallet to vault: Wallet exists',
    ],
  ])('a failing %s stays on the screen and keeps the phrase', async (_n, arrange, message) => {
    await startCreateFlow();
    useRouter.getState().navigate('password-creation');
    arrange();
    expect(await finishWithPassword('Password1!', 'create')).toEqual({ ok: false, message });
    expect(getPendingMnemonic().mnemonic).toEqual(WORDS);
    expect(useRouter.getState().currentRoute).toBe('password-creation');
  });

  it('with an open vault the check stores at once and goes to the dashboard', async () => {
    useWalletStore.getState().setCreatingAdditionalWallet(true);
    await startCreateFlow();
    vault().vaultStatus.mockResolvedValueOnce({ success: true, data: { exists: true, unlocked: true } } as never);
    expect(await continueAfterConfirm()).toEqual({ ok: true });
    expect(useRouter.getState().currentRoute).toBe('dashboard');
    expect(useWalletStore.getState().isCreatingAdditionalWallet).toBe(false);
    expect(vault().newVault).not.toHaveBeenCalled();
  });

  it('without pending words storing fails silently', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await storePendingWallet()).toEqual({ ok: false });
    expect(err).toHaveBeenCalledWith('No pending mnemonic found');
    err.mockRestore();
  });
});

describe('leaving a flow', () => {
  it('wipes the pending phrase and the placeholder when the route leaves the flow', async () => {
    await startCreateFlow();
    const words = useWalletStore.getState().activeWallet!.seedPhrase!;
    useRouter.getState().navigate('confirm-seed');
    expect(getPendingMnemonic().mnemonic).not.toBeNull();
    useRouter.getState().navigate('welcome');
    expect(getPendingMnemonic().mnemonic).toBeNull();
    expect(useWalletStore.getState().wallets).toEqual([]);
    expect(words.every((w) => w === '')).toBe(true);
  });
});

describe('import', () => {
  it('without a vault the words wait for the password step', async () => {
    expect(await importPhrase(`${WORDS.join('  ')}`, ' Savings ')).toEqual({ ok: true });
    expect(getPendingMnemonic()).toEqual({ mnemonic: WORDS, walletName: 'Savings' });
    expect(useWalletStore.getState().activeWallet?.name).toBe('Savings');
    expect(useRouter.getState().currentRoute).toBe('password-creation-import');
  });

  it('with an open vault the wallet is stored at once, without words in the store', async () => {
    vault().vaultStatus.mockResolvedValue({ success: true, data: { exists: true, unlocked: true } } as never);
    expect(await importPhrase(WORDS.join(' '), '')).toEqual({ ok: true });
    expect(vault().importWallet).toHaveBeenCalledWith('My Wallet', WORDS.join(' '));
    const w = useWalletStore.getState().activeWallet!;
    expect(w.addresses).toEqual([ADDRESS]);
    expect(w.seedPhrase).toBeUndefined();
    expect(useRouter.getState().currentRoute).toBe('dashboard');
    vault().vaultStatus.mockReset();
  });

  it.each([
    ['Invalid mnemonic checksum', 'Invalid seed phrase. Please check your words and try again.'],
    ['disk full', 'Failed to import wallet. Please try again.'],
  ])('an exception "%s" shows "%s"', async (thrown, shown) => {
    vault().vaultStatus.mockRejectedValueOnce(new Error(thrown));
    expect(await importPhrase(WORDS.join(' '), 'x')).toEqual({ ok: false, message: shown });
  });

  it('a vault refusal is reported with its text', async () => {
    vault().vaultStatus.mockResolvedValueOnce({ success: true, data: { exists: true, unlocked: true } } as never);
    vault().importWallet.mockResolvedValueOnce({ success: false, error: 'Invalid mnemonic' } as never);
    expect(await importPhrase(WORDS.join(' '), 'x')).toEqual({ ok: false, message: 'Failed to import wallet: Invalid mnemonic' });
  });
});

// Keeps the phrase helper exercised against a real pending phrase.
describe('pending phrase', () => {
  it('is a copy the caller cannot change', () => {
    setPendingMnemonic(['a', 'b'], 'n');
    const got = getPendingMnemonic();
    got.mnemonic![0] = 'z';
    expect(getPendingMnemonic().mnemonic).toEqual(['a', 'b']);
  });
});
