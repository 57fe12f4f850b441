// Fee preview of a 200-note wallet: from the last keystroke to the fee on the
// send screen, minus the screen's 500 ms delay, against the wallet core's own
// build-and-sign time for the same notes and recipient, asked directly
// through the same IPC channel in the same run. Goal: ratio ≤ 1.5.

import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import {
  closePage,
  launchChromium,
  openUnlocked,
  pageIpc,
  removeDataDir,
  startDevnet,
  startWebHost,
  vaultMessages,
  type Devnet,
  type WebHost,
} from '../e2e/harness';

const PASSWORD = 'bench-password';
const NOCK = 65_536;
const NOTES = 200;
/** The devnet splits each funding into four notes. */
const FUNDINGS = NOTES / 4;
const FUND_NICKS = 4_000 * NOCK;
const RUNS = 4;
const DELAY_MS = 500;

let devnet: Devnet | undefined;
let host: WebHost | undefined;
let browser: Browser | undefined;
let dataDir = '';
let main = '';
let bob = '';

const ipc = pageIpc;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-bench-'));
  const [, one, two] = vaultMessages(dataDir, [{ type: 'vault:newVault', password: PASSWORD }, { type: 'vault:generateKey' }, { type: 'vault:generateKey' }]);
  const [, a, b] = vaultMessages(dataDir, [
    { type: 'vault:unlock', password: PASSWORD },
    { type: 'vault:importWallet', nickname: 'main', key: one.data.mnemonic.join(' ') },
    { type: 'vault:importWallet', nickname: 'zed', key: two.data.mnemonic.join(' ') },
  ]);
  main = a.data.wallet.publicKey;
  bob = b.data.wallet.publicKey;
  devnet = await startDevnet({ funds: Array.from({ length: FUNDINGS }, () => ({ address: main, nicks: FUND_NICKS })), blockMs: 0 });
  host = await startWebHost({ serviceOrigin: devnet.origin, dataDir });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await devnet?.stop();
  if (dataDir) removeDataDir(dataDir);
});

it('fee preview latency against the core build time', async () => {
  const page = await openUnlocked(browser!, host!, PASSWORD);
  await page.getByRole('navigation').getByRole('button', { name: 'Send' }).click();
  await page.getByText(`Available: ${(FUNDINGS * 4000).toLocaleString('en-US')}.00000000 NOCK`).waitFor({ timeout: 30_000 });
  let notes: unknown[] | undefined;
  for (let i = 0; i < 60 && !(notes && notes.length === NOTES); i += 1) {
    const state = (await ipc(page, 'desktop_storage_get', { keys: ['walletState'] })).value?.walletState;
    notes = state?.wallets?.find((w: { addresses: string[] }) => w.addresses[0] === main)?.notes;
    if (!(notes && notes.length === NOTES)) await page.waitForTimeout(500);
  }
  expect(notes).toHaveLength(NOTES);

  const card = page.getByRole('region', { name: 'Recipient #1' });
  await card.getByLabel('Address', { exact: true }).fill(bob);
  const amountField = card.getByLabel('Amount', { exact: true });

  const screen: number[] = [];
  const core: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    // An everyday payment from a wallet holding 200 notes.
    const amount = `50${i}`;
    await amountField.fill(amount.slice(0, -1));
    await page.waitForTimeout(50);
    const pending = page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          let typed = 0;
          document.addEventListener('keydown', () => (typed = performance.now()), { capture: true, once: true });
          const fee = () => document.querySelector('[data-testid="network-fee"]')?.textContent ?? '';
          const obs = new MutationObserver(() => {
            if (typed && /NOCK|nick/.test(fee())) {
              obs.disconnect();
              resolve(performance.now() - typed);
            }
          });
          obs.observe(document.body, { subtree: true, childList: true, characterData: true });
        }),
    );
    await amountField.press(amount.slice(-1));
    screen.push((await pending) - DELAY_MS);

    const tip = 1;
    const t0 = await page.evaluate(() => performance.now());
    const r = await ipc(page, 'vault_message', {
      message: {
        type: 'vault:createAndSignTxWithOptions',
        nickname: 'main',
        notes,
        recipients: [{ address: bob, gift: Number(amount) * NOCK }],
        privateOutputs: false,
        chainHeight: tip,
      },
    });
    const t1 = await page.evaluate(() => performance.now());
    expect(r.ok).toBe(true);
    core.push(t1 - t0);
  }
  const s = median(screen);
  const c = median(core);
  console.log(
    `fee preview, ${NOTES}-note wallet: screen ${s.toFixed(1)} ms after the ${DELAY_MS} ms delay (runs ${screen.map((x) => x.toFixed(0)).join(', ')}); ` +
      `core build+sign ${c.toFixed(1)} ms (runs ${core.map((x) => x.toFixed(0)).join(', ')}); ratio ${(s / c).toFixed(2)}`,
  );
  await closePage(page);
});
