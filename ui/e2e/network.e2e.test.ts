// The interface's network layer against the real programs: a local
// explorer stand-in (pellacor-devnet) and the wallet's web host pointed at
// it. The modules run here in node and reach the shell through the same
// IPC endpoint the page uses under the web host, so every vault message,
// core call and HTTP request goes through the shell (its vault handler and
// its HTTP proxy) exactly as in the product.

import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadAppConfig } from '../src/platform/app-config';
import { setTransport } from '../src/platform/bridge';
import { proxyFetch } from '../src/platform/http-proxy';
import * as vault from '../src/platform/vault/requests';
import type { NoteV1Object, TransactionResult } from '../src/platform/vault/types';
import { clearRpcAuth, ensureRpcAuth, setAuthFetch, setAuthPageOrigin, setAuthSessionSource, type AuthSession } from '../src/network/auth';
import { initNetworkConfig, networkConfig } from '../src/network/config';
import { getRPCClient, getRPCClientV1, NockchainRPC, resetRPCClients, type RpcSender } from '../src/network/rpc';
import { fetchAuthenticatedRpc } from '../src/network/auth';
import { submitSignedTransaction } from '../src/network/submit';
import { pendingStatus } from '../src/network/tx-status';
import { cli, hostTransport, startDevnet, startWebHost, removeDataDir, type Devnet, type WebHost } from './harness';

const PASSWORD = 'correct horse battery staple 42';
const NOCK = 65_536;
const FUNDS = 5_000 * NOCK;

let devnet: Devnet;
let host: WebHost;
let address = '';
let payee = '';
const session: AuthSession = { locked: true, address: null, nickname: null };
/** Paths of every request the network layer made through the shell's proxy. */
const seen: string[] = [];

function coreAnswer<T>(answer: unknown): T {
  const a = answer as { success?: boolean; data?: T; error?: string };
  if (!a || a.success !== true) throw new Error(`pellacor-cli: ${JSON.stringify(answer)}`);
  return a.data as T;
}

/** A fresh recovery phrase and its address, worked out by the command-line tool. */
function freshWallet(): { phrase: string; address: string } {
  const words = coreAnswer<string[]>(cli(['--json', 'call', 'generateKey', '{}']));
  const phrase = words.join(' ');
  const wallet = coreAnswer<{ publicKey: string }>(cli(['--json', 'call', 'dev.walletFromKey', JSON.stringify({ key: phrase })]));
  return { phrase, address: wallet.publicKey };
}

async function signAndBuild(gift: number): Promise<TransactionResult> {
  const notes: NoteV1Object[] = await getRPCClientV1().getNotesByAddress(address);
  const height = await getRPCClientV1().getTipHeight();
  return vault.createAndSignTxWithOptions('main', notes, [{ address: payee, gift }], { privateOutputs: false, chainHeight: height });
}

beforeAll(async () => {
  const funded = freshWallet();
  payee = freshWallet().address;
  devnet = await startDevnet({ funds: [{ address: funded.address, nicks: FUNDS }], blockMs: 0 });
  host = await startWebHost({ serviceOrigin: devnet.origin });
  setTransport(await hostTransport(host));
  setAuthPageOrigin(host.origin);
  setAuthSessionSource(() => session);
  setAuthFetch((input, init) => {
    seen.push(new URL(input).pathname);
    return proxyFetch(input, { ...init, maxRedirections: 0 });
  });
  initNetworkConfig(await loadAppConfig());
  resetRPCClients();

  await vault.newVault(PASSWORD);
  const wallet = await vault.importWallet('main', funded.phrase);
  address = wallet.publicKey;
  expect(address).toBe(funded.address);
  Object.assign(session, { locked: false, address, nickname: 'main' });
}, 120_000);

afterAll(async () => {
  clearRpcAuth();
  setTransport(undefined);
  setAuthFetch(undefined);
  await host?.stop();
  await devnet?.stop();
  if (host) removeDataDir(host.dataDir);
});

