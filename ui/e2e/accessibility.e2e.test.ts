// Every screen of an unlocked wallet checked with axe in both themes (serious
// and critical findings fail, colour contrast included), then the main
// journeys walked with the keyboard alone: each step checks where focus
// lands and that it is visible. One devnet, one web host and one funded
// vault serve the whole file.

import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  auditBothThemes,
  closePage,
  launchChromium,
  openUnlocked,
  pageIpc,
  prepareVault,
  removeDataDir,
  screenshot,
  startDevnet,
  startWebHost,
  type Devnet,
  type WebHost,
} from './harness';
import { LOCK_FAILED_TEXT } from '../src/app/DesktopLayout';

const PASSWORD = 'a11y-e2e-password';
const NOCK = 65_536;
const GOOD_BASE = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const BAD_BASE = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD';

let devnet: Devnet | undefined;
let host: WebHost | undefined;
let browser: Browser | undefined;
let page: Page;
let dataDir = '';
let main = '';
let bob = '';
let carol = '';

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-a11y-e2e-'));
  const wallets = prepareVault(dataDir, PASSWORD, ['main', 'bob', 'carol']);
  main = wallets.main.address;
  bob = wallets.bob.address;
  carol = wallets.carol.address;
  devnet = await startDevnet({
    funds: [
      { address: main, nicks: 200_000 * NOCK },
      { address: main, nicks: 150_000 * NOCK },
    ],
    blockMs: 0,
    price: 0.25,
  });
  await devnet.mine(1);
  host = await startWebHost({ serviceOrigin: devnet.origin, dataDir });
  browser = await launchChromium();
  page = await openUnlocked(browser, host, PASSWORD);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.getByRole('complementary', { name: 'Wallet navigation' }).getByRole('button', { name: /^M?\s*main/ }).first().click();
}, 120_000);

afterAll(async () => {
  if (page) await closePage(page).catch(() => undefined);
  await browser?.close();
  await host?.stop();
  await devnet?.stop();
  if (dataDir) removeDataDir(dataDir);
});

const findings: string[] = [];

/** A test that leaves a screenshot of where it stopped when it fails. */
function journey(name: string, body: () => Promise<void>, timeout = 60_000) {
  it(name, { timeout }, async () => {
    try {
      await body();
    } catch (e) {
      if (page) await screenshot(page, `a11y-failed-${name.split(' ')[0]}`).catch(() => undefined);
      throw e;
    }
  });
}

/** Audits the current screen in both themes; findings are gathered so one run reports every screen. */
async function audit(name: string): Promise<void> {
  const found = await auditBothThemes(page, name);
  if (process.env.PELLACOR_E2E_CONSOLE) for (const f of found) console.log(f);
  findings.push(...found);
}

async function nav(label: string) {
  await page.getByRole('complementary', { name: 'Wallet navigation' }).getByRole('button', { name: label, exact: true }).click();
}

/** What a user hears for the focused element: its label, else its text. */
async function focusedName(): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return '';
    const labelled = el.getAttribute('aria-labelledby');
    const byRef = labelled
      ? labelled
          .split(/\s+/)
          .map((id) => document.getElementById(id)?.textContent ?? '')
          .join(' ')
      : '';
    const byFor = el.id ? document.querySelector(`label[for="${CSS.escape(el.id)}"]`)?.textContent : '';
    const wrapping = el.closest('label')?.textContent;
    return (el.getAttribute('aria-label') || byRef || byFor || wrapping || el.textContent || '').replace(/\s+/g, ' ').trim();
  });
}

/** The focused element shows a focus indicator (an outline or a ring), not just the browser's nothing. */
async function expectFocusVisible(): Promise<void> {
  const state = await page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return { ok: false, why: 'nothing focused' };
    const cs = getComputedStyle(el);
    const outline = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0;
    const ring = cs.boxShadow !== 'none' && cs.boxShadow !== '';
    return { ok: el.matches(':focus-visible') && (outline || ring), why: `${el.tagName}.${el.className} outline=${cs.outlineStyle} shadow=${cs.boxShadow}` };
  });
  expect(state.ok, `focus not visible: ${state.why}`).toBe(true);
}

