import { afterEach, describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../lib/base64';
import { setTransport, type Reply } from './bridge';
import { proxyFetch } from './http-proxy';

type Call = { command: string; args: Record<string, unknown> };

// A scripted shell: answers each command from a handler and records calls.
function fakeShell(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  setTransport(async (command, args) => {
    calls.push({ command, args });
    const h = handlers[command];
    if (!h) return { ok: false, error: `Unknown command: ${command}` } satisfies Reply;
    try {
      return { ok: true, value: await h(args) } satisfies Reply;
    } catch (e) {
      return { ok: false, error: (e as Error).message } satisfies Reply;
    }
  });
  return calls;
}

const enc = new TextEncoder();
const chunk = (text: string, flag: 0 | 1) => bytesToBase64(new Uint8Array([...enc.encode(text), flag]));

afterEach(() => setTransport(undefined));

describe('proxyFetch', () => {
  it('sends method, headers, body and redirect limit, then streams the body until the end flag', async () => {
    const chunks = [chunk('hel', 0), chunk('lo', 0), chunk('', 1)];
    const calls = fakeShell({
      fetch: () => ({ rid: 7 }),
      fetch_send: () => ({
        status: 200,
        statusText: 'OK',
        url: 'https://api.harrowmere.io/rpc',
        headers: [['content-type', 'text/plain'], ['x-n', '1']],
        rid: 8,
      }),
      fetch_read_body: () => chunks.shift(),
    });
    const res = await proxyFetch('https://api.harrowmere.io/rpc', {
      method: 'POST',
      headers: { 'X-Kind': 'json' },
      body: '{"a":1}',
    });
    expect(res.status).toBe(200);
    expect(res.url).toBe('https://api.harrowmere.io/rpc');
    expect(res.headers.get('x-n')).toBe('1');
    expect(await res.text()).toBe('hello');
    const fetchArgs = calls[0].args;
    expect(calls[0].command).toBe('fetch');
    expect(fetchArgs.method).toBe('POST');
    expect(fetchArgs.maxRedirections).toBe(0);
    expect(fetchArgs.data).toBe(bytesToBase64(enc.encode('{"a":1}')));
    expect(fetchArgs.headers).toContainEqual(['x-kind', 'json']);
    expect(calls.filter((c) => c.command === 'fetch_read_body')).toHaveLength(3);
  });

  it.each([204, 205, 304, 101, 103])('builds a body-less response for %i without reading a body', async (status) => {
    const calls = fakeShell({
      fetch: () => ({ rid: 1 }),
      fetch_send: () => ({ status, statusText: '', url: 'https://api.harrowmere.io/', headers: [], rid: 2 }),
      fetch_cancel_body: () => null,
    });
    const res = await proxyFetch('https://api.harrowmere.io/');
    expect(res.status).toBe(status);
    expect(res.body).toBeNull();
    expect(calls.map((c) => c.command)).not.toContain('fetch_read_body');
  });

  it('rejects with the shell error text when the URL is refused', async () => {
    fakeShell({
      fetch: () => {
        throw new Error('URL not allowed: example.com is not on the allow-list');
      },
    });
    await expect(proxyFetch('https://example.com/')).rejects.toThrow(
      'URL not allowed: example.com is not on the allow-list',
    );
  });

  it('cancels the request when aborted while the send is pending', async () => {
    let release: (v: unknown) => void = () => undefined;
    const calls = fakeShell({
      fetch: () => ({ rid: 3 }),
      fetch_send: () =>
        new Promise((resolve, reject) => {
          release = () => reject(new Error('Request was cancelled'));
          void resolve;
        }),
      fetch_cancel: () => {
        release(undefined);
        return null;
      },
    });
    const ctrl = new AbortController();
    const pending = proxyFetch('https://api.harrowmere.io/slow', { signal: ctrl.signal });
    await new Promise((r) => setTimeout(r, 10));
    ctrl.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls.map((c) => c.command)).toContain('fetch_cancel');
  });

  it('errors the stream and drops the body handle when a read fails', async () => {
    const calls = fakeShell({
      fetch: () => ({ rid: 4 }),
      fetch_send: () => ({ status: 200, statusText: 'OK', url: 'https://api.harrowmere.io/', headers: [], rid: 5 }),
      fetch_read_body: () => {
        throw new Error('Request was cancelled');
      },
      fetch_cancel_body: () => null,
    });
    const res = await proxyFetch('https://api.harrowmere.io/');
    await expect(res.text()).rejects.toThrow('Request was cancelled');
    expect(calls.map((c) => c.command)).toContain('fetch_cancel_body');
  });
});
