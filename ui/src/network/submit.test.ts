import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../lib/base64';
import { grpcResponse, grpcWebFrame, parseGrpcWebBody, submitSignedTransaction } from './submit';
import { installFakeService, ORIGIN, uninstallFakeService, type FakeService } from './__fixtures__/fake-service';

const SEND_PATH = '/nockchain.public.v2.NockchainService/WalletSendTransaction';
const REQUEST_BYTES = new Uint8Array([10, 3, 1, 2, 3]);
const enc = new TextEncoder();

function grpcBody(parts: { data?: Uint8Array; trailer?: string }): Uint8Array {
  const chunks: Uint8Array[] = [];
  if (parts.data) chunks.push(grpcWebFrame(parts.data));
  if (parts.trailer !== undefined) chunks.push(grpcWebFrame(enc.encode(parts.trailer), 0x80));
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let pos = 0;
  for (const c of chunks) {
    out.set(c, pos);
    pos += c.length;
  }
  return out;
}

describe('gRPC-web framing', () => {
  it('frames with a flag byte and a big-endian length', () => {
    expect([...grpcWebFrame(new Uint8Array(300).fill(7)).subarray(0, 6)]).toEqual([0, 0, 0, 1, 44, 7]);
  });

  it('reads data and trailer frames and refuses a truncated body', () => {
    const body = grpcBody({ data: new Uint8Array([1, 2]), trailer: 'grpc-status: 0\r\ngrpc-message: \r\n' });
    const parsed = parseGrpcWebBody(body);
    expect(parsed.messages.map((m) => [...m])).toEqual([[1, 2]]);
    expect(parsed.trailers.get('grpc-status')).toBe('0');
    expect(() => parseGrpcWebBody(body.subarray(0, body.length - 1))).toThrow('Truncated gRPC-web frame');
  });

  it.each([
    [502, 'text/html', '<html>502 Bad Gateway</html>'],
    [200, 'application/json', '{"error":"x"}'],
    [401, 'application/json', '{}'],
  ])('replaces a %i %s answer by the UNAVAILABLE trailer', async (status, type, body) => {
    const res = grpcResponse(new Response(body, { status, headers: { 'content-type': type } }));
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('application/grpc-web+proto');
    const bytes = new Uint8Array(await res.arrayBuffer());
    expect(bytes[0]).toBe(0x80);
    const text = new TextDecoder().decode(bytes.subarray(5));
    expect(new DataView(bytes.buffer).getUint32(1)).toBe(bytes.length - 5);
    expect(text).toBe(
      `grpc-status: 14\r\ngrpc-message: ${encodeURIComponent(`Transaction service unavailable (HTTP ${status}). Check Activity before retrying.`)}\r\n`,
    );
  });

  it('passes a gRPC-web answer through', () => {
    const res = new Response(new Uint8Array(0), { status: 200, headers: { 'content-type': 'application/grpc-web+proto' } });
    expect(grpcResponse(res)).toBe(res);
  });
});

describe('submitSignedTransaction', () => {
  let svc: FakeService;
  let coreCalls: { op: string; args: Record<string, unknown> }[];
  let parsed: unknown;

  beforeEach(() => {
    svc = installFakeService();
    coreCalls = [];
    parsed = { accepted: true };
    svc.core = (op, args) => {
      coreCalls.push({ op, args });
      if (op === 'toSendTransactionRequest') return { request: bytesToBase64(REQUEST_BYTES), txId: 'TXID' };
      if (op === 'parseSendTransactionResponse') return parsed;
      throw new Error(`Unknown operation: ${op}`);
    };
  });
  afterEach(uninstallFakeService);

  function grpcAnswer(body: Uint8Array, headers: Record<string, string> = {}, status = 200) {
    svc.override = (path) =>
      path === SEND_PATH
        ? new Response(body as BodyInit, { status, headers: { 'content-type': 'application/grpc-web+proto', ...headers } })
        : undefined;
  }

  it('sends one framed request with the gRPC-web headers and the key, and gives the raw id', async () => {
    let sentBody: Uint8Array | undefined;
    const answer = grpcBody({ data: new Uint8Array([10, 0]), trailer: 'grpc-status: 0\r\n' });
    svc.override = (path, init) => {
      if (path !== SEND_PATH) return undefined;
      sentBody = init.body as Uint8Array;
      return new Response(answer as BodyInit, { status: 200, headers: { 'content-type': 'application/grpc-web+proto' } });
    };
    expect(await submitSignedTransaction('WALLETBLOB')).toBe('TXID');
    expect(coreCalls[0]).toEqual({ op: 'toSendTransactionRequest', args: { base64Jam: 'WALLETBLOB' } });
    expect(coreCalls[1]).toEqual({ op: 'parseSendTransactionResponse', args: { base64: bytesToBase64(new Uint8Array([10, 0])) } });
    expect([...sentBody!]).toEqual([0, 0, 0, 0, REQUEST_BYTES.length, ...REQUEST_BYTES]);
    const sent = svc.calls.filter((c) => c.path === SEND_PATH);
    expect(sent).toHaveLength(1);
    expect(sent[0].headers.get('content-type')).toBe('application/grpc-web+proto');
    expect(sent[0].headers.get('x-grpc-web')).toBe('1');
    expect(sent[0].headers.get('authorization')).toBe('Bearer hm_key1');
    expect(`${ORIGIN}${SEND_PATH}`).toMatch(/^https:\/\/api\.harrowmere\.test\/nockchain/);
  });

  it.each([
    ['502 HTML', 502, 'text/html'],
    ['200 JSON', 200, 'application/json'],
  ])('fails with the unavailable-service text on a %s answer', async (_n, status, type) => {
    svc.override = (path) => (path === SEND_PATH ? new Response('<html/>', { status, headers: { 'content-type': type } }) : undefined);
    await expect(submitSignedTransaction('B')).rejects.toMatchObject({
      code: 14,
      message: `Transaction service unavailable (HTTP ${status}). Check Activity before retrying.`,
    });
    expect(svc.calls.filter((c) => c.path === SEND_PATH)).toHaveLength(1);
  });

  it('fails on a response whose error member is set, even with gRPC status 0', async () => {
    parsed = { accepted: false, code: 3, message: 'note already spent' };
    grpcAnswer(grpcBody({ data: new Uint8Array([18, 0]), trailer: 'grpc-status: 0\r\n' }));
    await expect(submitSignedTransaction('B')).rejects.toMatchObject({ code: 3, message: 'note already spent' });
  });

  it('reads the gRPC status and message from the trailer, or from the headers', async () => {
    grpcAnswer(grpcBody({ trailer: `grpc-status: 9\r\ngrpc-message: ${encodeURIComponent('double spend: é')}\r\n` }));
    await expect(submitSignedTransaction('B')).rejects.toMatchObject({ code: 9, message: 'double spend: é' });
    grpcAnswer(new Uint8Array(0), { 'grpc-status': '16', 'grpc-message': 'Unauthenticated' });
    await expect(submitSignedTransaction('B')).rejects.toMatchObject({ code: 16, message: 'Unauthenticated' });
  });

  it('does not report success without an answer message', async () => {
    grpcAnswer(grpcBody({ trailer: 'grpc-status: 0\r\n' }));
    await expect(submitSignedTransaction('B')).rejects.toThrow('Transaction service sent no answer');
  });

  it('passes the core conversion error unchanged and sends nothing', async () => {
    svc.core = () => {
      throw new Error('expected v1 transaction');
    };
    await expect(submitSignedTransaction('B')).rejects.toThrow('expected v1 transaction');
    expect(svc.calls).toHaveLength(0);
  });
});
