// Fee preview of a 200-note wallet: from the last keystroke to the fee on the
// send screen, minus the screen's 500 ms delay, against the wallet core's own
// build-and-sign time for the same notes and recipient, asked directly
// through the same IPC channel in the same run. Goal: ratio ≤ 1.5. Two
// cases: an everyday payment, and one next to the most the wallet can send.
// A preview that ends in an error fails the run with that error instead of
// waiting for a fee that never comes.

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
const RUNS = Number(process.env.PELLACOR_BENCH_RUNS ?? 4);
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

/** The fee preview's latency after one keystroke, and the core's own build-and-sign time, for `amounts` (NOCK). */
async function measure(label: string, amounts: (i: number, most: number) => string): Promise<void> {
  const page = await openUnlocked(browser!, host!, PASSWORD);
  page.on('console', (m) => {
    if (process.env.PELLACOR_BENCH_CONSOLE) console.log(`[page] ${m.text()}`);
  });
  await page.getByRole('navigation').getByRole('button', { name: 'Send' }).click();
  await page.getByText(`Available: ${(FUNDINGS * 4000).toLocaleString('en-US')}.00000000 NOCK`).waitFor({ timeout: 30_000 });
  let notes: unknown[] | undefined;
  for (let i = 0; i < 60 && !(notes && notes.length === NOTES); i += 1) {
    const state = (await ipc(page, 'desktop_storage_get', { keys: ['walletState'] })).value?.walletState;
    notes = state?.wallets?.find((w: { addresses: string[] }) => w.addresses[0] === main)?.notes;
    if (!(notes && notes.length === NOTES)) await page.waitForTimeout(500);
  }
  expect(notes).toHaveLength(NOTES);
  const most = await ipc(page, 'core_call', {
    op: 'maxSendAmount',
    args: { senderAddress: main, notes, recipientAddress: bob, privateOutputs: false, chainHeight: null },
  });
  expect(most.ok, most.error).toBe(true);
  const mostNock = Math.floor(most.value / NOCK);
  console.log(`the most this wallet can send: ${(most.value / NOCK).toFixed(2)} NOCK`);

  const card = page.getByRole('region', { name: 'Recipient #1' });
  await card.getByLabel('Address', { exact: true }).fill(bob);
  const amountField = card.getByLabel('Amount', { exact: true });

  const screen: number[] = [];
  const core: number[] = [];
  const inputs: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    const amount = amounts(i, mostNock);
    await amountField.fill(amount.slice(0, -1));
    await page.waitForTimeout(50);
    // Settles on the fee, or on the preview's error (a run that ends in an error is reported, not
    // waited on for ever), or after a minute with what the screen shows then.
    const pending = page.evaluate(
      (delay) =>
        new Promise<{ ms: number; fee: string; error: string | null }>((resolve) => {
          let typed = 0;
          document.addEventListener('keydown', () => (typed = performance.now()), { capture: true, once: true });
          const fee = () => document.querySelector('[data-testid="network-fee"]')?.textContent ?? '';
          const error = () => document.querySelector('.send-fee-card [role="alert"]')?.textContent ?? null;
          const done = () => {
            obs.disconnect();
            clearTimeout(limit);
            resolve({ ms: performance.now() - typed, fee: fee(), error: error() });
          };
          const obs = new MutationObserver(() => {
            // An error on the screen before the preview's delay is over is left from earlier input.
            if (typed && (/NOCK|nick/.test(fee()) || (performance.now() - typed > delay && error()))) done();
          });
          const limit = setTimeout(done, 60_000);
          obs.observe(document.body, { subtree: true, childList: true, characterData: true });
        }),
      DELAY_MS,
    );
    await amountField.press(amount.slice(-1));
    const seen = await pending;
    expect(seen.error, `preview of ${amount} NOCK: fee "${seen.fee}"`).toBeNull();
    expect(seen.fee).toMatch(/NOCK|nick/);
    screen.push(seen.ms - DELAY_MS);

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
    inputs.push(r.value?.inputNotes?.length ?? 0);
  }
  const s = median(screen);
  const c = median(core);
  console.log(
    `fee preview, ${NOTES}-note wallet, ${label} (inputs ${inputs.join(', ')}): screen ${s.toFixed(1)} ms after the ${DELAY_MS} ms delay (runs ${screen.map((x) => x.toFixed(0)).join(', ')}); ` +
      `core build+sign ${c.toFixed(1)} ms (runs ${core.map((x) => x.toFixed(0)).join(', ')}); ratio ${(s / c).toFixed(2)}`,
  );
  await closePage(page);
}

it('fee preview latency against the core build time: an everyday payment', async () => {
  await measure('an everyday payment', (i) => `50${i}`);
});

it('fee preview latency against the core build time: a payment next to the most the wallet can send', async () => {
  // Every input adds its words to the fee (about 103 NOCK here), so the most the wallet can send
  // is well below its balance; a few NOCK under that makes the planner take the most inputs it
  // ever will (largest first; the run reports how many).
  await measure('next to the most it can send', (i, most) => String(most - 1 - i));
});
