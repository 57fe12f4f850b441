// The stores against the real programs: a devnet that funds one wallet at
// start, and the wallet's web host pointed at it. The stores run here in
// node and reach the host's IPC endpoint exactly as the page does.

import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hostTransport, removeDataDir, vaultMessages, startDevnet, startWebHost, type Devnet, type WebHost } from './harness';
import { setTransport } from '../src/platform/bridge';
import { loadAppConfig } from '../src/platform/app-config';
import { initNetworkConfig } from '../src/network/config';
import { setAuthPageOrigin } from '../src/network/auth';
import { getVaultStatus, unlockVaultWithPassword } from '../src/state/wallet-service';
import { pollPendingRound, useWalletStore } from '../src/state/wallet-store';

const PASSWORD = 'state-e2e-password';
const NOCK = 65_536;
const FUNDED = 1_000 * NOCK;
const AMOUNT = 12 * NOCK;

let devnet: Devnet | undefined;
let host: WebHost | undefined;
let dataDir = '';
let fromAddress = '';
let toAddress = '';
let watchedAddress = '';
const WATCHED = 77 * NOCK;

/** The page's channel, as a POST to the web host with its session cookie. */
async function connect(h: WebHost): Promise<void> {
  setTransport(await hostTransport(h));
  setAuthPageOrigin(h.origin);
}

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-state-e2e-'));
  const [, one, two, three] = vaultMessages(dataDir, [
    { type: 'vault:newVault', password: PASSWORD },
    { type: 'vault:generateKey' },
    { type: 'vault:generateKey' },
    { type: 'vault:generateKey' },
  ]);
  // A third address this vault does not hold: read only, as a watched wallet.
  const elsewhere = mkdtempSync(join(tmpdir(), 'pellacor-state-e2e-watched-'));
  const [, , watched] = vaultMessages(elsewhere, [
    { type: 'vault:newVault', password: PASSWORD },
    { type: 'vault:unlock', password: PASSWORD },
    { type: 'vault:importWallet', nickname: 'watched', key: three.data.mnemonic.join(' ') },
  ]);
  removeDataDir(elsewhere);
  watchedAddress = watched.data.wallet.publicKey;
  const [, from, to] = vaultMessages(dataDir, [
    { type: 'vault:unlock', password: PASSWORD },
    { type: 'vault:importWallet', nickname: 'main', key: one.data.mnemonic.join(' ') },
    { type: 'vault:importWallet', nickname: 'other', key: two.data.mnemonic.join(' ') },
  ]);
  fromAddress = from.data.wallet.publicKey;
  toAddress = to.data.wallet.publicKey;
  devnet = await startDevnet({
    funds: [
      { address: fromAddress, nicks: FUNDED },
      { address: watchedAddress, nicks: WATCHED },
    ],
    blockMs: 0,
  });
  host = await startWebHost({ serviceOrigin: devnet.origin, dataDir });
  await connect(host);
  initNetworkConfig(await loadAppConfig());
}, 120_000);

afterAll(async () => {
  setTransport(undefined);
  await host?.stop();
  await devnet?.stop();
  if (dataDir) removeDataDir(dataDir);
});

describe('wallet store against the devnet', () => {
  it('a send goes from pending to confirmed and the balance follows', async () => {
    await expect(getVaultStatus()).resolves.toEqual({ exists: true, unlocked: false });
    const unlocked = await unlockVaultWithPassword(PASSWORD);
    expect(unlocked.success).toBe(true);
    const store = useWalletStore.getState();
    await store.mergeVaultWallets(unlocked.wallets);
    store.selectWallet('vault-main');
    expect(useWalletStore.getState().activeWallet?.addresses[0]).toBe(fromAddress);

    await expect(store.fetchBalance('vault-main', true)).resolves.toBe(FUNDED);
    const notes = await store.fetchNotes('vault-main', true);
    expect(notes.length).toBeGreaterThan(0);

    const sent = await store.sendTransaction([{ address: toAddress, amount: AMOUNT }]);
    expect(sent.txId).toBeTruthy();
    expect(sent.feePaid).toBeGreaterThan(0);
    const pending = useWalletStore.getState().activeWallet!.pendingTransactions!;
    expect(pending).toHaveLength(1);
    expect(pending[0]).toMatchObject({ txId: sent.txId, totalAmount: AMOUNT, submitAttempts: 1, lastSubmitError: null });
    expect(['acknowledged', 'accepted', 'submitting']).toContain(pending[0].submissionStatus);
    // The stored copy holds the pending record too: a restart would keep tracking it.
    const saved = (await (await import('../src/platform/desktop-storage')).desktopStorage.get(['walletState'])).walletState as {
      wallets: { id: string; pendingTransactions?: { txId: string }[] }[];
    };
    expect(saved.wallets.find((w) => w.id === 'vault-main')?.pendingTransactions?.map((p) => p.txId)).toEqual([sent.txId]);

    await devnet!.mine(1);
    for (let i = 0; i < 20 && useWalletStore.getState().activeWallet!.pendingTransactions!.length > 0; i += 1) {
      await pollPendingRound();
      if (useWalletStore.getState().activeWallet!.pendingTransactions!.length > 0) await new Promise((r) => setTimeout(r, 250));
    }
    const after = useWalletStore.getState().activeWallet!;
    expect(after.pendingTransactions).toEqual([]);
    expect(after.balance).toBe(FUNDED - AMOUNT - sent.feePaid);
    expect(after.transactions?.some((t) => t.txId === sent.txId)).toBe(true);

    await expect(store.fetchBalance('vault-other', true)).resolves.toBe(AMOUNT);
  });

  it('a watch-only wallet reads its balance through the sign-in of a vault wallet', async () => {
    const store = useWalletStore.getState();
    expect(useWalletStore.getState().isLocked).toBe(false);
    const watched = store.importWatchOnlyAddress(watchedAddress, 'Watched');
    store.selectWallet(watched.id);
    expect(useWalletStore.getState().activeWallet?.watchOnly).toBe(true);
    await expect(store.fetchBalance(watched.id, true)).resolves.toBe(WATCHED);
    const notes = await store.fetchNotes(watched.id, true);
    expect(notes.length).toBeGreaterThan(0);
  });
});
