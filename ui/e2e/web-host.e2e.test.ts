// The real program's headless web host, driven by Debian's Chromium: the
// page loads under the policy, inline script is blocked, the vault answers,
// and the proxy refuses hosts outside its list.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const BIN = process.env.PELLACOR_BIN ?? resolve(__dirname, '../../build/bin/pellacor');
const CHROMIUM = process.env.PELLACOR_CHROMIUM ?? '/usr/bin/chromium';

let host: ChildProcess;
let startUrl = '';
let origin = '';
let dataDir = '';
let browser: Browser;
let page: Page;

function startHost(): Promise<string> {
  return new Promise((resolveUrl, reject) => {
    host = spawn(BIN, ['--web-host', '--port', '0', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`web host did not start: ${out}`)), 30_000);
    host.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /Pellacor web host: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    host.stderr!.on('data', (d: Buffer) => (out += d.toString()));
    host.on('exit', (code) => reject(new Error(`web host exited (${code}): ${out}`)));
  });
}

beforeAll(async () => {
  if (!existsSync(BIN)) throw new Error(`${BIN} is missing: build the native program first (or set PELLACOR_BIN)`);
  dataDir = mkdtempSync(join(tmpdir(), 'pellacor-e2e-'));
  startUrl = await startHost();
  origin = new URL(startUrl).origin;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  page = await browser.newPage();
});

afterAll(async () => {
  await browser?.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((r) => host.once('exit', r));
    host.kill('SIGTERM');
    await exited;
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

describe('web host in Chromium', () => {
  it('loads the first screen under the content-security policy', async () => {
    const response = await page.goto(startUrl);
    expect(response?.status()).toBe(200);
    expect(page.url()).toBe(`${origin}/`);
    const csp = response?.headers()['content-security-policy'] ?? '';
    expect(csp).toContain("default-src 'self'");
    expect(csp).toContain("script-src 'self';");
    expect(csp).not.toContain('wasm-unsafe-eval');
    expect(csp).toContain("object-src 'none'");
    expect(csp).toContain("frame-src 'none'");
    await expect(page.title()).resolves.toBe('Pellacor');
    await page.waitForFunction(() => document.documentElement.dataset.appReady === '1');
    // No vault yet: start-up lands on the welcome screen.
    await page.getByRole('heading', { name: 'Welcome to Pellacor' }).waitFor();
  });

  it('blocks inline script', async () => {
    const result = await page.evaluate(async () => {
      const violations: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      return { ran: (window as unknown as { __inlineRan?: boolean }).__inlineRan === true, violations };
    });
    expect(result.ran).toBe(false);
    expect(result.violations.some((v) => v.startsWith('script-src'))).toBe(true);
  });

  it('answers vault:status through the IPC channel', async () => {
    const reply = await page.evaluate(async (path) => {
      const res = await fetch(path, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd: 'vault_message', args: { message: { type: 'vault:status' } } }),
      });
      return res.json();
    }, '/__pellacor/ipc');
    expect(reply).toEqual({ ok: true, value: { exists: false, unlocked: false } });
  });

  it('fails a proxied request to a host outside the allow-list', async () => {
    const outcome = await page.evaluate(async () => {
      try {
        await fetch('https://example.com/steal');
        return 'resolved';
      } catch (e) {
        return (e as Error).message;
      }
    });
    expect(outcome).toBe('URL not allowed: example.com is not on the allow-list');
  });

  it('refuses requests without the token and IPC from other origins', async () => {
    const bare = await fetch(`${origin}/`);
    expect(bare.status).toBe(403);
    const ctx = await browser.newContext();
    const other = await ctx.newPage();
    const res = await other.goto(`${origin}/index.html`);
    expect(res?.status()).toBe(403);
    await ctx.close();
    const cookie = (await page.context().cookies()).find((c) => c.name === 'pellacor_host');
    expect(cookie?.httpOnly).toBe(true);
    const forged = await fetch(`${origin}/__pellacor/ipc`, {
      method: 'POST',
      headers: { cookie: `pellacor_host=${cookie?.value}`, origin: 'http://evil.example' },
      body: JSON.stringify({ cmd: 'ping' }),
    });
    expect(await forged.json()).toEqual({ ok: false, error: 'Message refused: unknown origin' });
  });
});
