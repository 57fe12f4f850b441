// Browser journeys of the screens that move money, against the real web host
// and a funded devnet: a send to two recipients through the decoded review,
// pending to confirmed; the receive QR; a bridge deposit with a good and a bad
// Base address; submission faults that must leave one pending record.

import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  auditBothThemes,
  closePage,
  launchChromium,
  openUnlocked as openHostUnlocked,
  pageIpc,
  vaultMessages,
  removeDataDir,
  screenshot,
  startDevnet,
  startWebHost,
  type Devnet,
  type WebHost,
} from './harness';

const PASSWORD = 'send-e2e-password';
const NOCK = 65_536;
const NOTE_A = 200_000 * NOCK;
const NOTE_B = 150_000 * NOCK;
const GOOD_BASE = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const BAD_BASE = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD';

let devnet: Devnet | undefined;
let host: WebHost | undefined;
let browser: Browser | undefined;
let dataDir = '';
let main = '';
let bob = '';
let carol = '';

/** The funded wallet "main", unlocked, in the given theme. */
async function openUnlocked(theme: 'dark' | 'light' = 'dark'): Promise<Page> {
  const page = await openHostUnlocked(browser!, host!, PASSWORD, { theme });
  // The vault lists its wallets by name; the funded one is "main".
  await page.getByRole('complementary', { name: 'Wallet navigation' }).getByRole('button', { name: /^M?\s*main/ }).first().click();
  return page;
}

const ipc = pageIpc;

/** The send screen's "Available:" in nicks, once the notes are fetched. */
async function availableOnSendScreen(page: Page, expected: number): Promise<void> {
  await nav(page, 'Send');
  const text = `Available: ${(expected / NOCK).toLocaleString('en-US', { minimumFractionDigits: 8, maximumFractionDigits: 8 })} NOCK`;
  try {
    // A refetch after a confirmation can take a few poller rounds on a busy machine.
    await page.getByText(text).waitFor({ timeout: 45_000 });
  } catch (e) {
    const shown = await page.getByText(/Available: /).first().innerText().catch(() => '(none)');
    throw new Error(`expected "${text}", the screen shows "${shown}": ${String(e)}`);
  }
}

/** A successful send leaves the send screen for the overview. */
async function leftSendScreen(page: Page) {
  try {
    await page.waitForFunction(() => !document.querySelector('.send-screen'), null, { timeout: 30_000 });
  } catch (e) {
    await screenshot(page, 'send-stuck');
    throw e;
  }
}

/** History rows shorten to the first 6, "...", the last 6; overview rows to 6, "...", 4. */
const short6 = (a: string) => `${a.slice(0, 6)}...${a.slice(-6)}`;
// The addresses a row names after "To: ", sorted: a confirmed row follows the chain's order of outputs.
const namedAfterTo = (text: string) => text.match(/To: ([^\n]*)/)?.[1].split(', ').sort();
const short4 = (a: string) => `${a.slice(0, 6)}...${a.slice(-4)}`;

async function nav(page: Page, label: string) {
  await page.getByRole('navigation').getByRole('button', { name: label, exact: true }).click();
}

async function fillRow(page: Page, index: number, address: string, amount: string) {
  const card = page.getByRole('region', { name: `Recipient #${index + 1}` });
  await card.getByLabel('Address', { exact: true }).fill(address);
  await card.getByLabel('Amount', { exact: true }).fill(amount);
}

async function confirmWithPassword(page: Page) {
  const dialog = page.getByRole('dialog', { name: 'Confirm payment' });
  await dialog.getByLabel('Wallet password').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Confirm and Send' }).click();
}

async function pendingRecords(page: Page): Promise<{ txId: string; fee: number; submissionStatus: string; lastSubmitError: string | null }[]> {
  const r = await ipc(page, 'desktop_storage_get', { keys: ['walletState'] });
  const state = r.value?.walletState;
  return state?.wallets?.find((w: { addresses: string[] }) => w.addresses[0] === main)?.pendingTransactions ?? [];
}

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-send-e2e-'));
  const [, one, two, three] = vaultMessages(dataDir, [
    { type: 'vault:newVault', password: PASSWORD },
    { type: 'vault:generateKey' },
    { type: 'vault:generateKey' },
    { type: 'vault:generateKey' },
  ]);
  const [, a, b, c] = vaultMessages(dataDir, [
    { type: 'vault:unlock', password: PASSWORD },
    { type: 'vault:importWallet', nickname: 'main', key: one.data.mnemonic.join(' ') },
    { type: 'vault:importWallet', nickname: 'bob', key: two.data.mnemonic.join(' ') },
    { type: 'vault:importWallet', nickname: 'carol', key: three.data.mnemonic.join(' ') },
  ]);
  main = a.data.wallet.publicKey;
  bob = b.data.wallet.publicKey;
  carol = c.data.wallet.publicKey;
  devnet = await startDevnet({
    funds: [
      { address: main, nicks: NOTE_A },
      { address: main, nicks: NOTE_B },
    ],
    blockMs: 0,
  });
  host = await startWebHost({ serviceOrigin: devnet.origin, dataDir });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await devnet?.stop();
  if (dataDir) removeDataDir(dataDir);
});

