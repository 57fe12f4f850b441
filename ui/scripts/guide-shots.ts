// Takes the user guide's screenshots (docs/guide/*.png) from the real web
// host, a funded devnet and the signer simulator, walking the guide's steps
// as a user would. Refresh them after a change to the screens, from ui/:
//
//   npx vitest run --config scripts/vitest.guide.config.ts
//
// The phrases are made fresh on every run and hold demo money on a devnet
// that lives only while this runs.

import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';
import { setTransport } from '../src/platform/bridge';
import { composeUnsignedTx } from '../src/platform/core';
import { clearRpcAuth, setAuthFetch, type AuthSession } from '../src/network/auth';
import { getRPCClientV1 } from '../src/network/rpc';
import * as vault from '../src/platform/vault/requests';
import {
  cli,
  connectPageModules,
  launchChromium,
  openWallet,
  removeDataDir,
  startDevnet,
  startSignerSim,
  startWebHost,
  type Devnet,
  type SignerSim,
  type WebHost,
} from '../e2e/harness';

const OUT = resolve(__dirname, '../../docs/guide');
const NOCK = 65_536;
const PASSWORD = 'guide-demo-password';

let devnet: Devnet;
let sim: SignerSim;
let host: WebHost;
let browser: Browser;
let page: Page;
let walletPhrase = '';
let walletAddress = '';
let signerAddress = '';
const session: AuthSession = { locked: true, address: null, nickname: null };

function freshPhrase(): string {
  return (cli(['--json', 'call', 'generateKey', '{}']) as { data: string[] }).data.join(' ');
}

function addressOf(phrase: string): string {
  return (cli(['--json', 'call', 'dev.walletFromKey', '-'], JSON.stringify({ key: phrase })) as { data: { publicKey: string } }).data
    .publicKey;
}

async function shot(name: string): Promise<void> {
  // Let transitions and the focus ring settle.
  await page.waitForTimeout(400);
  await page.screenshot({ path: resolve(OUT, `${name}.png`) });
}

async function nav(label: string): Promise<void> {
  await page.getByRole('navigation').getByRole('button', { name: label, exact: true }).click();
}

/** This script's own connection to the web host, to draft a transaction from the devnet's notes. */
async function connect(h: WebHost): Promise<void> {
  await connectPageModules(h, () => session);
}

beforeAll(async () => {
  mkdirSync(OUT, { recursive: true });
  walletPhrase = freshPhrase();
  walletAddress = addressOf(walletPhrase);
  const signerPhrase = freshPhrase();
  signerAddress = addressOf(signerPhrase);
  devnet = await startDevnet({
    funds: [
      { address: walletAddress, nicks: 1000 * NOCK },
      { address: signerAddress, nicks: 500 * NOCK },
    ],
    blockMs: 0,
  });
  await devnet.mine(2);
  sim = await startSignerSim(['--phrase', signerPhrase, '--label', '0=Demo signer']);
  host = await startWebHost({ serviceOrigin: devnet.origin, signerSocket: sim.socket });
  browser = await launchChromium();
  ({ page } = await openWallet(browser, host, 'dark'));
});

afterAll(async () => {
  clearRpcAuth();
  setTransport(undefined);
  setAuthFetch(undefined);
  await browser?.close();
  await host?.stop();
  await sim?.stop();
  await devnet?.stop();
  if (host) removeDataDir(host.dataDir);
});

