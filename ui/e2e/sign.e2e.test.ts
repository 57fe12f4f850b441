// The review and signing screen in the real program: a draft that needs two
// signers (one spend of each of two wallets) is pasted in, signed by the
// first wallet, saved, opened again from the file, signed by the second,
// sent to the devnet and confirmed there.

import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64 } from '../src/lib/base64';
import { cue, jam } from '../src/lib/nock/jam';
import { cell, isAtom, type Noun } from '../src/lib/nock/noun';
import { setTransport } from '../src/platform/bridge';
import { composeUnsignedTx } from '../src/platform/core';
import * as vault from '../src/platform/vault/requests';
import { clearRpcAuth, setAuthFetch, type AuthSession } from '../src/network/auth';
import { getRPCClientV1 } from '../src/network/rpc';
import { cli, connectPageModules, launchChromium, prepareVault, removeDataDir, startDevnet, startWebHost, type Devnet, type WebHost } from './harness';
import { unlockFromLockScreen, screenshotBothThemes } from './settings-support';

const PASSWORD = 'sign-e2e-password';
const NOCK = 65_536;

let devnet: Devnet;
let host: WebHost;
let browser: Browser;
let page: Page;
let dataDir = '';
let merged = '';
let payee = '';
const session: AuthSession = { locked: true, address: null, nickname: null };

/** Puts `other` below the right-most empty branch of `tree` (a map read back in any shape). */
function attach(tree: Noun, other: Noun): Noun {
  if (isAtom(tree)) return other;
  const [kv, branches] = [tree.head, tree.tail];
  if (isAtom(branches)) throw new Error('not a map node');
  return cell(kv, cell(branches.head, attach(branches.tail, other)));
}

/** One wallet transaction holding the spends of two drafts. */
function mergeDrafts(a: string, b: string): string {
  const ta = cue(base64ToBytes(a));
  const tb = cue(base64ToBytes(b));
  if (isAtom(ta) || isAtom(tb)) throw new Error('not a wallet transaction');
  return bytesToBase64(jam(cell(ta.head, attach(ta.tail, tb.tail))));
}

async function connect(h: WebHost) {
  await connectPageModules(h, () => session);
}

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-sign-e2e-'));
  const wallets = prepareVault(dataDir, PASSWORD, ['alice', 'bob']);
  const words = (cli(['--json', 'call', 'generateKey', '{}']) as { data: string[] }).data;
  payee = (cli(['--json', 'call', 'dev.walletFromKey', JSON.stringify({ key: words.join(' ') })]) as { data: { publicKey: string } }).data.publicKey;
  devnet = await startDevnet({
    funds: [
      { address: wallets.alice.address, nicks: 500 * NOCK },
      { address: wallets.bob.address, nicks: 500 * NOCK },
    ],
    blockMs: 0,
  });
  host = await startWebHost({ serviceOrigin: devnet.origin, dataDir });
  await connect(host);
  await vault.unlockVault(PASSWORD);
  Object.assign(session, { locked: false, address: wallets.alice.address, nickname: 'alice' });
  const rpc = getRPCClientV1();
  const height = await rpc.getTipHeight();
  const draftA = await composeUnsignedTx(wallets.alice.address, await rpc.getNotesByAddress(wallets.alice.address), [{ address: payee, gift: 10 * NOCK }], height);
  const draftB = await composeUnsignedTx(wallets.bob.address, await rpc.getNotesByAddress(wallets.bob.address), [{ address: payee, gift: 20 * NOCK }], height);
  merged = mergeDrafts(draftA.base64Tx, draftB.base64Tx);

  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1120, height: 780 }, acceptDownloads: true });
  page = await context.newPage();
  await page.goto(host.startUrl);
  await page.waitForSelector('html[data-app-ready="1"]', { timeout: 30_000 });
  await unlockFromLockScreen(page, PASSWORD);
}, 180_000);

afterAll(async () => {
  clearRpcAuth();
  setTransport(undefined);
  setAuthFetch(undefined);
  await browser?.close();
  await host?.stop();
  await devnet?.stop();
  if (dataDir) removeDataDir(dataDir);
});

async function openSigner() {
  await page.getByRole('button', { name: 'Overview' }).click();
  await page.getByRole('button', { name: 'Sign transaction' }).click();
  await page.getByRole('button', { name: 'Open file…' }).waitFor();
}

async function signWith(wallet: string) {
  await page.getByLabel('Signing wallet').selectOption(`vault-${wallet}`);
  await page.getByRole('button', { name: 'Advanced' }).click();
  await page.getByText('All input notes found.').waitFor({ timeout: 30_000 });
  await page.getByText('1 of 2 spends signable').waitFor();
  await page.getByRole('button', { name: 'Sign', exact: true }).click();
  await page.getByText('Spends signed: 1').waitFor({ timeout: 30_000 });
  await page.getByRole('heading', { name: 'Signing details' }).scrollIntoViewIfNeeded();
  await screenshotBothThemes(page, `sign-details-${wallet}`);
}

describe('two signers', () => {
  it('signs with one wallet, saves, signs with the other from the file, sends and sees it confirmed', async () => {
    await openSigner();
    await screenshotBothThemes(page, 'sign-open');
    await page.getByLabel('Transaction blob').fill(merged);
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Review Transaction' }).waitFor();
    await page.getByText('30.00 NOCK').first().waitFor();

    await signWith('alice');
    await page.getByText('Needs more signatures before it can be sent.').waitFor();
    expect(await page.locator('.jam-screen').getByRole('button', { name: 'Send', exact: true }).isDisabled()).toBe(true);
    await screenshotBothThemes(page, 'sign-review');

    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Download file' }).click();
    const download = await downloading;
    expect(download.suggestedFilename()).toMatch(/\.psnt$/);
    const saved = join(dataDir, download.suggestedFilename());
    await download.saveAs(saved);
    // A wallet transaction file holds the jam bytes themselves.
    expect(readFileSync(saved).length).toBeGreaterThan(100);

    await openSigner();
    await page.locator('input[type=file]').setInputFiles(saved);
    await page.getByRole('heading', { level: 1, name: 'Review Transaction' }).waitFor();
    await signWith('bob');
    await page.getByText('Transaction ID').waitFor();
    await page.getByPlaceholder('Confirm password to send').fill(PASSWORD);
    await page.locator('.jam-screen').getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Submitted').waitFor({ timeout: 30_000 });
    await screenshotBothThemes(page, 'sign-submitted');

    await devnet.mine(1);
    let received = 0;
    for (let i = 0; i < 20 && received === 0; i += 1) {
      const notes = await getRPCClientV1().getNotesByAddress(payee);
      received = notes.reduce((t, n) => t + Number(n.assets), 0);
      if (received === 0) await new Promise((r) => setTimeout(r, 250));
    }
    expect(received).toBe(30 * NOCK);
  });
});