describe('money screens in the browser', () => {
  let firstTx = '';
  let firstFee = 0;

  it('sends to two recipients: decoded review, password, pending, confirmed, details', async () => {
    const page = await openUnlocked('dark');
    await nav(page, 'Send');
    await page.getByRole('heading', { name: 'Send', level: 1 }).waitFor();
    await page.getByText(`Available: ${(350_000).toLocaleString('en-US')}.00000000 NOCK`).waitFor({ timeout: 20_000 });
    await fillRow(page, 0, bob, '12.5');
    await page.getByRole('button', { name: 'Add recipient' }).click();
    await fillRow(page, 1, carol, '7');
    const fee = page.getByTestId('network-fee');
    await fee.waitFor({ timeout: 20_000 });
    await screenshot(page, 'send-filled');

    await page.getByRole('button', { name: 'Send Transaction' }).click();
    const dialog = page.getByRole('dialog', { name: 'Confirm payment' });
    await dialog.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    const rows = dialog.locator('tbody tr');
    const text = (await rows.allInnerTexts()).join('\n');
    expect(text).toContain(bob);
    expect(text).toContain(carol);
    expect(text).toContain('12.50000000');
    expect(text).toContain('7.00000000');
    expect(await dialog.locator('tr[data-kind="change"]').count()).toBe(1);
    expect(await dialog.locator('tr[data-kind="unexpected"]').count()).toBe(0);
    await screenshot(page, 'send-review');

    await confirmWithPassword(page);
    await leftSendScreen(page);
    const pending = await pendingRecords(page);
    expect(pending).toHaveLength(1);
    firstTx = pending[0].txId;
    firstFee = pending[0].fee;
    expect(firstFee).toBeGreaterThan(0);

    await nav(page, 'Activity');
    const list = page.getByRole('list', { name: 'Transactions' });
    await list.getByRole('button').first().waitFor();
    expect(await list.getByRole('button').first().innerText()).toMatch(/Sent[\s\S]*(Submitted|Accepted|Pending|In mempool)/);
    // Both recipients are named, not only the first.
    expect(await list.getByRole('button').first().innerText()).toContain(`To: ${short6(bob)}, ${short6(carol)}`);
    await screenshot(page, 'history-pending');

    await devnet!.mine(1);
    // The details screen runs the pending poller: the record goes once the block holds it.
    await list.getByRole('button').first().click();
    await page.getByRole('heading', { name: 'Transaction Details' }).waitFor();
    await page.getByRole('button', { name: 'Resubmit' }).waitFor({ state: 'detached', timeout: 30_000 });
    expect(await pendingRecords(page)).toHaveLength(0);

    await nav(page, 'Activity');
    const confirmedRow = list.getByRole('button', { name: /Sent.*Confirmed/ }).first();
    await confirmedRow.waitFor({ timeout: 20_000 }).catch(async (e) => {
      await screenshot(page, 'history-not-confirmed');
      throw e;
    });
    // Once confirmed, the recipients come in the order the chain keeps the outputs in.
    expect(namedAfterTo(await confirmedRow.innerText())).toEqual([short6(bob), short6(carol)].sort());
    expect(await confirmedRow.innerText()).toMatch(/Block: [1-9]/);
    await auditBothThemes(page, 'history-confirmed', { axe: false });
    await confirmedRow.click();
    expect(await page.getByTestId('details-txid').getAttribute('data-txid')).toBe(firstTx);
    const recipients = page.getByRole('list', { name: '2 recipients' });
    expect((await recipients.getByTitle('View address on Harrowmere').allInnerTexts()).sort()).toEqual(
      [`${bob.slice(0, 8)}...${bob.slice(-8)}`, `${carol.slice(0, 8)}...${carol.slice(-8)}`].sort(),
    );
    const height = page.locator('.detail-row', { hasText: 'Block Height' }).locator('dd');
    expect(Number((await height.innerText()).replace(/,/g, ''))).toBeGreaterThan(0);
    const feeText = await page.getByTestId('details-fee').innerText();
    const shown = firstFee < 100 ? `${firstFee} nicks` : (firstFee / NOCK).toFixed(8);
    expect(feeText).toContain(shown);
    await auditBothThemes(page, 'details-confirmed', { axe: false });
    await nav(page, 'Overview');
    const recent = page.getByTestId('dash-row-title').first();
    await recent.waitFor({ timeout: 20_000 });
    expect(await recent.innerText()).toMatch(/^To: /);
    expect(namedAfterTo(await recent.innerText())).toEqual([short4(bob), short4(carol)].sort());
    await auditBothThemes(page, 'dashboard-two-recipients', { axe: false });
    // The spent notes are gone and the change is back: nothing was paid twice.
    await availableOnSendScreen(page, NOTE_A + NOTE_B - 19.5 * NOCK - firstFee);
    await closePage(page);
  });

  it('private outputs is a switch, pressed from the keyboard', async () => {
    const page = await openUnlocked('dark');
    await nav(page, 'Send');
    const sw = page.getByRole('switch', { name: 'Toggle private outputs' });
    await sw.scrollIntoViewIfNeeded();
    expect(await page.getByRole('checkbox').count()).toBe(0);
    expect(await sw.getAttribute('aria-checked')).toBe('false');
    await sw.focus();
    await page.keyboard.press('Space');
    expect(await sw.getAttribute('aria-checked')).toBe('true');
    await auditBothThemes(page, 'send-private-outputs-on');
    await page.keyboard.press('Enter');
    expect(await sw.getAttribute('aria-checked')).toBe('false');
    await closePage(page);
  });

  it('shows the receiving address with the QR code the shell draws for it', async () => {
    for (const theme of ['dark', 'light'] as const) {
      const page = await openUnlocked(theme);
      await nav(page, 'Receive');
      const img = page.getByRole('img', { name: /QR code of the address/ });
      await img.waitFor();
      expect(await page.getByTestId('receive-address').innerText()).toBe(main);
      const src = (await img.getAttribute('src'))!;
      const shell = await ipc(page, 'qr_svg', { text: main });
      const pathsOf = (svg: string) => (svg.match(/\sd="[^"]+"/g) ?? []).join('|') || (svg.match(/<rect[^>]*>/g) ?? []).length;
      expect(pathsOf(decodeURIComponent(src.split(',')[1]))).toEqual(pathsOf(shell.value));
      expect(await img.evaluate((e) => (e as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
      await screenshot(page, 'receive');
      await closePage(page);
    }
  });

  it('bridges to Base: a bad checksum is refused, a good address goes through the checks', async () => {
    const page = await openUnlocked('light');
    await nav(page, 'Send');
    await page.getByRole('button', { name: 'Bridge to Base', pressed: false }).click();
    await page.getByLabel('Base Chain Address').fill(BAD_BASE);
    await page.getByLabel('Amount', { exact: true }).fill('100000');
    await page.getByText('Enter a valid EVM address (0x + 40 hex characters)').waitFor();
    const main = page.locator('.send-screen > button.btn-primary');
    expect(await main.isDisabled()).toBe(true);
    await page.waitForTimeout(900);
    expect(await page.getByTestId('network-fee').innerText()).toBe('—');
    await screenshot(page, 'bridge-bad-address');

    await page.getByLabel('Base Chain Address').fill(GOOD_BASE);
    await page.waitForFunction(() => /NOCK$/.test(document.querySelector('[data-testid="network-fee"]')?.textContent ?? ''), null, {
      timeout: 30_000,
    });
    expect(await main.isDisabled()).toBe(false);
    await screenshot(page, 'bridge-ready');
    await main.click();
    const dialog = page.getByRole('dialog', { name: 'Confirm payment' });
    await dialog.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    expect(await dialog.innerText()).toContain(`to Base ${GOOD_BASE.toLowerCase()}`);
    await screenshot(page, 'bridge-review');
    await confirmWithPassword(page);
    await leftSendScreen(page);
    const pending = await pendingRecords(page);
    expect(pending).toHaveLength(1);
    expect(pending[0]).toHaveProperty('bridge');
    await devnet!.mine(1);
    await nav(page, 'Activity');
    await page.getByRole('list', { name: 'Transactions' }).getByRole('button').first().click();
    expect(await page.getByRole('heading', { name: 'Bridge to Base' }).count()).toBe(1);
    await page.getByRole('button', { name: 'Resubmit' }).waitFor({ state: 'detached', timeout: 30_000 });
    expect(await pendingRecords(page)).toHaveLength(0);
    // Confirmed, it is still a bridge everywhere: details, history and the overview.
    expect(await page.getByRole('heading', { name: 'Bridge to Base' }).count()).toBe(1);
    expect(await page.getByText(`Base destination: ${GOOD_BASE.toLowerCase()}`).count()).toBe(1);
    await auditBothThemes(page, 'details-bridge-confirmed', { axe: false });
    await nav(page, 'Activity');
    const bridgeRow = page.getByRole('list', { name: 'Transactions' }).getByRole('button', { name: /^Bridge to Base.*Confirmed/ }).first();
    await bridgeRow.waitFor({ timeout: 20_000 });
    expect(await bridgeRow.innerText()).toContain(`To Base: ${short6(GOOD_BASE.toLowerCase())}`);
    await auditBothThemes(page, 'history-bridge-confirmed', { axe: false });
    await nav(page, 'Overview');
    const recent = page.getByTestId('dash-row-title').first();
    await recent.waitFor({ timeout: 20_000 });
    expect(await recent.innerText()).toBe('Bridge to Base');
    await auditBothThemes(page, 'dashboard-bridge-confirmed', { axe: false });
    await closePage(page);
  });

  it.each([
    ['grpc-502', true],
    ['drop-mempool', false],
  ])('a %s fault during submission leaves one pending record and no double spend', async (fault, failsAtOnce) => {
    const page = await openUnlocked('dark');
    expect(await pendingRecords(page)).toHaveLength(0);
    await nav(page, 'Send');
    await page.getByText(/Available: [1-9]/).waitFor({ timeout: 20_000 });
    // The cached notes show first; wait for the fresh list to settle.
    let availableText = '';
    for (let i = 0; i < 20; i += 1) {
      await page.waitForTimeout(2000);
      const now = await page.getByText(/Available: /).innerText();
      if (now === availableText) break;
      availableText = now;
    }
    const before = Math.round(Number(availableText.replace(/[^0-9.]/g, '')) * NOCK);

    await devnet!.fault(fault, true);
    await fillRow(page, 0, bob, '3');
    await page.getByTestId('network-fee').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Send Transaction' }).click();
    await page.getByRole('dialog', { name: 'Confirm payment' }).getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    await confirmWithPassword(page);
    if (failsAtOnce) {
      await page.getByText('This payment was signed and saved as unconfirmed').waitFor({ timeout: 30_000 });
      expect(await page.getByRole('button', { name: 'Send Transaction' }).count()).toBe(0);
      await screenshot(page, `send-fault-${fault}`);
    } else {
      await leftSendScreen(page);
    }
    let pending = await pendingRecords(page);
    expect(pending).toHaveLength(1);
    const txId = pending[0].txId;
    const fee = pending[0].fee;
    await devnet!.fault(fault, false);

    // Resubmit from the details until the network holds it, then mine.
    await nav(page, 'Activity');
    await page.getByRole('list', { name: 'Transactions' }).getByRole('button').first().click();
    await page.getByRole('button', { name: 'Resubmit' }).click();
    await page.getByRole('dialog', { name: 'Confirm payment' }).getByLabel('Wallet password').fill(PASSWORD);
    await page.getByRole('dialog', { name: 'Confirm payment' }).getByRole('button', { name: 'Confirm and Send' }).click();
    await page.getByText(/Attempts: 2/).waitFor({ timeout: 20_000 });
    pending = await pendingRecords(page);
    expect(pending.map((p) => p.txId)).toEqual([txId]);
    await screenshot(page, `details-pending-${fault}`);
    await devnet!.mine(1);
    await page.getByRole('button', { name: 'Resubmit' }).waitFor({ state: 'detached', timeout: 30_000 });
    expect(await pendingRecords(page)).toHaveLength(0);
    await availableOnSendScreen(page, before - 3 * NOCK - fee);
    await closePage(page);
  });

  it('address book screen in both themes', async () => {
    for (const theme of ['dark', 'light'] as const) {
      const page = await openUnlocked(theme);
      await nav(page, 'Contacts');
      await page.getByRole('heading', { name: 'Address Book' }).waitFor();
      await page.getByRole('button', { name: '+ Add Contact' }).click();
      await screenshot(page, 'contacts');
      await closePage(page);
    }
  });
});
