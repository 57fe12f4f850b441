import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  vault: {
    vaultStatus: vi.fn(),
    checkPassword: vi.fn(),
    getMinNetworkFee: vi.fn(),
    createAndSignTxWithOptions: vi.fn(),
    unlockVault: vi.fn(),
    newVault: vi.fn(),
  },
  tip: vi.fn(async () => 321),
}));
vi.mock('../platform/vault/results', () => fake.vault);
vi.mock('../network/rpc', () => ({ getRPCClientV1: () => ({ getTipHeight: fake.tip }) }));

import {
  clearPendingMnemonic,
  createSignedTransaction,
  createVault,
  getMinNetworkFee,
  getPendingMnemonic,
  getVaultNickname,
  getVaultStatus,
  setPendingMnemonic,
  transformNoteForCore,
  unlockVaultWithPassword,
  verifyPassword,
} from './wallet-service';

const good = { version: 1, originPage: 7, firstName: 'f', lastName: 'l', noteData: {}, assets: 10 };

beforeEach(() => vi.clearAllMocks());

describe('notes for the core', () => {
  it.each([
    ['version as text', { version: '1' }, null],
    ['version 0', { version: 0 }, 'Spending requires v1 notes. Migrate v0 notes with the Nockchain CLI.'],
    ['negative assets', { assets: -1 }, 'Note contains an invalid amount or block height'],
    ['unsafe assets', { assets: 2 ** 53 }, 'Note contains an invalid amount or block height'],
    ['assets as text', { assets: '10' }, 'Note contains an invalid amount or block height'],
    ['fractional height', { originPage: 1.5 }, 'Note contains an invalid amount or block height'],
    ['no last name', { lastName: undefined }, 'Note is missing its name'],
    ['note data a list', { noteData: [] }, 'Note data is missing'],
    ['note data null', { noteData: null }, 'Note data is missing'],
  ])('%s', (_name, change, message) => {
    const n = { ...good, ...change } as unknown as Parameters<typeof transformNoteForCore>[0];
    if (message) expect(() => transformNoteForCore(n)).toThrow(message);
    else expect(transformNoteForCore(n)).toBe(n);
  });
});

describe('signing', () => {
  it('an invalid gift fails before anything is sent', async () => {
    await expect(createSignedTransaction('n', [good], [{ address: 'a', gift: 0 }])).rejects.toThrow('Invalid payment amount');
    expect(fake.tip).not.toHaveBeenCalled();
    expect(fake.vault.createAndSignTxWithOptions).not.toHaveBeenCalled();
  });

  it('sends the tip height and private outputs as a boolean, and maps the answer', async () => {
    fake.vault.createAndSignTxWithOptions.mockResolvedValue({
      success: true,
      data: { base64Tx: 'B64', feePaid: 12, txId: 'T', inputNotes: ['f/l'] },
    });
    await expect(createSignedTransaction('n', [good], [{ address: 'a', gift: 5 }])).resolves.toEqual({
      success: true,
      signedTx: 'B64',
      feePaid: 12,
      txId: 'T',
      inputNotes: ['f/l'],
    });
    expect(fake.vault.createAndSignTxWithOptions).toHaveBeenCalledWith('n', [good], [{ address: 'a', gift: 5 }], {
      privateOutputs: false,
      chainHeight: 321,
    });
  });

  it('uses a tip height the caller already read instead of reading it again', async () => {
    fake.vault.createAndSignTxWithOptions.mockResolvedValue({
      success: true,
      data: { base64Tx: 'B64', feePaid: 12, txId: 'T', inputNotes: ['f/l'] },
    });
    fake.tip.mockClear();
    await createSignedTransaction('n', [good], [{ address: 'a', gift: 5 }], { privateOutputs: true, chainHeight: 77 });
    expect(fake.tip).not.toHaveBeenCalled();
    expect(fake.vault.createAndSignTxWithOptions).toHaveBeenLastCalledWith('n', [good], [{ address: 'a', gift: 5 }], {
      privateOutputs: true,
      chainHeight: 77,
    });
  });

  it.each([
    [{ success: false, error: 'wallet not found' }, 'wallet not found'],
    [{ success: true, data: null }, 'Failed to sign transaction'],
  ])('a failed signing is reported, not raised: %o', async (answer, error) => {
    fake.vault.createAndSignTxWithOptions.mockResolvedValue(answer);
    await expect(createSignedTransaction('n', [good], [{ address: 'a', gift: 5 }])).resolves.toEqual({ success: false, error });
  });
});

