// Settings and wallet management in the real program: theme and auto-lock
// survive a restart of the web host on the same data directory and origin;
// wallets are renamed and deleted in the vault.

import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { auditBothThemes, launchChromium, removeDataDir, startWebHost, type WebHost } from './harness';
import { freePort, pageVault, prepareVault, unlockFromLockScreen, screenshotBothThemes } from './settings-support';

const PASSWORD = 'settings-e2e-password';

let browser: Browser;
let context: BrowserContext;
let page: Page;
let host: WebHost | undefined;
let dataDir = '';
let port = 0;

async function startHost(): Promise<WebHost> {
  // A fixed port keeps the page's origin, and so its local storage, across restarts.
  return startWebHost({ dataDir, extraArgs: ['--port', String(port)] });
}

async function openSettings() {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
}

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-settings-e2e-'));
  prepareVault(dataDir, PASSWORD, ['alpha', 'beta']);
  port = await freePort();
  host = await startHost();
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1120, height: 780 } });
  page = await context.newPage();
  await page.goto(host.startUrl);
  await page.waitForSelector('html[data-app-ready="1"]', { timeout: 30_000 });
  await unlockFromLockScreen(page, PASSWORD);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (dataDir) removeDataDir(dataDir);
});

describe('settings', () => {
  it('theme and auto-lock survive a restart', async () => {
    await openSettings();
    await screenshotBothThemes(page, 'settings');
    const dark = page.getByRole('switch', { name: 'Toggle dark mode' });
    expect(await dark.getAttribute('aria-checked')).toBe('true');
    await dark.focus();
    await page.keyboard.press('Space');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await screenshotBothThemes(page, 'settings');
    // The auto-lock choice is a drawn list, not a native box: open it from the keyboard and pick.
    const autoLock = page.getByRole('combobox', { name: 'Auto-lock' });
    await autoLock.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('listbox').waitFor();
    // While open, the list hides the page behind it from assistive technology and keeps focus to
    // itself, as a modal list does; the page is audited closed, here it is only pictured.
    await auditBothThemes(page, 'settings-auto-lock-open', { axe: false });
    await page.getByRole('option', { name: '15 minutes' }).press('Enter');
    await page.getByRole('listbox').waitFor({ state: 'detached' });
    expect(await autoLock.textContent()).toContain('15 minutes');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('combobox');
    await page.getByRole('switch', { name: 'Toggle debug panel' }).click();

    await host!.stop();
    host = await startHost();
    await page.goto(host.startUrl);
    await page.waitForSelector('html[data-app-ready="1"]', { timeout: 30_000 });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await unlockFromLockScreen(page, PASSWORD);
    // The debug panel shows below every screen but settings.
    await page.getByRole('heading', { name: 'Debug Panel' }).waitFor();
    await page.getByRole('button', { name: 'Refresh' }).first().click();
    await page.getByText('Exists: Yes · Unlocked: Yes').waitFor();
    const logs = page.locator('section', { has: page.getByRole('heading', { name: 'Logs', exact: true }) });
    await logs.getByRole('button', { name: 'Show' }).click();
    await logs.locator('li').first().waitFor();
    await screenshotBothThemes(page, 'debug-panel');
    await page.getByRole('button', { name: 'Hide debug panel' }).click();
    await openSettings();
    expect(await page.getByRole('combobox', { name: 'Auto-lock' }).textContent()).toContain('15 minutes');
    expect(await page.getByRole('switch', { name: 'Toggle dark mode' }).getAttribute('aria-checked')).toBe('false');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('settings') ?? '{}'));
    expect(stored).toMatchObject({ autoLockTimeout: 15, developerMode: false });
    // Back to dark for the rest of the journeys.
    await page.getByRole('switch', { name: 'Toggle dark mode' }).click();
  });
});

describe('wallet management', () => {
  it('renames one wallet and deletes the other, in the vault too', async () => {
    await page.getByRole('button', { name: 'Manage wallets' }).click();
    await page.getByRole('heading', { level: 1, name: 'Manage Wallets' }).waitFor();
    await screenshotBothThemes(page, 'wallet-management');

    const alpha = page.locator('article', { has: page.getByRole('heading', { name: 'alpha' }) });
    await alpha.getByRole('button', { name: 'Wallet options' }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const name = page.getByLabel('Wallet Name');
    await name.fill('beta');
    await page.getByText('A wallet with this name already exists').waitFor();
    await screenshotBothThemes(page, 'rename-wallet');
    await name.fill('gamma');
    await name.press('Enter');
    await page.getByRole('heading', { name: 'gamma' }).waitFor();

    const beta = page.locator('article', { has: page.getByRole('heading', { name: 'beta' }) });
    await beta.getByRole('button', { name: 'Wallet options' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByText('Are you sure you want to delete beta?').waitFor();
    await screenshotBothThemes(page, 'delete-wallet');
    await page.getByLabel('Type beta to confirm deletion').fill('BETA');
    await page.getByRole('button', { name: 'Delete Wallet' }).click();
    await page.getByRole('heading', { name: 'beta' }).waitFor({ state: 'detached' });

    const listed = await pageVault(page, { type: 'vault:getWallets' });
    expect(listed.ok).toBe(true);
    expect((listed.value.wallets as { nickname: string }[]).map((w) => w.nickname)).toEqual(['gamma']);

    // Only one vault wallet is left: it cannot be deleted.
    const gamma = page.locator('article', { has: page.getByRole('heading', { name: 'gamma' }) });
    await gamma.getByRole('button', { name: 'Wallet options' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByText('You cannot delete your only wallet. Create another wallet first.').waitFor();
    await page.keyboard.press('Escape');
  });

  it('exports the secret only after the password, while held', async () => {
    const gamma = page.locator('article', { has: page.getByRole('heading', { name: 'gamma' }) });
    await gamma.getByRole('button', { name: 'Wallet options' }).click();
    await page.getByRole('menuitem', { name: 'Export secret key' }).click();
    await page.getByLabel('Password', { exact: true }).fill('wrong password');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('dialog').getByText('Incorrect password').waitFor();
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Continue' }).click();
    const hold = page.getByRole('button', { name: 'Hold to show' });
    await hold.waitFor();
    expect(await page.locator('.secret-box').textContent()).toContain('hidden');
    const box = await hold.boundingBox();
    await page.mouse.move(box!.x + box!.width / 2, box!.y + box!.height / 2);
    await page.mouse.down();
    expect((await page.locator('.secret-box').textContent())!.split(' ').length).toBe(24);
    await screenshotBothThemes(page, 'export-wallet');
    await page.mouse.up();
    expect(await page.locator('.secret-box').textContent()).toContain('hidden');
    await page.getByRole('button', { name: 'Done' }).click();
  });
});
