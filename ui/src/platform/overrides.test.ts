import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import {
  DESKTOP_ERROR_EVENT,
  installFetchOverride,
  installLinkOverride,
  installWindowOpenOverride,
  isCrossOriginHttp,
  openExternal,
} from './overrides';

const page = 'http://localhost:3000/index.html';

describe('isCrossOriginHttp', () => {
  it.each([
    ['https://api.harrowmere.io/rpc', true],
    ['http://example.com/', true],
    ['http://localhost:3001/x', true],
    ['/assets/app.js', false],
    ['http://localhost:3000/other', false],
    ['data:text/plain,hi', false],
    ['blob:http://localhost:3000/1', false],
    [new URL('https://api.harrowmere.io/'), true],
  ])('%s → %s', (input, expected) => {
    expect(isCrossOriginHttp(input as string | URL, page)).toBe(expected);
  });
});

describe('overrides', () => {
  let commands: { command: string; args: Record<string, unknown> }[];
  beforeEach(() => {
    commands = [];
    setTransport(async (command, args) => {
      commands.push({ command, args });
      if (command === 'open_url') {
        return String(args.url).startsWith('https://basescan.org/')
          ? { ok: true, value: null }
          : { ok: false, error: 'URL not allowed: evil.com is not on the allow-list' };
      }
      if (command === 'fetch') return { ok: false, error: 'URL not allowed: example.com is not on the allow-list' };
      return { ok: false, error: `Unknown command: ${command}` };
    });
  });
  afterEach(() => setTransport(undefined));

  it('sends cross-origin requests to the proxy with redirects off and keeps same-origin ones native', async () => {
    const native = vi.fn(async () => new Response('own'));
    const win = { fetch: native, location: { href: window.location.href } } as unknown as Window & typeof globalThis;
    installFetchOverride(win);
    await expect(win.fetch('https://example.com/x')).rejects.toThrow('URL not allowed');
    expect(commands[0]).toMatchObject({ command: 'fetch', args: { url: 'https://example.com/x', maxRedirections: 0 } });
    expect(await (await win.fetch('/assets/a.js')).text()).toBe('own');
    expect(native).toHaveBeenCalledTimes(1);
  });

  it('raises desktop-error with the shell text when a link is refused', async () => {
    const seen: string[] = [];
    const listener = (e: Event) => seen.push(String((e as CustomEvent).detail));
    window.addEventListener(DESKTOP_ERROR_EVENT, listener);
    await openExternal('https://basescan.org/tx/1');
    await openExternal('https://evil.com/');
    window.removeEventListener(DESKTOP_ERROR_EVENT, listener);
    expect(seen).toEqual(['Unable to open link: URL not allowed: evil.com is not on the allow-list']);
  });

  it('turns window.open into link opening and returns no window', async () => {
    installWindowOpenOverride(window);
    expect(window.open('https://basescan.org/address/0x1', '_blank')).toBeNull();
    expect(window.open('')).toBeNull();
    await Promise.resolve();
    expect(commands.filter((c) => c.command === 'open_url').map((c) => c.args.url)).toEqual([
      'https://basescan.org/address/0x1',
    ]);
  });

  it('cancels clicks on web links and hands them to the opener', async () => {
    installLinkOverride(window);
    document.body.innerHTML =
      '<a id="web" href="https://basescan.org/tx/2"><span id="inner">tx</span></a><a id="local" href="#/x">x</a>';
    const inner = document.getElementById('inner')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    inner.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    const local = new MouseEvent('click', { bubbles: true, cancelable: true });
    document.getElementById('local')!.dispatchEvent(local);
    expect(local.defaultPrevented).toBe(false);
    await Promise.resolve();
    expect(commands.map((c) => c.args.url)).toEqual(['https://basescan.org/tx/2']);
  });
});