/** Presses `key` until focus is on an element named `name`; fails after 40 presses. */
async function focusBy(key: 'Tab' | 'Shift+Tab', name: string | RegExp): Promise<void> {
  const seen: string[] = [];
  for (let i = 0; i < 40; i += 1) {
    await page.keyboard.press(key);
    const label = await focusedName();
    seen.push(label);
    if (typeof name === 'string' ? label === name : name.test(label)) {
      await expectFocusVisible();
      return;
    }
  }
  throw new Error(`${key} never reached ${String(name)}; passed ${seen.join(' | ')}`);
}
const tabTo = (name: string | RegExp) => focusBy('Tab', name);

/** Focus stays inside the open dialog however far one tabs. */
async function expectFocusTrapped(dialogName: string, presses = 12): Promise<void> {
  for (let i = 0; i < presses; i += 1) {
    await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    const inside = await page.evaluate((n) => {
      const d = [...document.querySelectorAll('[role="dialog"],[role="alertdialog"]')].find((e) => {
        const id = e.getAttribute('aria-labelledby');
        return id && document.getElementById(id)?.textContent === n;
      });
      return !!d && d.contains(document.activeElement);
    }, dialogName);
    expect(inside, `focus left the "${dialogName}" dialog`).toBe(true);
  }
}

async function type(text: string) {
  await page.keyboard.insertText(text);
}

/** The funded wallet's notes as the page stored them, once it has fetched them. */
async function storedNotes(): Promise<unknown[]> {
  for (let i = 0; i < 60; i += 1) {
    const state = (await pageIpc(page, 'desktop_storage_get', { keys: ['walletState'] })).value?.walletState;
    const notes = state?.wallets?.find((w: { addresses: string[] }) => w.addresses[0] === main)?.notes;
    if (Array.isArray(notes) && notes.length > 0) return notes;
    await page.waitForTimeout(500);
  }
  throw new Error('the page never stored the funded wallet\'s notes');
}

async function pendingRecords(): Promise<{ txId: string }[]> {
  const r = await pageIpc(page, 'desktop_storage_get', { keys: ['walletState'] });
  const state = r.value?.walletState;
  return state?.wallets?.find((w: { addresses: string[] }) => w.addresses[0] === main)?.pendingTransactions ?? [];
}

