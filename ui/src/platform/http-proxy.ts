// fetch() performed by the native shell's HTTP proxy: one request handle,
// a send that yields status and headers, then the body pulled chunk by
// chunk. Each chunk's last byte is a flag: 1 = the body has ended.

import { base64ToBytes, bytesToBase64 } from '../lib/base64';
import { invoke } from './bridge';

/** Statuses whose responses carry no body; their body is never read. */
export const BODYLESS_STATUSES: ReadonlySet<number> = new Set([101, 103, 204, 205, 304]);

interface SendResult {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number | null;
}

export interface ProxyInit extends RequestInit {
  /** Redirects the proxy may follow itself; the interface always uses 0. */
  maxRedirections?: number;
  /** Connect time-out in milliseconds. */
  connectTimeout?: number;
}

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

function toHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value);
    } catch {
      // A header the page's Headers cannot hold is dropped.
    }
  }
  return headers;
}

function bodylessResponse(status: number, statusText: string, headers: Headers): Response {
  if (status >= 200) return new Response(null, { status, statusText, headers });
  // Response cannot be built with an informational status: keep it visible anyway.
  const res = new Response(null, { status: 200, statusText, headers });
  Object.defineProperty(res, 'status', { value: status });
  Object.defineProperty(res, 'ok', { value: false });
  return res;
}

export async function proxyFetch(input: RequestInfo | URL, init: ProxyInit = {}): Promise<Response> {
  const { maxRedirections = 0, connectTimeout, ...requestInit } = init;
  const signal = requestInit.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError();
  const request = new Request(input, requestInit);

  const method = request.method.toUpperCase();
  let data: string | null = null;
  if (method !== 'GET' && method !== 'HEAD') {
    const buffer = new Uint8Array(await request.arrayBuffer());
    if (buffer.length > 0) data = bytesToBase64(buffer);
  }
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));

  const { rid } = await invoke<{ rid: number }>('fetch', {
    method,
    url: request.url,
    headers,
    data,
    maxRedirections,
    connectTimeout: connectTimeout ?? null,
  });

  const onAbort = () => void invoke('fetch_cancel', { rid }).catch(() => undefined);
  if (signal?.aborted) {
    onAbort();
    throw abortError();
  }
  signal?.addEventListener('abort', onAbort, { once: true });

  let sent: SendResult;
  try {
    sent = await invoke<SendResult>('fetch_send', { rid });
  } catch (e) {
    signal?.removeEventListener('abort', onAbort);
    if (signal?.aborted) throw abortError();
    throw e;
  }
  const responseHeaders = toHeaders(sent.headers);

  let response: Response;
  if (BODYLESS_STATUSES.has(sent.status) || sent.rid === null) {
    signal?.removeEventListener('abort', onAbort);
    if (sent.rid !== null) void invoke('fetch_cancel_body', { rid: sent.rid }).catch(() => undefined);
    response = bodylessResponse(sent.status, sent.statusText, responseHeaders);
  } else {
    const bodyRid = sent.rid;
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        try {
          const chunk = base64ToBytes(await invoke<string>('fetch_read_body', { rid: bodyRid }));
          if (chunk.length === 0 || chunk[chunk.length - 1] === 1) {
            signal?.removeEventListener('abort', onAbort);
            controller.close();
          } else {
            controller.enqueue(chunk.subarray(0, chunk.length - 1));
          }
        } catch (e) {
          signal?.removeEventListener('abort', onAbort);
          void invoke('fetch_cancel_body', { rid: bodyRid }).catch(() => undefined);
          controller.error(signal?.aborted ? abortError() : e);
        }
      },
      cancel() {
        signal?.removeEventListener('abort', onAbort);
        void invoke('fetch_cancel_body', { rid: bodyRid }).catch(() => undefined);
      },
    });
    response = new Response(body, { status: sent.status, statusText: sent.statusText, headers: responseHeaders });
  }
  Object.defineProperty(response, 'url', { value: sent.url });
  return response;
}
