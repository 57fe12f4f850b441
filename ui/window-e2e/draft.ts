// An unsigned payment made the way another program would make one: the
// wallet core composes it from the wallet's notes on the devnet, through a
// short-lived web host with its own vault holding the wallet.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTransport } from '../src/platform/bridge';
import { composeUnsignedTx } from '../src/platform/core';
import * as vault from '../src/platform/vault/requests';
import { clearRpcAuth, setAuthFetch } from '../src/network/auth';
import { getRPCClientV1 } from '../src/network/rpc';
import { bin, connectPageModules, startWebHost } from '../e2e/harness';

const PASSWORD = 'draft-maker-password';

function vaultMessages(dataDir: string, messages: object[]): { success: boolean; data?: any; error?: string }[] {
  const r = spawnSync(bin('pellacor-cli'), ['--data-dir', dataDir, '--json', 'message', '-'], {
    input: messages.map((m) => JSON.stringify(m)).join('\n') + '\n',
    encoding: 'utf8',
  });
  const answers = r.stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  if (answers.length !== messages.length) throw new Error(`pellacor-cli message failed: ${r.stderr || r.stdout}`);
  return answers;
}

/** The base64 blob of an unsigned payment of `nicks` from `phrase`'s wallet to `payee`. */
export async function composeDraft(serviceOrigin: string, phrase: string, payee: string, nicks: number): Promise<string> {
  const dataDir = mkdtempSync(join(tmpdir(), 'pellacor-draft-'));
  const host = await startWebHost({ serviceOrigin, dataDir });
  try {
    vaultMessages(dataDir, [{ type: 'vault:newVault', password: PASSWORD }]);
    const [, imported] = vaultMessages(dataDir, [
      { type: 'vault:unlock', password: PASSWORD },
      { type: 'vault:importWallet', nickname: 'maker', key: phrase },
    ]);
    if (!imported.success) throw new Error(`import: ${imported.error}`);
    const address: string = imported.data.wallet.publicKey;

    await connectPageModules(host, () => ({ locked: false, address, nickname: 'maker' }));
    await vault.unlockVault(PASSWORD);
    const rpc = getRPCClientV1();
    const height = await rpc.getTipHeight();
    const draft = await composeUnsignedTx(address, await rpc.getNotesByAddress(address), [{ address: payee, gift: nicks }], height);
    return draft.base64Tx;
  } finally {
    clearRpcAuth();
    setTransport(undefined);
    setAuthFetch(undefined);
    await host.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}
