// Onboarding, lock screen and dashboard, walked as a user would in Chromium
// against the real web host, a local explorer stand-in and the hardware
// signer simulator. Every screen is photographed in both themes.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  auditBothThemes,
  cli,
  launchChromium,
  openWallet,
  removeDataDir,
  startDevnet,
  startSignerSim,
  startWebHost,
  type Devnet,
  type WebHost,
} from './harness';

const PASSWORD = 'Correct-Horse-9';
// A valid 24-word phrase (standard test vector); its address is funded at start.
const FUNDED_PHRASE = `${'abandon '.repeat(23)}art`;
const FUNDED_NICKS = 5 * 65_536 + 32_768; // 5.50 NOCK
// Two more seeds for the simulated signer.
const SIGNER_PHRASES = [
  `${'zoo '.repeat(23)}vote`,
  `${'legal winner thank year wave sausage worth useful '.repeat(3)}`.trim().replace(/useful$/, 'title'),
];

let browser: Browser;
let devnet: Devnet;
let fundedAddress = '';
const stops: (() => Promise<void>)[] = [];

/** The address the wallet core derives for `phrase`, through the command-line tool. */
function addressOf(phrase: string): string {
  const dir = mkdtempSync(join(tmpdir(), 'pellacor-cli-'));
  try {
    cli(['--data-dir', dir, '--json', '--password-fd', '0', 'init'], `${PASSWORD}\n${PASSWORD}\n`);
    const wallet = cli(['--data-dir', dir, '--json', '--password-fd', '0', 'import-wallet', 'funded'], `${PASSWORD}\n${phrase}\n`) as {
      publicKey: string;
    };
    return wallet.publicKey;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Screenshots the page in both themes, leaving the theme it had; no serious accessibility fault in either. */
async function shoot(page: Page, name: string, axe = true): Promise<void> {
  expect(await auditBothThemes(page, name, { axe }), name).toEqual([]);
}

/** Presses Tab until the focused element's text or label is `name`; fails after 40 presses. */
async function tabTo(page: Page, name: string | RegExp): Promise<void> {
  for (let i = 0; i < 40; i += 1) {
    await page.keyboard.press('Tab');
    const label = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el) return '';
      const byId = el.id ? document.querySelector(`label[for="${el.id}"]`)?.textContent : '';
      return (el.getAttribute('aria-label') || byId || el.textContent || '').trim();
    });
    if (typeof name === 'string' ? label === name : name.test(label)) return;
  }
  throw new Error(`Tab never reached ${String(name)}`);
}

async function startHost(options: Parameters<typeof startWebHost>[0] = {}): Promise<WebHost> {
  const host = await startWebHost({ serviceOrigin: devnet.origin, ...options });
  stops.push(async () => {
    await host.stop();
    if (!options.dataDir) removeDataDir(host.dataDir);
  });
  return host;
}

async function choosePassword(page: Page): Promise<void> {
  await page.getByRole('heading', { name: 'Set Your Password' }).waitFor();
  await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Confirm Password').fill(PASSWORD);
  await page.getByRole('checkbox', { name: 'Agree to terms' }).check();
  await shoot(page, 'password-creation');
  await page.getByRole('button', { name: 'Finish Setup' }).click();
}

beforeAll(async () => {
  fundedAddress = addressOf(FUNDED_PHRASE);
  devnet = await startDevnet({ funds: [{ address: fundedAddress, nicks: FUNDED_NICKS }], price: 0.25 });
  // A chain with blocks, as the network indicator's check expects of a live service.
  await devnet.mine(2);
  browser = await launchChromium();
}, 90_000);

afterAll(async () => {
  await browser?.close();
  for (const stop of stops.reverse()) await stop().catch(() => undefined);
  await devnet?.stop();
});

const JOURNEY_MS = 180_000;

