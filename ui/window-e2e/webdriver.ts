// A small W3C WebDriver client for WebKitWebDriver: plain HTTP against the
// driver, one session per start of the program. Elements are found by
// scripts run in the page (role, label, text), then acted on through the
// driver's own commands, which send real input events to the window.

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export type ElementRef = { [ELEMENT_KEY]: string };

/** WebDriver's key codes (Unicode private use area). */
export const Key = {
  Backspace: '\uE003',
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Control: '\uE009',
  Escape: '\uE00C',
  Space: '\uE00D',
  Home: '\uE011',
  Delete: '\uE017',
} as const;

export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

const LOG = !!process.env.PELLACOR_WEBDRIVER_LOG;

async function call(base: string, method: string, path: string, body?: unknown): Promise<any> {
  const started = Date.now();
  if (LOG) console.log(`[webdriver] ${method} ${path} ${body === undefined ? '' : JSON.stringify(body).slice(0, 160)}`);
  let text: string;
  let res: Response;
  try {
    res = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? undefined : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      // No command of a healthy window takes this long.
      signal: AbortSignal.timeout(90_000),
    });
    text = await res.text();
  } catch (e) {
    throw new WebDriverError('no answer', `${method} ${path} after ${Date.now() - started} ms: ${String(e)}`);
  }
  if (LOG) console.log(`[webdriver]   ${Date.now() - started} ms: ${text.slice(0, 160)}`);
  let json: any;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError('invalid answer', `${method} ${path}: ${text.slice(0, 200)}`);
  }
  const value = json?.value;
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(value?.error ?? String(res.status), `${method} ${path}: ${value?.message ?? text.slice(0, 200)}`);
  }
  return value;
}

export interface WaitOptions {
  timeout?: number;
  /** Said in the error when the wait runs out. */
  what?: string;
}

/** Polls `probe` until it gives something other than null/undefined/false. */
export async function waitUntil<T>(probe: () => Promise<T | null | undefined | false>, options: WaitOptions = {}): Promise<T> {
  const deadline = Date.now() + (options.timeout ?? 20_000);
  let last: unknown;
  for (;;) {
    try {
      const v = await probe();
      if (v !== null && v !== undefined && v !== false) return v as T;
      last = undefined;
    } catch (e) {
      // Stale elements and pages in the middle of a render: try again.
      last = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`Timed out waiting for ${options.what ?? 'a condition'}${last ? `: ${String(last)}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class Session {
  constructor(
    readonly base: string,
    readonly id: string,
  ) {}

  private cmd(method: string, path: string, body?: unknown): Promise<any> {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  title(): Promise<string> {
    return this.cmd('GET', '/title');
  }

  url(): Promise<string> {
    return this.cmd('GET', '/url');
  }

  /** Runs `fn` in the page with `args`; element references in and out are translated by the driver. */
  execute<T = any>(fn: string | ((...args: any[]) => unknown), ...args: unknown[]): Promise<T> {
    const body = typeof fn === 'string' ? fn : `return (${fn.toString()}).apply(null, arguments);`;
    return this.cmd('POST', '/execute/sync', { script: body, args });
  }

  /** Like execute, for a function returning a promise. */
  executeAsync<T = any>(fn: (...args: any[]) => Promise<unknown>, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      (${fn.toString()}).apply(null, Array.prototype.slice.call(arguments, 0, -1))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`;
    return this.cmd('POST', '/execute/async', { script, args }).then((r: { ok: boolean; v?: T; e?: string }) => {
      if (!r.ok) throw new Error(r.e);
      return r.v as T;
    });
  }

  click(el: ElementRef): Promise<void> {
    return this.cmd('POST', `/element/${el[ELEMENT_KEY]}/click`, {});
  }

  sendKeys(el: ElementRef, text: string): Promise<void> {
    return this.cmd('POST', `/element/${el[ELEMENT_KEY]}/value`, { text });
  }

  clear(el: ElementRef): Promise<void> {
    return this.cmd('POST', `/element/${el[ELEMENT_KEY]}/clear`, {});
  }

  text(el: ElementRef): Promise<string> {
    return this.cmd('GET', `/element/${el[ELEMENT_KEY]}/text`);
  }

  property(el: ElementRef, name: string): Promise<any> {
    return this.cmd('GET', `/element/${el[ELEMENT_KEY]}/property/${name}`);
  }

  activeElement(): Promise<ElementRef> {
    return this.cmd('GET', '/element/active');
  }

  /** Presses keys one after another on whatever has focus (Actions API, keyboard only). */
  async keys(...sequence: (string | string[])[]): Promise<void> {
    const actions: { type: string; value: string }[] = [];
    for (const item of sequence) {
      if (Array.isArray(item)) {
        // A chord: modifiers down, key, all up.
        for (const k of item) actions.push({ type: 'keyDown', value: k });
        for (const k of [...item].reverse()) actions.push({ type: 'keyUp', value: k });
      } else {
        for (const ch of Array.from(item)) {
          actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
        }
      }
    }
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  /** The page as PNG bytes. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  windowRect(): Promise<{ x: number; y: number; width: number; height: number }> {
    return this.cmd('GET', '/window/rect');
  }

  /** Closes the window, as a user closing it: the program ends. */
  async closeWindow(): Promise<void> {
    await this.cmd('DELETE', '/window').catch(() => undefined);
  }

  async delete(): Promise<void> {
    await call(this.base, 'DELETE', `/session/${this.id}`).catch(() => undefined);
  }
}

export interface SessionOptions {
  binary: string;
  args: string[];
}

export async function newSession(base: string, options: SessionOptions): Promise<Session> {
  const value = await call(base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: options.binary, args: options.args },
        timeouts: { script: 60_000 },
      },
    },
  });
  return new Session(base, value.sessionId);
}

export async function driverReady(base: string): Promise<boolean> {
  try {
    const v = await call(base, 'GET', '/status');
    return v?.ready === true;
  } catch {
    return false;
  }
}