it('takes the guide screenshots', async () => {
  // First start: create or import.
  await page.getByRole('heading', { name: 'Welcome to Pellacor' }).waitFor();
  await shot('first-start');
  await page.getByRole('button', { name: 'Create New Wallet' }).click();
  await page.getByRole('heading', { name: 'Your Secret Recovery Phrase' }).waitFor();
  await shot('create-phrase');
  await page.reload();
  await page.waitForSelector('html[data-app-ready="1"]');

  await page.getByRole('button', { name: 'Import Wallet' }).click();
  await page.getByRole('heading', { name: 'Import Wallet' }).waitFor();
  await page.getByLabel('Seed Phrase').fill(walletPhrase);
  await page.getByRole('button', { name: 'Import Wallet' }).click();
  await page.getByRole('heading', { name: 'Set Your Password' }).waitFor();
  await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Confirm Password').fill(PASSWORD);
  await page.getByRole('checkbox', { name: 'Agree to terms' }).check();
  await shot('password');
  await page.getByRole('button', { name: 'Finish Setup' }).click();
  await page.getByRole('button', { name: /^Manage wallets: / }).waitFor({ timeout: 20_000 });
  await page.getByText('1,000.00', { exact: true }).waitFor({ timeout: 30_000 });
  await shot('overview');

  // Receive.
  await nav('Receive');
  await page.getByRole('heading', { name: 'Receive', level: 1 }).waitFor();
  await page.getByRole('img', { name: /QR/i }).first().waitFor({ timeout: 10_000 }).catch(() => undefined);
  await shot('receive');

  // Send to the signer's address, through the review dialog.
  await nav('Send');
  await page.getByRole('heading', { name: 'Send', level: 1 }).waitFor();
  await page.getByText(/^Available: 1,000\.0+ NOCK$/).waitFor({ timeout: 30_000 });
  const card = page.getByRole('region', { name: 'Recipient #1' });
  await card.getByLabel('Address', { exact: true }).fill(signerAddress);
  await card.getByLabel('Amount', { exact: true }).fill('25');
  await page.getByTestId('network-fee').waitFor({ timeout: 20_000 });
  await shot('send');
  await page.getByRole('button', { name: 'Send Transaction' }).click();
  const dialog = page.getByRole('dialog', { name: 'Confirm payment' });
  await dialog.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
  await shot('send-review');
  await dialog.getByLabel('Wallet password').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Confirm and Send' }).click();
  await page.waitForFunction(() => !document.querySelector('.send-screen'), null, { timeout: 30_000 });
  await devnet.mine(1);
  await page.getByText('974.', { exact: false }).first().waitFor({ timeout: 45_000 }).catch(() => undefined);
  await shot('overview-after-send');

  // Sign a blob: an unsigned draft from the wallet's own notes, made outside the wallet.
  await connect(host);
  const wallets = await vault.unlockVault(PASSWORD);
  const own = wallets.find((w) => w.publicKey === walletAddress);
  if (!own) throw new Error('the imported wallet is missing from the vault');
  Object.assign(session, { locked: false, address: walletAddress, nickname: own.nickname });
  const rpc = getRPCClientV1();
  const height = await rpc.getTipHeight();
  const draft = await composeUnsignedTx(walletAddress, await rpc.getNotesByAddress(walletAddress), [{ address: signerAddress, gift: 10 * NOCK }], height);
  await page.getByRole('button', { name: 'Overview' }).click();
  await page.getByRole('button', { name: 'Sign transaction' }).click();
  await page.getByRole('button', { name: 'Open file…' }).waitFor();
  await page.getByLabel('Transaction blob').fill(draft.base64Tx);
  await page.getByRole('button', { name: 'Open', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Review Transaction' }).waitFor();
  await page.getByText('10.00 NOCK').first().waitFor();
  await shot('sign-review');
  await page.getByRole('button', { name: 'Sign', exact: true }).click();
  await page.getByText('Transaction ID').waitFor({ timeout: 30_000 });
  await page.getByPlaceholder('Confirm password to send').fill(PASSWORD);
  await shot('sign-signed');

  // The signer simulator as a hardware wallet.
  await page.getByRole('button', { name: 'Manage wallets', exact: true }).click();
  await page.getByRole('button', { name: 'Add Wallet' }).click();
  await page.getByRole('menuitem', { name: 'Connect Pellacor device' }).click();
  await page.getByRole('button', { name: 'Connect Hardware Wallet' }).click();
  await page.getByRole('heading', { name: 'Wallets' }).waitFor({ timeout: 20_000 });
  await page.getByText('Demo signer').first().waitFor();
  await shot('hardware');
});
