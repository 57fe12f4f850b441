// The page's one channel to the native shell. In the desktop window it is
// the WebKit message handler "pellacor" (promise replies); under the
// headless web host it is a same-origin POST. Both answer
// {ok: true, value} or {ok: false, error}.

export type Reply = { ok: true; value: unknown } | { ok: false; error: string };

export type Transport = (command: string, args: Record<string, unknown>) => Promise<Reply>;

export const WEB_HOST_IPC_PATH = '/__pellacor/ipc';

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

// Captured before any override replaces window.fetch.
const nativeFetch: typeof fetch | undefined =
  typeof globalThis.fetch === 'function' ? globalThis.fetch.bind(globalThis) : undefined;

function webkitHandler(): WebKitHandler | undefined {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: { pellacor?: WebKitHandler } } };
  return w.webkit?.messageHandlers?.pellacor;
}

function webHostTransport(fetcher: typeof fetch): Transport {
  return async (command, args) => {
    const res = await fetcher(WEB_HOST_IPC_PATH, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ cmd: command, args }),
      credentials: 'same-origin',
    });
    if (!res.ok) return { ok: false, error: `The shell refused the message (HTTP ${res.status})` };
    return (await res.json()) as Reply;
  };
}

/** Picks the channel available in this page. */
export function detectTransport(): Transport {
  const handler = webkitHandler();
  if (handler) return (command, args) => handler.postMessage({ cmd: command, args }) as Promise<Reply>;
  if (!nativeFetch) throw new Error('No channel to the desktop shell');
  return webHostTransport(nativeFetch);
}

let transport: Transport | undefined;

/** Replaces the channel (tests). */
export function setTransport(t: Transport | undefined): void {
  transport = t;
}

/** Runs a native command; rejects with the shell's error text. */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  transport ??= detectTransport();
  const reply = await transport(command, args);
  if (!reply || typeof reply !== 'object') throw new Error('Malformed reply from the desktop shell');
  if (!reply.ok) throw new Error(reply.error);
  return reply.value as T;
}