describe('vault operations', () => {
  it.each([
    [{ id: 'vault-my wallet', name: 'shown' }, 'my wallet'],
    [{ id: 'wallet-123', name: 'watch' }, 'watch'],
  ])('nickname of %o is %s', (w, nick) => {
    expect(getVaultNickname(w)).toBe(nick);
  });

  it.each([
    [{ success: false, error: 'Stored vault is invalid; preserve its data for recovery' }, 'Stored vault is invalid; preserve its data for recovery'],
    [{ success: false, error: '' }, 'Unable to read vault status'],
  ])('an unreadable status raises %#', async (answer, message) => {
    fake.vault.vaultStatus.mockResolvedValue(answer);
    await expect(getVaultStatus()).rejects.toThrow(message);
  });

  it.each([
    [{ success: true, data: true }, true],
    [{ success: true, data: false }, false],
    [{ success: false, error: 'Vault is locked' }, false],
  ])('verifyPassword %#', async (answer, expected) => {
    fake.vault.checkPassword.mockResolvedValue(answer);
    await expect(verifyPassword('pw')).resolves.toBe(expected);
  });

  it.each([
    [{ success: true, data: 1234n }, 1234n],
    [{ success: false, error: 'x' }, 1n],
    [{ success: true, data: null }, 1n],
  ])('minimum fee %#', async (answer, fee) => {
    fake.vault.getMinNetworkFee.mockResolvedValue(answer);
    await expect(getMinNetworkFee()).resolves.toBe(fee);
  });

  it('unlock maps the vault wallets onto store records', async () => {
    fake.vault.unlockVault.mockResolvedValue({
      success: true,
      data: [{ nickname: 'main', publicKey: 'ADDR', extendedPublicKey: 'zpub' }],
    });
    const r = await unlockVaultWithPassword('pw');
    expect(r).toMatchObject({
      success: true,
      wallets: [{ id: 'vault-main', name: 'main', addresses: ['ADDR'], masterPublicKey: 'zpub', balance: 0, currentAddressIndex: 0 }],
    });
    fake.vault.unlockVault.mockResolvedValue({ success: false, error: 'failed to unwrap VMK' });
    await expect(unlockVaultWithPassword('bad')).resolves.toEqual({ success: false, error: 'failed to unwrap VMK', wallets: [] });
  });

  it('createVault logs a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.vault.newVault.mockResolvedValue({ success: false, error: 'Vault already exists' });
    await expect(createVault('pw')).resolves.toBe(false);
    expect(log).toHaveBeenCalledWith('Failed to create vault:', 'Vault already exists');
  });
});

describe('pending recovery phrase', () => {
  it('is held as a copy, an empty name as null, and cleared completely', () => {
    const words = ['alpha', 'beta'];
    setPendingMnemonic(words, '');
    words[0] = 'changed';
    expect(getPendingMnemonic()).toEqual({ mnemonic: ['alpha', 'beta'], walletName: null });
    setPendingMnemonic(['gamma'], 'Savings');
    expect(getPendingMnemonic()).toEqual({ mnemonic: ['gamma'], walletName: 'Savings' });
    clearPendingMnemonic();
    expect(getPendingMnemonic()).toEqual({ mnemonic: null, walletName: null });
  });

  it('is never written to any storage', () => {
    localStorage.clear();
    setPendingMnemonic(['secretword'], 'n');
    expect(localStorage.length).toBe(0);
    clearPendingMnemonic();
  });
});
