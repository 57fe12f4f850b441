// Hand-off requests given to the program at start (the web host's --handoff):
// a payment waits through the lock screen and opens the send screen filled
// in, with the requester named; a blob opens the signing screen; a malformed
// request is refused with its reason and nothing is kept.

import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, removeDataDir, startWebHost, type WebHost } from './harness';
import { prepareVault, unlockFromLockScreen, screenshotBothThemes } from './settings-support';

const PASSWORD = 'handoff-e2e-password';

let browser: Browser;
let dataDir = '';
let payee = '';
let host: WebHost | undefined;

async function open(handoff: string): Promise<Page> {
  host = await startWebHost({ dataDir, handoff });
  const context = await browser.newContext({ viewport: { width: 1120, height: 780 } });
  const page = await context.newPage();
  await page.goto(host.startUrl);
  await page.waitForSelector('html[data-app-ready="1"]', { timeout: 30_000 });
  return page;
}

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-handoff-e2e-'));
  const wallets = prepareVault(dataDir, PASSWORD, ['main', 'payee']);
  payee = wallets.payee.address;
  browser = await launchChromium();
}, 120_000);

afterEach(async () => {
  await host?.stop();
  host = undefined;
});

afterAll(async () => {
  await browser?.close();
  if (dataDir) removeDataDir(dataDir);
});

describe('hand-off', () => {
  it('a payment request while locked goes through the lock screen to a filled-in send screen', async () => {
    const page = await open(`?handoff=1&action=send&to=${payee}&amount=1.5&origin=shop.example`);
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('handoffRequest'))) ?? 'null')).toMatchObject({
      action: 'send',
      recipients: [{ address: payee, amount: '1.5' }],
    });
    await unlockFromLockScreen(page, PASSWORD);
    await page.getByRole('heading', { level: 1, name: 'Send' }).first().waitFor();
    await page.getByText('shop.example').waitFor();
    expect(await page.getByLabel('Address').first().inputValue()).toBe(payee);
    expect(await page.locator('input[value="1.5"]').count()).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem('handoffRequest'))).toBeNull();
    await screenshotBothThemes(page, 'handoff-send');
  });

  it('a blob request opens the signing screen with its requester, even while locked', async () => {
    const page = await open('?handoff=1&action=jam&jam=AQID&toSign=1&origin=https%3A%2F%2Fdex.example');
    await page.getByRole('heading', { level: 1, name: 'Review Transaction' }).waitFor();
    await page.getByText('https://dex.example').waitFor();
    // Not a transaction: the core's own text.
    await page.getByText(/failed to cue|unrecognized noun shape|cue/).first().waitFor();
    await screenshotBothThemes(page, 'handoff-jam');
  });

  it('a malformed request is refused with its reason and nothing is stored', async () => {
    const page = await open(`?handoff=1&action=pay&to=${payee}&to=${payee}&amount=1`);
    await page.getByText('Hand-off request refused: Hand-off payment needs one amount for each recipient').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('handoffRequest'))).toBeNull();
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor();
    await screenshotBothThemes(page, 'handoff-refused');
  });
});
