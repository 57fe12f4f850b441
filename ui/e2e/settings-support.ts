// Helpers shared by the settings and signing journeys: a vault prepared with
// the command-line tool, page-side IPC calls, and a fixed port for restarts.

import { createServer } from 'node:net';
import type { Page } from 'playwright-core';
import { auditBothThemes, pageIpc } from './harness';

export { prepareVault, vaultMessages } from './harness';

/** A vault message sent from the page, as the page itself would. */
export async function pageVault(page: Page, message: object): Promise<{ ok: boolean; value?: any; error?: string }> {
  return pageIpc(page, 'vault_message', { message });
}

/** Unlocks through the lock screen, as a user does (every page load locks the vault). */
export async function unlockFromLockScreen(page: Page, password: string): Promise<void> {
  const field = page.getByLabel('Password', { exact: true }).first();
  await field.waitFor();
  await field.fill(password);
  await page.getByRole('button', { name: 'Unlock', exact: true }).first().click();
  await page.getByRole('heading', { name: 'Wallet Locked' }).waitFor({ state: 'detached' });
}

/** A port free right now on 127.0.0.1, to start the web host on the same origin twice. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

/**
 * Screenshots of the current screen in both themes (the page's theme is
 * restored afterwards); fails on serious or critical accessibility findings.
 */
export async function screenshotBothThemes(page: Page, name: string): Promise<void> {
  const findings = await auditBothThemes(page, name);
  if (findings.length > 0) throw new Error(`Accessibility findings:\n${findings.join('\n')}`);
}
