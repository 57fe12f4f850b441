// The real desktop window under test: a virtual X server (or the DISPLAY
// already set), WebKitWebDriver on a free loopback port, and one `pellacor`
// process per session, started by the driver with --automation. Finders
// look elements up by role, label and text as a user reads the screen.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { bin, stopProcess } from '../e2e/harness';
import { driverReady, Key, newSession, waitUntil, WebDriverError, type ElementRef, type Session, type WaitOptions } from './webdriver';

export const DRIVER = process.env.PELLACOR_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
/** Screenshots of every screen of the window land here (test artefacts, not committed). */
export const WINDOW_ARTIFACTS = process.env.PELLACOR_WINDOW_ARTIFACTS ?? resolve(__dirname, '../../build/ui-artifacts/window');

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => ok(port));
    });
  });
}

const stopChild = stopProcess;

/** Process ids of running programs whose command line mentions `marker`. */
export function processesWith(marker: string): number[] {
  const found: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (cmd.includes(marker)) found.push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

/** A virtual X server on a free display, unless DISPLAY is already set. */
async function startXvfb(): Promise<{ display: string; stop(): Promise<void> }> {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: async () => undefined };
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise<string>((ok, fail) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => fail(new Error(`Xvfb did not start: ${err}`)), 20_000);
    child.stderr!.on('data', (d) => (err += d.toString()));
    (child.stdio[3] as NodeJS.ReadableStream).on('data', (d) => {
      out += d.toString();
      if (out.includes('\n')) {
        clearTimeout(timer);
        ok(`:${out.trim()}`);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`Xvfb exited (${code}): ${err}`));
    });
  });
  return { display, stop: () => stopChild(child) };
}

export interface Desktop {
  /** The driver's address. */
  driver: string;
  /** A scratch directory for this run (home, data directories). */
  root: string;
  stop(): Promise<void>;
}

/**
 * X server and driver. The program started by the driver inherits the
 * driver's environment: a scratch home keeps the web view's own storage
 * (local storage) away from the user's, and no desktop services are needed.
 */