describe('onboarding journeys', () => {
  it('creates a wallet: phrase, check, password, dashboard; locks, unlocks and stays locked after a reload', async () => {
    const host = await startHost();
    const { context, page } = await openWallet(browser, host);
    await page.getByRole('heading', { name: 'Welcome to Pellacor' }).waitFor();
    await page.getByText('pellacor', { exact: true }).first().waitFor();
    await page.getByText('Your secure gateway to Nockchain').waitFor();
    await shoot(page, 'welcome');

    await page.getByRole('button', { name: 'Create New Wallet' }).click();
    await page.getByRole('heading', { name: 'Your Secret Recovery Phrase' }).waitFor();
    await page.getByText('Write down these 24 words in order. This is the only way to recover your wallet.').waitFor();
    const words = await page.locator('.ob-word-text').allTextContents();
    expect(words).toHaveLength(24);
    // Nothing of the phrase reaches the page's storage.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    for (const w of new Set(words)) expect(stored.includes(` ${w} `) || stored.includes(`"${w}"`)).toBe(false);
    await shoot(page, 'seed-phrase');

    // Copying asks first; Escape leaves the clipboard alone.
    await page.getByRole('button', { name: 'Copy', exact: true }).click();
    await page.getByRole('alertdialog').getByText('can be read by other programs').waitFor();
    await shoot(page, 'seed-phrase-copy-warning');
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: "I've Written It Down" }).click();
    await page.getByRole('heading', { name: 'Confirm Your Phrase' }).waitFor();
    const question = await page.getByText(/^What is word #\d+\?$/).textContent();
    const position = Number(/#(\d+)/.exec(question ?? '')![1]);
    const options = page.getByRole('group', { name: 'Word options' }).getByRole('button');
    const offered = await options.allTextContents();
    const wrong = offered.find((w) => w !== words[position - 1]);
    if (wrong) {
      await options.filter({ hasText: new RegExp(`^${wrong}$`) }).click();
      await page.getByText('Incorrect word. Please try again.').waitFor();
    }
    await options.filter({ hasText: new RegExp(`^${words[position - 1]}$`) }).first().click();
    await page.getByText('✓ Correct!').waitFor();
    await shoot(page, 'confirm-seed');
    await page.getByRole('button', { name: 'Continue' }).click();

    await choosePassword(page);
    await page.getByRole('heading', { name: 'Congratulations!' }).waitFor();
    // It moves on by itself after 2.8 s: pictures only (the dashboard is checked below).
    await shoot(page, 'wallet-created', false);
    await page.getByRole('button', { name: /^Manage wallets: My Wallet$/ }).waitFor({ timeout: 10_000 });
    await page.getByText('No transactions yet.').waitFor();
    await page.getByText('0.00', { exact: true }).waitFor();
    await shoot(page, 'dashboard-empty');

    // Lock from the sidebar, then a wrong and the right password.
    await page.getByRole('button', { name: /Lock wallet/ }).click();
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor();
    await shoot(page, 'lock-screen');
    const field = page.getByLabel('Password', { exact: true });
    await field.fill('not the password');
    await field.press('Enter');
    await page.getByText('Incorrect password').waitFor({ timeout: 30_000 });
    expect(await field.inputValue()).toBe('not the password');
    await shoot(page, 'lock-screen-error');
    await field.fill(PASSWORD);
    await page.getByRole('button', { name: 'Unlock' }).click();
    await page.getByRole('button', { name: /^Manage wallets: My Wallet$/ }).waitFor({ timeout: 30_000 });

    // The session lives in memory only: a reload is locked again.
    await page.reload();
    await page.waitForSelector('html[data-app-ready="1"]');
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor();
    await context.close();
  }, JOURNEY_MS);

  it('creates a wallet with the keyboard alone', async () => {
    const host = await startHost();
    const { context, page } = await openWallet(browser, host);
    await tabTo(page, 'Create New Wallet');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Your Secret Recovery Phrase' }).waitFor();
    const words = await page.locator('.ob-word-text').allTextContents();
    // The clipboard question opens and closes from the keyboard too.
    await tabTo(page, 'Copy');
    await page.keyboard.press('Enter');
    await page.getByRole('alertdialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    await tabTo(page, "I've Written It Down");
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Confirm Your Phrase' }).waitFor();
    const question = await page.getByText(/^What is word #\d+\?$/).textContent();
    const correct = words[Number(/#(\d+)/.exec(question ?? '')![1]) - 1];
    await tabTo(page, correct);
    await page.keyboard.press('Space');
    await page.getByText('✓ Correct!').waitFor();
    await tabTo(page, 'Continue');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Set Your Password' }).waitFor();
    await page.keyboard.type(PASSWORD);
    await tabTo(page, 'Confirm Password');
    await page.keyboard.type(PASSWORD);
    await tabTo(page, 'Agree to terms');
    await page.keyboard.press('Space');
    await tabTo(page, 'Confirm Password');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Congratulations!' }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: /^Manage wallets: My Wallet$/ }).waitFor({ timeout: 10_000 });
    // Lock with the shortcut, unlock with Enter.
    await page.keyboard.press('Control+Shift+L');
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor();
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: /^Manage wallets: My Wallet$/ }).waitFor({ timeout: 30_000 });
    await context.close();
  }, JOURNEY_MS);

  it('imports a funded phrase and shows its balance', async () => {
    const host = await startHost();
    const { context, page } = await openWallet(browser, host, 'light');
    await page.getByRole('button', { name: 'Import Wallet' }).click();
    await page.getByRole('heading', { name: 'Import Wallet' }).waitFor();
    await shoot(page, 'import-wallet-empty');
    const phrase = page.getByLabel('Seed Phrase');
    await phrase.fill('abandon abandon abandon');
    await page.getByRole('button', { name: 'Import Wallet' }).click();
    await page.getByText('Invalid seed phrase. Please enter exactly 24 words').waitFor();
    await shoot(page, 'import-wallet-error');
    await phrase.fill(FUNDED_PHRASE.replace(/ /g, '   '));
    await page.getByRole('button', { name: 'Import Wallet' }).click();

    await choosePassword(page);
    await page.getByRole('heading', { name: 'Welcome Back!' }).waitFor();
    await shoot(page, 'wallet-imported', false);
    await page.getByRole('button', { name: /^Manage wallets: / }).waitFor({ timeout: 10_000 });
    await page.getByText('5.50', { exact: true }).waitFor({ timeout: 20_000 });
    await page.getByText('~1.38 USD').first().waitFor();
    await page.getByRole('status', { name: 'Network connection status' }).waitFor();
    await shoot(page, 'dashboard-funded');
    await context.close();
  }, JOURNEY_MS);

  it('adds the signer simulator’s wallets and opens one on the dashboard', async () => {
    const sim = await startSignerSim([
      '--phrase', SIGNER_PHRASES[0],
      '--phrase', SIGNER_PHRASES[1],
      // A wide label: the wallet's name (its first 20 characters) does not fit the sidebar.
      '--label', '0=Cold storage MMMMMMMMMM',
    ]);
    stops.push(() => sim.stop());
    const host = await startHost({ signerSocket: sim.socket });
    const { context, page } = await openWallet(browser, host);
    await page.getByRole('button', { name: 'Connect Hardware Wallet' }).click();
    await page.getByRole('heading', { name: 'Connect your Pellacor hardware wallet' }).waitFor();
    await shoot(page, 'hardware-disconnected');
    await page.getByRole('button', { name: 'Connect Hardware Wallet' }).click();
    await page.getByRole('heading', { name: 'Wallets' }).waitFor({ timeout: 20_000 });
    await page.getByText('Cold storage').first().waitFor();
    await page.getByText('Wallet 2', { exact: true }).first().waitFor();
    await page.getByText(/^Synced /).waitFor();
    await shoot(page, 'hardware-connected');

    await page.getByRole('button', { name: 'Verify on Device' }).first().click();
    await page.getByText(/Compare the address on your/).waitFor({ timeout: 20_000 });

    // Slot 1's master key ("Wallet 2" on the screen, "Pellacor · slot 1" in the wallet list).
    await page.getByRole('listitem').filter({ hasText: 'Wallet 2' }).filter({ hasText: 'Slot 1 · m' }).getByRole('button', { name: 'Use Wallet' }).first().click();
    await page.getByRole('button', { name: /^Manage wallets: Pellacor · slot 1$/ }).waitFor({ timeout: 10_000 });
    // Both device wallets were added; the switcher lists them.
    const switcher = page.getByRole('region', { name: 'Wallets' });
    await switcher.getByText('Cold storage').first().waitFor();
    await switcher.getByText('Pellacor · slot 1').first().waitFor();
    expect(await switcher.getByText('Hardware').count()).toBeGreaterThanOrEqual(2);
    await page.getByText('No transactions yet.').waitFor({ timeout: 20_000 });
    // A name too wide for the sidebar ends in an ellipsis there; the tooltip and the accessible
    // name keep it whole.
    const long = switcher.locator('.wallet-switcher-item', { hasText: 'Cold storage MMM' }).first();
    const full = (await long.getAttribute('title')) ?? '';
    expect(full).toBe('Cold storage MMMMMMM');
    expect(await long.getAttribute('aria-label')).toBe(`${full}, Hardware`);
    const name = long.locator('.wallet-switcher-name');
    expect(await name.textContent()).toBe(full);
    const fit = await name.evaluate((el) => ({
      cut: el.scrollWidth > el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow,
      inside: el.getBoundingClientRect().right <= el.closest('.wallet-switcher-item')!.getBoundingClientRect().right,
    }));
    expect(fit).toEqual({ cut: true, ellipsis: 'ellipsis', inside: true });
    await shoot(page, 'dashboard-hardware');
    await context.close();
  }, JOURNEY_MS);

  it('unlocks a locked signer with its PIN and locks it again', async () => {
    const sim = await startSignerSim(['--phrase', SIGNER_PHRASES[0], '--pin', '1234', '--locked', '--attempts', '7']);
    stops.push(() => sim.stop());
    const host = await startHost({ signerSocket: sim.socket });
    const { context, page } = await openWallet(browser, host);
    await page.getByRole('button', { name: 'Connect Hardware Wallet' }).click();
    await page.getByRole('button', { name: 'Connect Hardware Wallet' }).click();
    await page.getByRole('heading', { name: 'Unlock required' }).waitFor({ timeout: 20_000 });
    await page.getByText('Attempts remaining: 7').waitFor();
    await shoot(page, 'hardware-locked');

    const pin = page.getByPlaceholder('Enter PIN');
    await pin.fill('9999');
    await page.getByRole('button', { name: 'Unlock Device' }).click();
    await page.getByRole('alert').filter({ hasText: 'Wrong PIN' }).waitFor({ timeout: 20_000 });
    await page.getByText('Attempts remaining: 6').waitFor();
    expect(await pin.inputValue()).toBe('');

    await pin.fill('1234');
    await pin.press('Enter');
    await page.getByRole('heading', { name: 'Wallets' }).waitFor({ timeout: 20_000 });
    await page.getByText('Unlocked', { exact: true }).waitFor();
    await shoot(page, 'hardware-unlocked');

    await page.getByRole('button', { name: 'Lock Device' }).click();
    await page.getByRole('heading', { name: 'Unlock required' }).waitFor({ timeout: 20_000 });
    await context.close();
  }, JOURNEY_MS);
});
