import { afterEach, describe, expect, it, vi } from 'vitest';
import { detectTransport, invoke, setTransport, webHostTransport, WEB_HOST_IPC_PATH } from './bridge';

afterEach(() => {
  setTransport(undefined);
  delete (window as unknown as { webkit?: unknown }).webkit;
  vi.unstubAllGlobals();
});

describe('bridge', () => {
  it('uses the WebKit message handler when the desktop window provides it', async () => {
    const postMessage = vi.fn(async () => ({ ok: true, value: 42 }));
    (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { pellacor: { postMessage } } };
    setTransport(detectTransport());
    expect(await invoke('ping')).toBe(42);
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'ping', args: {} });
  });

  it('rejects with the shell error text', async () => {
    setTransport(async () => ({ ok: false, error: 'Unknown command: nope' }));
    await expect(invoke('nope')).rejects.toThrow('Unknown command: nope');
  });

  it('posts to the web host when there is no WebKit handler', async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ ok: true, value: 'pong' })));
    vi.stubGlobal('fetch', fetchMock);
    // detectTransport captured the fetch present when the module loaded; use the stub through a fresh import.
    vi.resetModules();
    const fresh = await import('./bridge');
    expect(await fresh.invoke('ping', { a: 1 })).toBe('pong');
    expect(fetchMock).toHaveBeenCalledWith(
      WEB_HOST_IPC_PATH,
      expect.objectContaining({ method: 'POST', body: JSON.stringify({ cmd: 'ping', args: { a: 1 } }) }),
    );
  });

  it.each([
    ['the shell\'s text when the refusal carries one', 413, JSON.stringify({ ok: false, error: 'Message refused: larger than 4 MiB' }), 'Message refused: larger than 4 MiB'],
    ['the status when the body is not an envelope', 403, 'forbidden', 'The shell refused the message (HTTP 403)'],
    ['the status when the body claims success', 500, JSON.stringify({ ok: true, value: 1 }), 'The shell refused the message (HTTP 500)'],
  ])('a web host refusal reports %s', async (_label, status, body, error) => {
    const transport = webHostTransport(async () => new Response(body, { status }));
    expect(await transport('vault_message', {})).toEqual({ ok: false, error });
  });
});