export async function startDesktop(): Promise<Desktop> {
  const root = mkdtempSync(join(tmpdir(), 'pellacor-window-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const x = await startXvfb();
  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: x.display,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_RUNTIME_DIR: root,
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    GDK_BACKEND: 'x11',
    WAYLAND_DISPLAY: '',
  };
  delete (env as Record<string, string | undefined>).DBUS_SESSION_BUS_ADDRESS;
  const driverChild = spawn(DRIVER, [`--port=${port}`, '--host=local'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  driverChild.stdout!.on('data', (d) => (log += d.toString()));
  driverChild.stderr!.on('data', (d) => (log += d.toString()));
  const driver = `http://127.0.0.1:${port}`;
  try {
    await waitUntil(() => driverReady(driver), { timeout: 20_000, what: `WebKitWebDriver on ${driver} (${log})` });
  } catch (e) {
    await stopChild(driverChild);
    await x.stop();
    throw e;
  }
  return {
    driver,
    root,
    async stop() {
      await stopChild(driverChild);
      // Programs the driver started and left behind.
      for (const pid of processesWith(root)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
      await x.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export interface WindowOptions {
  dataDir: string;
  serviceOrigin: string;
  signerSocket?: string;
}

type Name = string | RegExp;
/** An element, or how to find it (found again when the screen re-rendered it). */
export type Target = ElementRef | Promise<ElementRef> | (() => Promise<ElementRef>);
interface Query {
  kind: 'role' | 'label' | 'text' | 'css';
  role?: string;
  name?: Name;
  within?: ElementRef;
}

function encodeName(n: Name | undefined) {
  if (n === undefined) return null;
  return typeof n === 'string' ? { s: n } : { re: n.source, flags: n.flags };
}

// Runs in the page: the first visible element matching the query, or null.
function pageFind(kind: string, role: string | null, name: { s?: string; re?: string; flags?: string } | null, within: Element | null, all: boolean) {
  const norm = (t: string | null | undefined) => (t ?? '').replace(/\s+/g, ' ').trim();
  const matches = (t: string) => {
    if (!name) return true;
    if (name.re !== undefined) return new RegExp(name.re, name.flags).test(t);
    return t === name.s;
  };
  const visible = (el: Element) => {
    const r = (el as HTMLElement).getClientRects();
    if (r.length === 0) return false;
    const s = getComputedStyle(el as HTMLElement);
    return s.visibility !== 'hidden';
  };
  const labelText = (el: Element): string => {
    const aria = el.getAttribute('aria-label');
    if (aria) return norm(aria);
    const by = el.getAttribute('aria-labelledby');
    if (by) return norm(by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' '));
    const labels = (el as HTMLInputElement).labels;
    if (labels && labels.length > 0) return norm(Array.from(labels).map((l) => l.textContent).join(' '));
    return '';
  };
  // Text a screen reader would read: aria-hidden parts left out.
  const spoken = (el: Element): string => {
    let out = '';
    for (const n of Array.from(el.childNodes)) {
      if (n.nodeType === Node.TEXT_NODE) out += n.textContent;
      else if (n.nodeType === Node.ELEMENT_NODE && (n as Element).getAttribute('aria-hidden') !== 'true') {
        const e = n as Element;
        out += ' ' + (e.getAttribute('aria-label') ?? spoken(e)) + ' ';
      }
    }
    return out;
  };
  const accName = (el: Element) => labelText(el) || norm(spoken(el)) || norm(el.getAttribute('title')) || norm(el.getAttribute('placeholder'));
  const roles: Record<string, string> = {
    button: 'button, [role=button], input[type=button], input[type=submit]',
    heading: 'h1, h2, h3, h4, h5, h6, [role=heading]',
    checkbox: 'input[type=checkbox], [role=checkbox]',
    switch: '[role=switch]',
    dialog: '[role=dialog], [role=alertdialog], dialog[open]',
    alertdialog: '[role=alertdialog]',
    link: 'a[href], [role=link]',
    menuitem: '[role=menuitem]',
    list: 'ul, ol, [role=list]',
    listitem: 'li, [role=listitem]',
    group: '[role=group], fieldset',
    region: 'section[aria-label], section[aria-labelledby], [role=region]',
    navigation: 'nav, [role=navigation]',
    complementary: 'aside, [role=complementary]',
    status: '[role=status], output',
    img: 'img, [role=img], svg[aria-label]',
    combobox: 'select, [role=combobox]',
    textbox: 'input:not([type]), input[type=text], input[type=password], textarea, [role=textbox]',
  };
  const root: ParentNode = within ?? document;
  let candidates: Element[] = [];
  if (kind === 'role') {
    candidates = Array.from(root.querySelectorAll(roles[role!] ?? `[role=${role}]`)).filter((el) => matches(accName(el)));
  } else if (kind === 'label') {
    candidates = Array.from(root.querySelectorAll('input, textarea, select, [role=textbox], [role=combobox], [role=switch], [role=checkbox]')).filter((el) =>
      matches(labelText(el)),
    );
  } else if (kind === 'css') {
    candidates = Array.from(root.querySelectorAll(role!));
  } else {
    // The innermost elements whose own text matches.
    candidates = Array.from(root.querySelectorAll('body *')).filter((el) => {
      if (!matches(norm(el.textContent))) return false;
      return !Array.from(el.children).some((c) => matches(norm(c.textContent)));
    });
  }
  const shown = candidates.filter(visible);
  return all ? shown : (shown[0] ?? null);
}

/** One start of the program, driven through a WebDriver session. */
export class Window {
  constructor(
    readonly session: Session,
    readonly options: WindowOptions,
  ) {}

  private q(kind: Query['kind'], role: string | null, name: Name | undefined, within?: ElementRef, all = false) {
    return this.session.execute(pageFind, kind, role, encodeName(name), within ?? null, all);
  }

  find(kind: Query['kind'], role: string | null, name?: Name, within?: ElementRef): Promise<ElementRef | null> {
    return this.q(kind, role, name, within);
  }

  findAll(kind: Query['kind'], role: string | null, name?: Name, within?: ElementRef): Promise<ElementRef[]> {
    return this.q(kind, role, name, within, true);
  }

  /** Waits for an element by role and accessible name (exact text, or a pattern). */
  role(role: string, name?: Name, opts: WaitOptions & { within?: ElementRef } = {}): Promise<ElementRef> {
    return waitUntil(() => this.find('role', role, name, opts.within), { what: `${role} "${String(name ?? '')}"`, ...opts });
  }

  label(name: Name, opts: WaitOptions & { within?: ElementRef } = {}): Promise<ElementRef> {
    return waitUntil(() => this.find('label', null, name, opts.within), { what: `field "${String(name)}"`, ...opts });
  }

  text(name: Name, opts: WaitOptions & { within?: ElementRef } = {}): Promise<ElementRef> {
    return waitUntil(() => this.find('text', null, name, opts.within), { what: `text "${String(name)}"`, ...opts });
  }

  css(selector: string, opts: WaitOptions & { within?: ElementRef } = {}): Promise<ElementRef> {
    return waitUntil(() => this.find('css', selector, undefined, opts.within), { what: selector, ...opts });
  }

  /** Waits until nothing matches any more. */
  async gone(kind: Query['kind'], role: string | null, name?: Name, opts: WaitOptions = {}): Promise<void> {
    await waitUntil(async () => (await this.find(kind, role, name)) === null, { what: `${kind} "${String(name ?? role)}" to go`, ...opts });
  }

  /**
   * Runs `act` on the element `target` finds; when the screen re-rendered
   * the element in between (a stale reference), finds it again.
   */
  private async withElement(target: Target, act: (ref: ElementRef) => Promise<void>): Promise<void> {
    for (let attempt = 0; ; attempt += 1) {
      const ref = typeof target === 'function' ? await target() : await target;
      try {
        return await act(ref);
      } catch (e) {
        if (typeof target !== 'function' || attempt >= 4 || !(e instanceof WebDriverError) || e.code !== 'stale element reference') throw e;
      }
    }
  }

  async click(target: Target): Promise<void> {
    await this.withElement(target, (ref) => this.session.click(ref));
  }

  /** Replaces a field's text by typing, as a user would. */
  async fill(target: Target, text: string): Promise<void> {
    await this.withElement(target, async (ref) => {
      const value = (await this.session.property(ref, 'value')) ?? '';
      if (value !== '') await this.session.sendKeys(ref, `${Key.Control}a\uE000${Key.Backspace}`);
      await this.session.sendKeys(ref, text);
      await waitUntil(async () => (await this.session.property(ref, 'value')) === text, { what: `the field to hold the typed text`, timeout: 10_000 });
    });
  }

  value(el: ElementRef): Promise<string> {
    return this.session.property(el, 'value');
  }

  textOf(el: ElementRef): Promise<string> {
    return this.session.execute((e: HTMLElement) => e.innerText, el);
  }

  /** The whole visible text of the page (for failure messages). */
  pageText(): Promise<string> {
    return this.session.execute(() => document.body.innerText);
  }

  theme(): Promise<string> {
    return this.session.execute(() => document.documentElement.dataset.theme ?? '');
  }

  /** Screenshots of the current screen in both themes, leaving the theme as it was. */
  async shoot(name: string): Promise<void> {
    mkdirSync(WINDOW_ARTIFACTS, { recursive: true });
    const before = await this.theme();
    for (const theme of ['dark', 'light']) {
      await this.session.execute((t: string) => {
        document.documentElement.dataset.theme = t;
      }, theme);
      await this.settled();
      writeFileSync(join(WINDOW_ARTIFACTS, `${name}-${theme}.png`), await this.picture());
    }
    await this.session.execute((t: string) => {
      document.documentElement.dataset.theme = t;
    }, before);
  }

  /**
   * The driver's screenshot of the window. Without GPU compositing (Xvfb)
   * WebKit takes it at the page's next paint, which an idle page never
   * makes: a one-pixel, near-transparent mark in the corner keeps painting
   * until the picture is back.
   */
  async picture(): Promise<Buffer> {
    await this.session.execute(() => {
      const mark = document.createElement('div');
      mark.dataset.paintMark = '1';
      Object.assign(mark.style, { position: 'fixed', left: '0', top: '0', width: '1px', height: '1px', pointerEvents: 'none', zIndex: '2147483647' });
      document.body.append(mark);
      let n = 0;
      const end = Date.now() + 10_000;
      const tick = () => {
        if (!mark.isConnected) return;
        mark.style.opacity = n++ % 2 ? '0.01' : '0.02';
        if (Date.now() < end) requestAnimationFrame(tick);
        else mark.remove();
      };
      requestAnimationFrame(tick);
    });
    try {
      return await this.session.screenshot();
    } finally {
      await this.session.execute(() => document.querySelectorAll('[data-paint-mark]').forEach((m) => m.remove()));
    }
  }

  /** Colour transitions and other animations have ended and a frame was painted. */
  async settled(): Promise<void> {
    await waitUntil(
      () =>
        this.session.executeAsync(
          () =>
            new Promise<boolean>((ok) =>
              requestAnimationFrame(() =>
                requestAnimationFrame(() => ok(document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity))),
              ),
            ),
        ),
      { what: 'animations to end', timeout: 5_000 },
    );
  }

  /** Closes the window as a user would and waits until the program has ended. */
  async quit(): Promise<void> {
    await this.session.closeWindow();
    await this.session.delete();
    await waitUntil(async () => processesWith(`\0${this.options.dataDir}\0`).length === 0, { what: 'the program to end', timeout: 20_000 });
  }
}

/** Starts the program through the driver and waits for its first screen. */
export async function openWindow(desktop: Desktop, options: WindowOptions): Promise<Window> {
  const args = ['--automation', '--data-dir', options.dataDir, '--devnet', '--service-origin', options.serviceOrigin];
  if (options.signerSocket) args.push('--signer-socket', options.signerSocket);
  const session = await newSession(desktop.driver, { binary: bin('pellacor'), args });
  const win = new Window(session, options);
  await waitUntil(() => session.execute(() => document.documentElement.dataset.appReady === '1'), { what: 'the first screen', timeout: 30_000 });
  return win;
}

/** A fresh data directory inside the run's scratch folder. */
export function dataDirIn(desktop: Desktop, name: string): string {
  const dir = join(desktop.root, name);
  mkdirSync(dir, { recursive: true });
  return dir;
}
