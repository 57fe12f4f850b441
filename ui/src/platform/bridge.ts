// The page's one channel to the native shell. In the desktop window it is
// the WebKit message handler "pellacor" (promise replies); under the
// headless web host it is a same-origin POST. Every command answers one
// envelope: {ok: true, value} or {ok: false, error}.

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

/**
 * The web host's channel: POST {cmd, args} to `endpoint` (same origin in the
 * page). Tests outside a browser pass an absolute endpoint and a fetcher that
 * adds what the browser would (cookie, Origin).
 */
export function webHostTransport(fetcher: typeof fetch, endpoint: string = WEB_HOST_IPC_PATH): Transport {
  return async (command, args) => {
    const res = await fetcher(endpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ cmd: command, args }),
      credentials: 'same-origin',
    });
    if (!res.ok) {
      // A refusal may still carry the shell's own text (an oversized message).
      const reply = (await res.json().catch(() => null)) as Reply | null;
      if (reply && reply.ok === false && typeof reply.error === 'string') return reply;
      return { ok: false, error: `The shell refused the message (HTTP ${res.status})` };
    }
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

/** Replaces the channel (tests, and the web-host driver in integration tests). */
export function setTransport(t: Transport | undefined): void {
  transport = t;
}

/** Runs a native command and gives its value; rejects with the shell's error text. */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  transport ??= detectTransport();
  const reply = (await transport(command, args)) as unknown;
  if (!reply || typeof reply !== 'object' || typeof (reply as { ok?: unknown }).ok !== 'boolean') {
    throw new Error('Malformed reply from the desktop shell');
  }
  const r = reply as Reply;
  if (!r.ok) throw new Error(typeof r.error === 'string' ? r.error : 'The desktop shell failed');
  return (r.value ?? null) as T;
}

/** The error text of a rejection, whatever was thrown. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return String(e);
}
