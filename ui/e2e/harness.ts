// Starts the real programs for browser journeys: a local explorer stand-in,
// the wallet's web host pointed at it, an optional signer simulator, and
// Debian's Chromium. Everything listens on 127.0.0.1 and is stopped by the
// returned stop functions.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import AxeBuilder from '@axe-core/playwright';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { loadAppConfig } from '../src/platform/app-config';
import { setTransport, webHostTransport, WEB_HOST_IPC_PATH, type Transport } from '../src/platform/bridge';
import { proxyFetch } from '../src/platform/http-proxy';
import { setAuthFetch, setAuthPageOrigin, setAuthSessionSource, type AuthSession } from '../src/network/auth';
import { initNetworkConfig } from '../src/network/config';
import { resetRPCClients } from '../src/network/rpc';

export const BIN_DIR = process.env.PELLACOR_BIN
  ? dirname(process.env.PELLACOR_BIN)
  : resolve(__dirname, '../../build/bin');
export const CHROMIUM = process.env.PELLACOR_CHROMIUM ?? '/usr/bin/chromium';
/** Screenshots of every screen land here (kept as test artefacts, not committed). */
export const ARTIFACTS = process.env.PELLACOR_ARTIFACTS ?? resolve(__dirname, '../../build/ui-artifacts');

export function bin(name: string): string {
  const path = join(BIN_DIR, name);
  if (!existsSync(path)) throw new Error(`${path} is missing: build the native programs first (or set PELLACOR_BIN)`);
  return path;
}

/** A child process that prints one line matching `ready` once it serves. */
function startProcess(file: string, args: string[], ready: RegExp, what: string): Promise<{ child: ChildProcess; match: RegExpExecArray }> {
  return new Promise((resolveStart, reject) => {
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${what} did not start: ${out}`));
    }, 30_000);
    const onData = (d: Buffer) => {
      out += d.toString();
      const m = ready.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveStart({ child, match: m });
      }
    };
    child.stdout!.on('data', onData);
    child.stderr!.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited (${code}): ${out}`));
    });
  });
}

/** Stops a child program: TERM, then KILL after 5 s. */
export async function stopProcess(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(timer);
}

export interface Devnet {
  origin: string;
  /** Mines `blocks` blocks now. */
  mine(blocks?: number): Promise<number>;
  /** Switches a fault on ("grpc502", "rpc401", ...) or off. */
  fault(name: string, enabled?: boolean): Promise<void>;
  stop(): Promise<void>;
}

export interface DevnetOptions {
  funds?: { address: string; nicks: number }[];
  /** 0: blocks only when mined through the admin path. */
  blockMs?: number;
  price?: number;
  faults?: string[];
}