describe('keyboard journeys', () => {
  journey('signs a pasted blob', async () => {
    // A draft over the funded wallet's notes, made before anything spends them.
    const notes = await storedNotes();
    const draft = await pageIpc(page, 'core_call', {
      op: 'composeUnsignedTx',
      args: { signerAddress: main, notes, recipients: [{ address: bob, gift: 3 * NOCK }], chainHeight: null },
    });
    expect(draft.ok, draft.error).toBe(true);
    await page.getByRole('navigation').getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Sign transaction');
    await page.keyboard.press('Enter');
    await tabTo('Transaction blob');
    await type(draft.value.base64Tx);
    await tabTo('Open');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Review Transaction' }).waitFor();
    // The form that had focus is gone: focus waits on the screen's title, not on the page body.
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    await page.getByRole('heading', { name: 'Sign & Send' }).waitFor({ timeout: 30_000 });
    // The details show which notes the signer found; signing starts from there.
    await tabTo('Advanced');
    await page.keyboard.press('Enter');
    expect(await page.getByRole('button', { name: 'Advanced' }).getAttribute('aria-expanded')).toBe('true');
    await page.getByText('All input notes found.').waitFor({ timeout: 30_000 });
    await focusBy('Shift+Tab', 'Sign');
    await page.keyboard.press('Enter');
    await page.getByText(/Spends signed: 1/).waitFor({ timeout: 30_000 });
  });

  journey('sends to two recipients through review and password to pending', async () => {
    await page.getByRole('navigation').getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Send');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Send', level: 1 }).waitFor();
    await page.getByText(/Available: 350,000\.0/).waitFor({ timeout: 20_000 }).catch(async (e) => {
      throw new Error(`${await page.getByText(/Available: /).first().innerText().catch(() => '(none)')}: ${String(e)}`);
    });
    await tabTo('Address');
    await type(bob);
    await tabTo('Amount');
    await type('12.5');
    await tabTo('Add recipient');
    await page.keyboard.press('Enter');
    // The new row's address field takes focus.
    await page.getByRole('region', { name: 'Recipient #2' }).waitFor();
    await expectFocusVisible();
    expect(await page.getByRole('region', { name: 'Recipient #2' }).getByLabel('Address', { exact: true }).evaluate((e) => e === document.activeElement)).toBe(true);
    await type(carol);
    await tabTo('Amount');
    await type('7');
    await page.getByTestId('network-fee').waitFor({ timeout: 20_000 });
    await tabTo('Send Transaction');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Confirm payment' });
    await dialog.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    // The password field takes focus when the review is ready.
    await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'password');
    await expectFocusVisible();
    await expectFocusTrapped('Confirm payment');
    // Escape gives focus back to the button that opened the dialog.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await focusedName()).toBe('Send Transaction');
    await page.keyboard.press('Enter');
    await dialog.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'password');
    await type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.send-screen'), null, { timeout: 30_000 });
    expect(await pendingRecords()).toHaveLength(1);
    // Focus is not lost on the body after the screen changed.
    expect(await page.evaluate(() => document.activeElement !== document.body)).toBe(true);
  });

  journey('receives: copies the address with the keyboard', async () => {
    await page.getByRole('navigation').getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Receive');
    await page.keyboard.press('Enter');
    await page.getByTestId('receive-address').waitFor();
    await tabTo(/^Copy/);
    await page.keyboard.press('Enter');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(main);
  });

  journey('bridges: a bad address is refused, a good one goes through review and password', async () => {
    await page.getByRole('navigation').getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Send');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Send', level: 1 }).waitFor();
    await tabTo('Bridge to Base');
    await page.keyboard.press('Space');
    await page.getByRole('heading', { name: 'Bridge to Base', level: 1 }).waitFor();
    await tabTo('Base Chain Address');
    await type(BAD_BASE);
    await tabTo('Amount');
    await type('100000');
    await page.getByText('Enter a valid EVM address (0x + 40 hex characters)').waitFor();
    await focusBy('Shift+Tab', 'Base Chain Address');
    await page.keyboard.press('Control+A');
    await type(GOOD_BASE);
    await page.waitForFunction(() => /NOCK$/.test(document.querySelector('[data-testid="network-fee"]')?.textContent ?? ''), null, { timeout: 30_000 });
    await tabTo(/^(Review|Bridge|Send)/);
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Confirm payment' });
    await dialog.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'password');
    await expectFocusVisible();
    await type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.send-screen'), null, { timeout: 30_000 });
    expect(await pendingRecords()).toHaveLength(2);
  });

  journey('adds a contact and picks it as a recipient', async () => {
    await page.getByRole('navigation').getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Contacts');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Address Book' }).waitFor();
    await tabTo('+ Add Contact');
    await page.keyboard.press('Enter');
    // The form's first field takes focus.
    await page.waitForFunction(() => (document.activeElement as HTMLInputElement | null)?.placeholder === 'Contact Name');
    await expectFocusVisible();
    await type('Carol');
    await tabTo('Address');
    await type(carol);
    await page.keyboard.press('Enter');
    const list = page.getByRole('list', { name: 'Contacts' });
    await list.getByText('Carol').waitFor({ timeout: 20_000 });

    // The picker: from a recipient's address book button back to the send screen.
    await page.getByRole('navigation').getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Send');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Send', level: 1 }).waitFor();
    await tabTo('Address Book');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Address Book' }).waitFor();
    await page.getByRole('list', { name: 'Contacts' }).getByText('Carol').waitFor({ timeout: 20_000 });
    await tabTo('Send to this address');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Send', level: 1 }).waitFor();
    expect(await page.getByRole('region', { name: 'Recipient #1' }).getByLabel('Address', { exact: true }).inputValue()).toBe(carol);
  });

  journey('changes the theme in settings', async () => {
    await page.getByRole('navigation').getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Settings');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
    const before = await page.evaluate(() => document.documentElement.dataset.theme);
    await tabTo('Toggle dark mode');
    await page.keyboard.press('Space');
    const after = await page.evaluate(() => document.documentElement.dataset.theme);
    expect(after).not.toBe(before);
    await page.keyboard.press('Space');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(before);
  });

  journey('wallet options menu by arrow keys; the rename dialog traps focus and gives it back', async () => {
    await page.getByRole('complementary', { name: 'Wallet navigation' }).getByRole('button', { name: 'Overview', exact: true }).focus();
    await tabTo('Manage wallets');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Manage Wallets' }).waitFor();
    await tabTo('Wallet options');
    await page.keyboard.press('Enter');
    const menu = page.getByRole('menu');
    await menu.waitFor();
    // The first item is focused; the arrows move through the items.
    await expect.poll(focusedName).toBe('Rename');
    await page.keyboard.press('ArrowDown');
    await expect.poll(focusedName).toBe('Export secret key');
    await page.keyboard.press('ArrowUp');
    await expect.poll(focusedName).toBe('Rename');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await expect.poll(focusedName).toBe('Wallet options');
    await expectFocusVisible();

    await page.keyboard.press('Enter');
    await menu.waitFor();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Rename Wallet' });
    await dialog.waitFor();
    await page.waitForFunction(() => (document.activeElement as HTMLInputElement | null)?.placeholder === 'Enter wallet name');
    await expectFocusTrapped('Rename Wallet');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Wallet options');
    await expectFocusVisible();
  });

  journey('locks with Ctrl+Shift+L and unlocks with the keyboard', async () => {
    await page.keyboard.press('Control+Shift+L');
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor();
    // The password field is focused and shows it.
    await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'password');
    await expectFocusVisible();
    await type('wrong-password');
    await page.keyboard.press('Enter');
    await page.getByRole('alert').first().waitFor();
    // Nothing typed is lost focus-wise: the field keeps focus for another try.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('type'))).toBe('password');
    await page.keyboard.press('Control+A');
    await type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor({ state: 'detached', timeout: 30_000 });
    await page.getByRole('navigation').getByRole('button', { name: 'Send' }).waitFor();
  });

});

