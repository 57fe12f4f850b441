// Transaction submission over gRPC-web: the core turns the signed blob into
// the network's WalletSendTransactionRequest; this module frames it, sends
// it with the API key, and reads the answer's data and trailer frames. An
// answer that is not gRPC-web (an HTML error page, a JSON body) becomes the
// UNAVAILABLE failure below.

import { base64ToBytes, bytesToBase64 } from '../lib/base64';
import { parseSendTransactionResponse, toSendTransactionRequest } from '../platform/core';
import { fetchAuthenticatedRpc, GRPC_SERVICE, grpcUrl } from './auth';

export const GRPC_WEB_CONTENT_TYPE = 'application/grpc-web+proto';
export const GRPC_WEB_HEADERS: Record<string, string> = {
  'Content-Type': GRPC_WEB_CONTENT_TYPE,
  'X-Grpc-Web': '1',
};
export const GRPC_STATUS_UNAVAILABLE = 14;
const TRAILER_FLAG = 0x80;

export function sendTransactionUrl(): string {
  return `${grpcUrl()}${GRPC_SERVICE}WalletSendTransaction`;
}

/** One gRPC-web frame: flag byte, 4-byte big-endian length, payload. */
export function grpcWebFrame(payload: Uint8Array, flag = 0): Uint8Array {
  const out = new Uint8Array(5 + payload.length);
  out[0] = flag;
  new DataView(out.buffer).setUint32(1, payload.length, false);
  out.set(payload, 5);
  return out;
}

export interface GrpcWebAnswer {
  messages: Uint8Array[];
  trailers: Map<string, string>;
}

/** Splits a gRPC-web body into its data messages and its trailer fields; raises on a truncated body. */
export function parseGrpcWebBody(body: Uint8Array): GrpcWebAnswer {
  const messages: Uint8Array[] = [];
  const trailers = new Map<string, string>();
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  let pos = 0;
  while (pos < body.length) {
    if (pos + 5 > body.length) throw new Error('Truncated gRPC-web frame');
    const flag = body[pos];
    const length = view.getUint32(pos + 1, false);
    const start = pos + 5;
    if (start + length > body.length) throw new Error('Truncated gRPC-web frame');
    const payload = body.subarray(start, start + length);
    if (flag & TRAILER_FLAG) {
      for (const line of new TextDecoder().decode(payload).split('\r\n')) {
        const colon = line.indexOf(':');
        if (colon <= 0) continue;
        trailers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
      }
    } else {
      messages.push(payload);
    }
    pos = start + length;
  }
  return { messages, trailers };
}

export function unavailableMessage(status: number): string {
  return `Transaction service unavailable (HTTP ${status}). Check Activity before retrying.`;
}

/** The trailer-only answer that stands in for a service answer without gRPC-web. */
export function syntheticUnavailable(status: number): Response {
  const text = `grpc-status: ${GRPC_STATUS_UNAVAILABLE}\r\ngrpc-message: ${encodeURIComponent(unavailableMessage(status))}\r\n`;
  const body = grpcWebFrame(new TextEncoder().encode(text), TRAILER_FLAG);
  return new Response(body as BodyInit, { status: 200, headers: { 'Content-Type': GRPC_WEB_CONTENT_TYPE } });
}

/** Passes a gRPC-web answer through; anything else becomes the UNAVAILABLE failure. */
export function grpcResponse(res: Response): Response {
  const type = res.headers.get('content-type') ?? '';
  if (res.status >= 200 && res.status <= 299 && type.toLowerCase().startsWith('application/grpc-web')) return res;
  void res.body?.cancel().catch(() => undefined);
  return syntheticUnavailable(res.status);
}

function decodeMessage(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** A gRPC failure: `code` is the gRPC status. */
export class GrpcError extends Error {
  constructor(
    readonly code: number,
    message: string,
  ) {
    super(message);
    this.name = 'GrpcError';
  }
}

/**
 * Submits a signed transaction blob (wallet or raw form) and gives the raw
 * transaction's id. Sent once: a failure does not prove the network refused
 * it, so the caller tracks the outcome before offering to send again.
 */
export async function submitSignedTransaction(base64Tx: string, signal?: AbortSignal): Promise<string> {
  const { request, txId } = await toSendTransactionRequest(base64Tx);
  const frame = grpcWebFrame(base64ToBytes(request));
  const raw = await fetchAuthenticatedRpc(sendTransactionUrl(), frame as BodyInit, signal, GRPC_WEB_HEADERS);
  const res = grpcResponse(raw);
  const { messages, trailers } = parseGrpcWebBody(new Uint8Array(await res.arrayBuffer()));
  const statusText = trailers.get('grpc-status') ?? res.headers.get('grpc-status');
  const messageText = trailers.get('grpc-message') ?? res.headers.get('grpc-message') ?? '';
  const status = statusText === null || statusText === undefined ? Number.NaN : Number(statusText);
  if (status !== 0) {
    const code = Number.isInteger(status) ? status : 2;
    throw new GrpcError(code, decodeMessage(messageText) || `Transaction submission failed (gRPC status ${statusText ?? 'missing'})`);
  }
  if (messages.length === 0) throw new GrpcError(2, 'Transaction service sent no answer');
  const outcome = await parseSendTransactionResponse(bytesToBase64(messages[0]));
  if (!outcome.accepted) throw new GrpcError(outcome.code, outcome.message || 'Transaction was not accepted');
  return txId;
}