export async function startDevnet(options: DevnetOptions = {}): Promise<Devnet> {
  const args = ['--port', '0', '--admin', '--block-ms', String(options.blockMs ?? 0)];
  for (const f of options.funds ?? []) args.push('--fund', `${f.address}:${f.nicks}`);
  if (options.price !== undefined) args.push('--price', String(options.price));
  for (const f of options.faults ?? []) args.push('--fault', f);
  const { child, match } = await startProcess(bin('pellacor-devnet'), args, /(http:\/\/127\.0\.0\.1:\d+)/, 'pellacor-devnet');
  const origin = match[1];
  const admin = async (path: string, body: object) => {
    const res = await fetch(`${origin}${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    const json = (await res.json()) as Record<string, unknown>;
    if (!res.ok) throw new Error(`devnet ${path}: ${JSON.stringify(json)}`);
    return json;
  };
  return {
    origin,
    async mine(blocks = 1) {
      return Number((await admin('/devnet/mine', { blocks })).height);
    },
    async fault(name, enabled = true) {
      await admin('/devnet/fault', { name, enabled });
    },
    stop: () => stopProcess(child),
  };
}

export interface WebHost {
  /** The start address with its one-time token; open it first. */
  startUrl: string;
  origin: string;
  dataDir: string;
  stop(): Promise<void>;
}

export interface WebHostOptions {
  serviceOrigin?: string;
  /** A data directory to reuse (a restart); a fresh one otherwise. */
  dataDir?: string;
  signerSocket?: string;
  handoff?: string;
  extraArgs?: string[];
}

export async function startWebHost(options: WebHostOptions = {}): Promise<WebHost> {
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), 'pellacor-e2e-'));
  const args = ['--web-host', '--port', '0', '--data-dir', dataDir];
  if (options.serviceOrigin) args.push('--devnet', '--service-origin', options.serviceOrigin);
  if (options.signerSocket) args.push('--signer-socket', options.signerSocket);
  if (options.handoff) args.push('--handoff', options.handoff);
  args.push(...(options.extraArgs ?? []));
  const { child, match } = await startProcess(
    bin('pellacor'),
    args,
    /Pellacor web host: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/,
    'pellacor --web-host',
  );
  const startUrl = match[1];
  return { startUrl, origin: new URL(startUrl).origin, dataDir, stop: () => stopProcess(child) };
}

export interface SignerSim {
  socket: string;
  stop(): Promise<void>;
}

/** The hardware-signer simulator on a fresh socket; `args` adds its options (e.g. ['--phrase', words]). */
export async function startSignerSim(args: string[] = []): Promise<SignerSim> {
  const dir = mkdtempSync(join(tmpdir(), 'pellacor-signer-'));
  const socket = join(dir, 'signer.sock');
  const { child } = await startProcess(bin('pellacor-signer-sim'), ['--socket', socket, ...args], /listening on/, 'pellacor-signer-sim');
  return {
    socket,
    async stop() {
      await stopProcess(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Runs pellacor-cli with arguments; returns its parsed one-line JSON answer. */
export function cli(args: string[], input?: string): unknown {
  const r = spawnSync(bin('pellacor-cli'), args, { input, encoding: 'utf8' });
  const line = r.stdout.trim().split('\n').pop() ?? '';
  try {
    return JSON.parse(line);
  } catch {
    throw new Error(`pellacor-cli ${args.join(' ')} failed (${r.status}): ${r.stderr || r.stdout}`);
  }
}

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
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
}

/** A page at the desktop window's default size, with clipboard access. */
export async function openWallet(browser: Browser, host: WebHost, theme?: 'dark' | 'light'): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width: 1120, height: 780 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  const page = await context.newPage();
  await page.goto(host.startUrl);
  if (theme) {
    await page.evaluate((t) => localStorage.setItem('theme', t), theme);
    await page.reload();
  }
  await page.waitForSelector('html[data-app-ready="1"]', { timeout: 30_000 });
  return { context, page };
}

/** Saves a screenshot as <ARTIFACTS>/<name>-<theme>.png and returns its path. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(ARTIFACTS, { recursive: true });
  const theme = (await page.evaluate(() => document.documentElement.dataset.theme)) ?? 'dark';
  const path = join(ARTIFACTS, `${name}-${theme}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

/** Removes a temporary data directory made by startWebHost. */
export function removeDataDir(dir: string): void {
  rmSync(dir, { recursive: true, force: true });
}

export type VaultAnswer = { success: boolean; data?: any; error?: string };

/** Sends vault messages to the vault in `dataDir` through the command-line tool, one answer per message. */
export function vaultMessages(dataDir: string, messages: object[]): VaultAnswer[] {
  const r = spawnSync(bin('pellacor-cli'), ['--data-dir', dataDir, '--json', 'message', '-'], {
    input: messages.map((m) => JSON.stringify(m)).join('\n') + '\n',
    encoding: 'utf8',
  });
  const answers = r.stdout
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l) as VaultAnswer);
  if (answers.length !== messages.length) throw new Error(`pellacor-cli message failed: ${r.stderr || r.stdout}`);
  return answers;
}

/** A vault with one fresh wallet per nickname; gives each wallet's phrase and address. */
export function prepareVault(dataDir: string, password: string, nicknames: string[]): Record<string, { phrase: string; address: string }> {
  const generated = vaultMessages(dataDir, [{ type: 'vault:newVault', password }, ...nicknames.map(() => ({ type: 'vault:generateKey' }))]).slice(1);
  const imported = vaultMessages(dataDir, [
    { type: 'vault:unlock', password },
    ...nicknames.map((nickname, i) => ({ type: 'vault:importWallet', nickname, key: generated[i].data.mnemonic.join(' ') })),
  ]).slice(1);
  return Object.fromEntries(
    nicknames.map((n, i) => {
      if (!imported[i].success) throw new Error(`import ${n}: ${imported[i].error}`);
      return [n, { phrase: generated[i].data.mnemonic.join(' '), address: imported[i].data.wallet.publicKey }];
    }),
  );
}

/** One shell command sent from the page through the web host's IPC endpoint, as the page itself would. */
export async function pageIpc(page: Page, cmd: string, args: object): Promise<{ ok: boolean; value?: any; error?: string }> {
  return page.evaluate(
    async ([c, a]) => {
      const res = await fetch('/__pellacor/ipc', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd: c, args: a }),
      });
      return res.json();
    },
    [cmd, args] as const,
  );
}