describe('every screen passes axe in both themes', () => {
  journey('workspace screens, dialogs and menus', async () => {
    await nav('Overview');
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    await audit('a11y-dashboard');

    await nav('Send');
    await page.getByText(/Available: /).waitFor();
    await audit('a11y-send-empty');
    await page.getByRole('region', { name: 'Recipient #1' }).getByLabel('Address', { exact: true }).fill(bob);
    await page.getByRole('region', { name: 'Recipient #1' }).getByLabel('Amount', { exact: true }).fill('2');
    await page.getByTestId('network-fee').waitFor({ timeout: 20_000 });
    await audit('a11y-send-filled');
    await page.getByRole('button', { name: 'Send Transaction' }).click();
    const pay = page.getByRole('dialog', { name: 'Confirm payment' });
    await pay.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    await audit('a11y-send-review');
    await pay.getByLabel('Wallet password').fill('not-the-password');
    await pay.getByRole('button', { name: 'Confirm and Send' }).click();
    await pay.getByRole('alert').first().waitFor({ timeout: 20_000 }).catch(() => undefined);
    await audit('a11y-send-password');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Bridge to Base', pressed: false }).click();
    await audit('a11y-bridge-empty');
    await page.getByLabel('Base Chain Address').fill(BAD_BASE);
    await page.getByLabel('Amount', { exact: true }).fill('100000');
    await page.getByText('Enter a valid EVM address (0x + 40 hex characters)').waitFor();
    await audit('a11y-bridge-bad-address');
    await page.getByLabel('Base Chain Address').fill(GOOD_BASE);
    await page.waitForFunction(() => /NOCK$/.test(document.querySelector('[data-testid="network-fee"]')?.textContent ?? ''), null, { timeout: 30_000 });
    await page.locator('.send-screen > button.btn-primary').click();
    await pay.getByLabel('Wallet password').waitFor({ timeout: 20_000 });
    await audit('a11y-bridge-review');
    await page.keyboard.press('Escape');

    await nav('Receive');
    await page.getByTestId('receive-address').waitFor();
    await audit('a11y-receive');

    await nav('Activity');
    const list = page.getByRole('list', { name: 'Transactions' });
    await list.getByRole('button').first().waitFor({ timeout: 20_000 });
    await audit('a11y-history-pending');
    await list.getByRole('button').first().click();
    await page.getByRole('heading', { name: 'Transaction Details', level: 1 }).waitFor();
    await audit('a11y-details-pending');
    await devnet!.mine(1);
    await page.getByRole('button', { name: 'Resubmit' }).waitFor({ state: 'detached', timeout: 30_000 });
    await audit('a11y-details-confirmed');
    await nav('Activity');
    await list.getByRole('button', { name: /Confirmed/ }).first().waitFor({ timeout: 20_000 });
    await audit('a11y-history-list');

    await nav('Contacts');
    await page.getByRole('list', { name: 'Contacts' }).waitFor({ timeout: 20_000 });
    await audit('a11y-contacts-list');
    await page.getByRole('button', { name: '+ Add Contact' }).click();
    await audit('a11y-contacts-add');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Delete contact' }).first().click();
    await page.getByRole('alertdialog').waitFor();
    await audit('a11y-contacts-delete');
    await page.keyboard.press('Escape');
    await nav('Send');
    await page.getByRole('button', { name: 'Address Book' }).first().click();
    await page.getByRole('heading', { name: 'Address Book' }).waitFor();
    await audit('a11y-contacts-picker');

    await page.getByRole('button', { name: 'Manage wallets' }).click();
    await page.getByRole('button', { name: 'Wallet options' }).first().waitFor();
    await audit('a11y-wallets');
    await page.getByRole('button', { name: 'Wallet options' }).first().click();
    await page.getByRole('menu').waitFor();
    await audit('a11y-wallets-menu');
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    await page.getByRole('dialog').waitFor();
    await audit('a11y-wallets-rename');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Add Wallet' }).click();
    await page.getByRole('menu').waitFor();
    await audit('a11y-wallets-add-menu');
    await page.getByRole('menuitem', { name: 'Connect Pellacor device' }).click();
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    await page.waitForTimeout(1000);
    await audit('a11y-hardware');

    await nav('Sign transaction');
    await page.getByLabel('Transaction blob').waitFor();
    await audit('a11y-sign-input');
    const notes = await storedNotes();
    const draft = await pageIpc(page, 'core_call', {
      op: 'composeUnsignedTx',
      args: { signerAddress: main, notes, recipients: [{ address: bob, gift: 3 * NOCK }], chainHeight: null },
    });
    await page.getByLabel('Transaction blob').fill(draft.value.base64Tx);
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: /Review Transaction|Inspect Transaction/ }).waitFor();
    await audit('a11y-sign-inspected');

    await nav('Settings');
    await page.getByRole('switch', { name: 'Toggle debug panel' }).click();
    await nav('Overview');
    await page.getByRole('button', { name: 'Hide Debug', exact: true }).waitFor();
    await audit('a11y-debug');
    await page.getByRole('button', { name: 'Hide Debug', exact: true }).click();

    await page.evaluate((text) => window.dispatchEvent(new CustomEvent('desktop-error', { detail: text })), LOCK_FAILED_TEXT);
    await page.getByText(LOCK_FAILED_TEXT).waitFor();
    await audit('a11y-error-banner');
    await page.getByRole('button', { name: 'Dismiss error' }).click();

    await page.getByRole('button', { name: /Lock wallet/ }).click();
    await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor();
    await audit('a11y-lock');

    expect(findings).toEqual([]);
  }, 240_000);
});