describe('network layer through the web host and the devnet', () => {
  it('takes the service origin from the shell', () => {
    const cfg = networkConfig();
    expect(cfg.SERVICE_ORIGIN).toBe(devnet.origin);
    expect(cfg.RPC_URL).toBe(`${devnet.origin}/rpc`);
    expect(cfg.RPC_V1_URL).toBe(`${devnet.origin}/rpc/v1`);
  });

  it('signs in once for parallel requests and reads balance, notes and tip', async () => {
    seen.length = 0;
    const [balance, notes, tip] = await Promise.all([
      getRPCClient().getBalance(address),
      getRPCClientV1().getNotesByAddress(address),
      getRPCClientV1().getTipHeight(),
    ]);
    expect(balance).toBe(FUNDS);
    expect(notes.length).toBeGreaterThan(0);
    expect(notes.reduce((s, n) => s + Number(n.assets), 0)).toBe(FUNDS);
    expect(tip).toBeGreaterThanOrEqual(0);
    expect(seen.filter((p) => p === '/auth/vava/challenge')).toHaveLength(1);
    expect(seen.filter((p) => p === '/auth/keys')).toHaveLength(1);
  });

  it('reuses the sealed key after the session is cleared, without a new sign-in', async () => {
    clearRpcAuth();
    seen.length = 0;
    await ensureRpcAuth();
    expect(seen).toEqual([]);
  });

  it('answers a 401 with one new sign-in and one retry', async () => {
    // Each shared client checks its connection in the background when it is
    // made; let those checks end first so none of them takes the one-shot 401.
    await vi.waitFor(
      () => {
        expect(getRPCClient().getConnectionStatus().status).not.toBe('connecting');
        expect(getRPCClientV1().getConnectionStatus().status).not.toBe('connecting');
      },
      { timeout: 20_000, interval: 100 },
    );
    await devnet.fault('rpc-401');
    seen.length = 0;
    expect((await getRPCClientV1().getNotesByAddress(address)).length).toBeGreaterThan(0);
    expect(seen).toEqual(['/rpc/v1', '/auth/vava/challenge', '/auth/vava/token', '/auth/keys', '/rpc/v1']);
  });

  it('retries a slow service after a time-out and gives up after three attempts', async () => {
    await ensureRpcAuth();
    await devnet.fault('slow=1500');
    try {
      const started = Date.now();
      const slowClient = new NockchainRPC({ version: 'v1', timeout: 500, retries: 3, testOnCreate: false });
      await expect(slowClient.getTipHeight()).rejects.toThrow('Network request timed out. Please try again.');
      // Three time-outs and the 1 s and 2 s pauses between them.
      expect(Date.now() - started).toBeGreaterThanOrEqual(3 * 500 + 3000);

      let attempts = 0;
      const send: RpcSender = async (url, body, signal) => {
        attempts += 1;
        try {
          return await fetchAuthenticatedRpc(url, body, signal);
        } finally {
          if (attempts === 1) await devnet.fault('slow', false);
        }
      };
      const recovering = new NockchainRPC({ version: 'v1', timeout: 1000, retries: 3, testOnCreate: false, send });
      expect(await recovering.getTipHeight()).toBeGreaterThanOrEqual(0);
      expect(attempts).toBe(2);
    } finally {
      await devnet.fault('slow', false);
    }
  }, 30_000);

  it('reports a refused submission as not accepted', async () => {
    const tx = await signAndBuild(10 * NOCK);
    await devnet.fault('reject');
    await expect(submitSignedTransaction(tx.base64Tx)).rejects.toThrow('transaction refused by the network');
    const state = await getRPCClient().getTransactionSubmission(tx.txId);
    expect(state.status).toBe('rejected');
    expect(pendingStatus({ txId: tx.txId, timestamp: Date.now(), submissionStatus: state.status }).label).toBe('Not accepted');
  });

  it('treats a refusal carried in the response error member as a failure', async () => {
    const tx = await signAndBuild(10 * NOCK);
    await devnet.fault('grpc-error-member');
    try {
      await devnet.fault('reject');
      await expect(submitSignedTransaction(tx.base64Tx)).rejects.toThrow('transaction refused by the network');
      expect((await getRPCClient().getTransactionSubmission(tx.txId)).status).toBe('rejected');
    } finally {
      await devnet.fault('grpc-error-member', false);
    }
  });

  it('submits through the synthetic failures, never spends twice, and follows the transaction to confirmed', async () => {
    const gift = 100 * NOCK;
    const tx = await signAndBuild(gift);
    expect(tx.txId).not.toBe('');

    for (const [fault, status] of [['grpc-502', 502], ['grpc-json', 200]] as const) {
      await devnet.fault(fault);
      await expect(submitSignedTransaction(tx.base64Tx)).rejects.toThrow(
        `Transaction service unavailable (HTTP ${status}). Check Activity before retrying.`,
      );
      await devnet.fault(fault, false);
    }
    expect((await getRPCClient().getTransactionSubmission(tx.txId)).tracked).not.toBe(true);

    // The wallet form goes in; the raw transaction's id comes back.
    expect(await submitSignedTransaction(tx.base64Tx)).toBe(tx.txId);
    const accepted = await getRPCClient().getTransactionSubmission(tx.txId);
    expect(accepted).toMatchObject({ status: 'accepted', tracked: true, checkFailed: false });
    expect(await getRPCClient().isTransactionInMempool(tx.txId)).toBe(true);
    const shown = pendingStatus({ txId: tx.txId, timestamp: Date.now(), submissionStatus: 'accepted', mempoolPresent: true, mempoolCheckedAt: Date.now() });
    expect(shown.label).toBe('In mempool');

    // Sending the same transaction again is acknowledged under the same id; a
    // second transaction over the same notes is refused.
    expect(await submitSignedTransaction(tx.base64Tx)).toBe(tx.txId);
    const conflicting = await vault.createAndSignTxWithOptions(
      'main',
      await getRPCClientV1().getNotesByAddress(address),
      [{ address: payee, gift: gift + NOCK }],
      { privateOutputs: false, chainHeight: await getRPCClientV1().getTipHeight() },
    );
    expect(conflicting.txId).not.toBe(tx.txId);
    await expect(submitSignedTransaction(conflicting.base64Tx)).rejects.toThrow(/already spent/);

    await devnet.mine(1);
    const detail = await getRPCClient().getTransaction(tx.txId);
    expect(detail.blockHeight).toBeGreaterThan(0);
    expect((await getRPCClient().getTransactionSubmission(tx.txId)).status).toBe('confirmed');

    expect(await getRPCClient().getBalance(address)).toBe(FUNDS - gift - tx.feePaid);
    const history = await getRPCClient().getTransactions(address, { limit: 50 });
    const mine = history.filter((h) => h.txId === tx.txId);
    expect(mine).toHaveLength(1);
    expect(mine[0]).toMatchObject({ type: 'sent', from: address, to: payee, amount: gift, fee: tx.feePaid, status: 'confirmed' });
    expect(history.some((h) => h.txId === conflicting.txId)).toBe(false);
  }, 60_000);

  it('refuses to sign in once the vault is locked', async () => {
    await vault.lockVault();
    clearRpcAuth();
    await expect(ensureRpcAuth()).rejects.toThrow('Unlock your wallet first');
    await expect(getRPCClient().getBalance(address)).rejects.toThrow('Unlock your wallet first');
  }, 30_000);
});