export interface OpenUnlockedOptions {
  theme?: 'dark' | 'light';
  acceptDownloads?: boolean;
}

/**
 * Opens the wallet unlocked. Every page load puts the vault to sleep; the
 * start-up's first status question is held until the vault has been unlocked
 * through the host, as the lock screen would. Resolves once the navigation
 * is up. Close it with closePage.
 */
export async function openUnlocked(browser: Browser, host: WebHost, password: string, options: OpenUnlockedOptions = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1120, height: 780 }, acceptDownloads: options.acceptDownloads });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  await context.route('**/__pellacor/ipc', async (route) => {
    try {
      const body = route.request().postData() ?? '';
      if (body.includes('"vault:status"')) {
        await context.request.post(`${host.origin}/__pellacor/ipc`, {
          headers: { 'content-type': 'application/json', origin: host.origin },
          data: { cmd: 'vault_message', args: { message: { type: 'vault:unlock', password } } },
        });
      }
      await route.continue();
    } catch {
      // The page was closed meanwhile.
    }
  });
  const page = await context.newPage();
  if (process.env.PELLACOR_E2E_CONSOLE) page.on('console', (m) => console.log(`[page] ${m.text()}`));
  await page.goto(host.startUrl);
  if (options.theme) {
    await page.evaluate((t) => localStorage.setItem('theme', t), options.theme);
    await page.reload();
  }
  await page.waitForSelector('html[data-app-ready="1"]', { timeout: 30_000 });
  await page.getByRole('navigation').getByRole('button', { name: 'Send' }).waitFor();
  return page;
}

/** Closes a page opened by openUnlocked, with its context and routes. */
export async function closePage(page: Page): Promise<void> {
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.context().unrouteAll({ behavior: 'ignoreErrors' });
  await page.context().close();
}

/**
 * The page's web-host channel for code running in node: the cookie and
 * Origin a browser on the start address would send.
 */
export async function hostTransport(h: WebHost): Promise<Transport> {
  const res = await fetch(h.startUrl, { redirect: 'manual' });
  const cookie = res.headers
    .getSetCookie()
    .map((c) => c.split(';')[0])
    .join('; ');
  await res.arrayBuffer();
  if (!cookie.includes('pellacor_host=')) throw new Error('the web host gave no session cookie');
  const fetcher = ((input: RequestInfo | URL, init?: RequestInit) =>
    fetch(input, { ...init, headers: { ...(init?.headers as Record<string, string>), cookie, origin: h.origin } })) as typeof fetch;
  return webHostTransport(fetcher, `${h.origin}${WEB_HOST_IPC_PATH}`);
}

/**
 * Screenshots the current screen in both themes (the page's theme is
 * restored afterwards) and runs axe on each; gives the serious and critical
 * findings, one line per rule and theme.
 */
export async function auditBothThemes(page: Page, name: string, options: { axe?: boolean } = {}): Promise<string[]> {
  const before = await page.evaluate(() => document.documentElement.dataset.theme ?? 'dark');
  const findings: string[] = [];
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    // Colour transitions end (they take no time under reduced motion).
    const reduced = await page.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches);
    await page.waitForTimeout(reduced ? 60 : 300);
    await screenshot(page, name);
    if (options.axe === false) continue;
    const { violations } = await new AxeBuilder({ page }).analyze();
    for (const v of violations) {
      if (v.impact === 'serious' || v.impact === 'critical') {
        findings.push(`${name} (${theme}) ${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} [${n.failureSummary?.split('\n').slice(1).join(' ').trim()}]`).join(', ')}`);
      }
    }
  }
  await page.evaluate((t) => (document.documentElement.dataset.theme = t), before);
  return findings;
}

/**
 * Points the page's own modules, running here in node, at a web host: its
 * channel, its sign-in (as `session` says) through its proxy, its network
 * configuration, fresh RPC clients.
 */
export async function connectPageModules(h: WebHost, session: () => AuthSession): Promise<void> {
  setTransport(await hostTransport(h));
  setAuthPageOrigin(h.origin);
  setAuthSessionSource(session);
  setAuthFetch((input, init) => proxyFetch(input, { ...init, maxRedirections: 0 }));
  initNetworkConfig(await loadAppConfig());
  resetRPCClients();
}
