import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import * as requests from './requests';
import * as results from './results';

let sent: Record<string, unknown>[];
let reply: (message: Record<string, unknown>) => { ok: true; value: unknown } | { ok: false; error: string };

beforeEach(() => {
  sent = [];
  reply = () => ({ ok: true, value: null });
  setTransport(async (command, args) => {
    if (command !== 'vault_message') return { ok: false, error: `Unknown command: ${command}` };
    const message = args.message as Record<string, unknown>;
    sent.push(message);
    return reply(message);
  });
});
afterEach(() => setTransport(undefined));

describe('argument checks happen before sending', () => {
  const note = { firstName: 'a', lastName: 'b', assets: 1 };
  const to = { address: 'X', gift: 1 };
  it.each([
    ['newVault', () => requests.newVault(''), 'localPassword missing'],
    ['unlockVault', () => requests.unlockVault(undefined as unknown as string), 'localPassword missing'],
    ['checkPassword', () => requests.checkPassword(''), 'localPassword missing'],
    ['importWallet nickname', () => requests.importWallet('', 'k'), 'nickname missing'],
    ['importWallet key', () => requests.importWallet('n', ''), 'key missing'],
    ['renameWallet old', () => requests.renameWallet('', 'b'), 'oldNickname missing'],
    ['renameWallet new', () => requests.renameWallet('a', ''), 'newNickname missing'],
    ['deleteWallet', () => requests.deleteWallet(''), 'nickname missing'],
    ['getPubkey', () => requests.getPubkey(''), 'nickname missing'],
    ['createAndSignTx notes', () => requests.createAndSignTx('n', null as never, [to]), 'notes must be an array'],
    ['createAndSignTx recipients', () => requests.createAndSignTx('n', [note], []), 'recipients must include at least one destination'],
    ['createAndSignTxWithOptions', () => requests.createAndSignTxWithOptions('n', [note], [], {}), 'recipients must include at least one destination'],
    ['inspectTxJam', () => requests.inspectTxJam('  \n'), 'base64Jam missing'],
    ['signTxJam', () => requests.signTxJam('n', ''), 'base64Jam missing'],
    ['signTxJamSelected', () => requests.signTxJamSelected('n', 'AA==', 'x' as never), 'selectedSpends must be an array'],
    ['toRawTxJam', () => requests.toRawTxJam(''), 'base64Jam missing'],
    ['toWalletTxJam', () => requests.toWalletTxJam(' '), 'base64Jam missing'],
    ['exportWallet nickname', () => requests.exportWallet('', 'pw'), 'nickname missing'],
    ['exportWallet password', () => requests.exportWallet('n', ''), 'localPassword missing'],
  ])('%s', async (_name, call, text) => {
    await expect(call()).rejects.toThrow(text);
    expect(sent).toHaveLength(0);
  });
});

describe('answers', () => {
  it('raises the core text, or "Vault operation failed" without one', async () => {
    reply = () => ({ ok: false, error: 'failed to unwrap VMK' });
    await expect(requests.unlockVault('pw')).rejects.toThrow('failed to unwrap VMK');
    reply = () => ({ ok: false, error: '' });
    await expect(requests.lockVault()).rejects.toThrow('Vault operation failed');
  });

  it('sends the password only inside the message', async () => {
    reply = () => ({ ok: true, value: { wallets: [{ nickname: 'a', publicKey: 'p', extendedPublicKey: 'x' }] } });
    expect(await requests.unlockVault('hunter2')).toEqual([{ nickname: 'a', publicKey: 'p', extendedPublicKey: 'x' }]);
    expect(sent[0]).toEqual({ type: 'vault:unlock', password: 'hunter2' });
  });

  it('sends transaction options as a boolean and the height unchanged', async () => {
    reply = () => ({ ok: true, value: { base64Tx: 'B', feePaid: 5, txId: 'T', inputNotes: [] } });
    await requests.createAndSignTxWithOptions('n', [], [{ address: 'A', gift: 1 }], { privateOutputs: 1 as unknown as boolean, chainHeight: 77 });
    expect(sent[0]).toMatchObject({ type: 'vault:createAndSignTxWithOptions', privateOutputs: true, chainHeight: 77 });
  });

  it('exportWallet sends the password and gives a plain copy', async () => {
    reply = () => ({
      ok: true,
      value: {
        wallet: {
          publicKey: 'p', extendedPublicKey: 'xp', privateKey: 'k', extendedPrivateKey: 'xk',
          chainCode: { 0: 1, 1: 2 }, depth: 0, index: 0, version: 1, parentFingerprint: [0, 0, 0, 9],
        },
      },
    });
    const w = await requests.exportWallet('main', 'pw');
    expect(sent[0]).toEqual({ type: 'vault:exportWallet', nickname: 'main', password: 'pw' });
    expect(w.chainCode).toEqual([1, 2]);
    expect(w.parentFingerprint).toEqual([0, 0, 0, 9]);
    expect(w.seedphrase).toBeNull();
  });

  it.each([
    ['1024', 1024n],
    ['18446744073709551615', 18446744073709551615n],
  ])('getMinNetworkFee reads %s as a big integer', async (text, value) => {
    reply = () => ({ ok: true, value: { fee: text } });
    expect(await requests.getMinNetworkFee()).toBe(value);
  });

  it('getMinNetworkFee refuses a malformed fee', async () => {
    reply = () => ({ ok: true, value: { fee: '-1' } });
    await expect(requests.getMinNetworkFee()).rejects.toThrow('Invalid getMinNetworkFee response from CORE');
  });

  it('result-wrapped functions never raise', async () => {
    expect(await results.newVault('')).toEqual({ success: false, error: 'localPassword missing' });
    reply = () => ({ ok: true, value: { exists: true, unlocked: false } });
    expect(await results.vaultStatus()).toEqual({ success: true, data: { exists: true, unlocked: false } });
    reply = () => ({ ok: true, value: { matches: false } });
    expect(await results.checkPassword('x')).toEqual({ success: true, data: false });
  });
});
