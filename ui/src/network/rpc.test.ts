import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deriveRpcV1Url, initNetworkConfig, resetNetworkConfig } from './config';
import { getRPCClient, getRPCClientV1, NockchainRPC, type RpcSender } from './rpc';
import { installFakeService, ORIGIN, uninstallFakeService, type FakeService } from './__fixtures__/fake-service';

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

/** A sender answering from a list of scripted outcomes and recording when each attempt was made. */
function scripted(outcomes: (() => Response | Promise<Response>)[]) {
  const times: number[] = [];
  const bodies: { method: string; params: unknown[]; id: string; jsonrpc: string }[] = [];
  const send: RpcSender = async (_url, body) => {
    times.push(Date.now());
    bodies.push(JSON.parse(body));
    const next = outcomes.shift();
    if (!next) throw new Error('no more answers');
    return next();
  };
  return { send, times, bodies };
}

const client = (send: RpcSender, version: 'v0' | 'v1' = 'v0') =>
  new NockchainRPC({ version, url: 'https://s.test/rpc', send, testOnCreate: false, retries: 3, timeout: 30_000 });

describe('RPC_V1_URL', () => {
  it.each([
    ['https://s.test/rpc', 'https://s.test/rpc/v1'],
    ['https://s.test/rpc/', 'https://s.test/rpc/v1'],
    ['https://s.test/rpc/v1', 'https://s.test/rpc/v1'],
    ['https://s.test/rpc/v1/', 'https://s.test/rpc/v1'],
  ])('%s → %s', (rpc, v1) => {
    expect(deriveRpcV1Url(rpc)).toBe(v1);
  });

  it('comes from the service origin', () => {
    const cfg = initNetworkConfig({ serviceOrigin: 'http://127.0.0.1:5000/', explorerUrl: '' });
    expect(cfg.RPC_URL).toBe('http://127.0.0.1:5000/rpc');
    expect(cfg.RPC_V1_URL).toBe('http://127.0.0.1:5000/rpc/v1');
    expect(cfg.EXPLORER_URL).toBe('http://127.0.0.1:5000');
    expect(cfg.CHAIN_ID).toBe('nockchain-mainnet');
    resetNetworkConfig();
  });
});

describe('fetchWithRetry', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('makes three attempts 1 s and 2 s apart, then raises the last error', async () => {
    const fail = () => jsonResponse('busy', 503);
    const { send, times } = scripted([fail, fail, fail]);
    const p = client(send).request('getTip', {});
    const seen = expect(p).rejects.toThrow('HTTP 503: busy');
    await vi.advanceTimersByTimeAsync(3000);
    await seen;
    expect(times.map((t) => t - times[0])).toEqual([0, 1000, 3000]);
  });

  it('succeeds on a later attempt', async () => {
    const { send, times } = scripted([() => jsonResponse('x', 502), () => jsonResponse({ jsonrpc: '2.0', result: { height: 7 } })]);
    const p = client(send).getTipHeight();
    await vi.advanceTimersByTimeAsync(1000);
    await expect(p).resolves.toBe(7);
    expect(times).toHaveLength(2);
  });

  it('sends "submitTransaction" once', async () => {
    const { send, times } = scripted([() => jsonResponse('down', 500)]);
    await expect(client(send).request('submitTransaction', { rawTransaction: 'AA==' })).rejects.toThrow('HTTP 500: down');
    expect(times).toHaveLength(1);
  });

  it('turns a time-out into the time-out text', async () => {
    const hang: RpcSender = (_u, _b, signal) =>
      new Promise((_, reject) => signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    const rpc = new NockchainRPC({ url: 'https://s.test/rpc', send: hang, testOnCreate: false, retries: 3, timeout: 100 });
    const p = rpc.request('getTip');
    const seen = expect(p).rejects.toThrow('Network request timed out. Please try again.');
    await vi.advanceTimersByTimeAsync(100 + 1000 + 100 + 2000 + 100);
    await seen;
  });

  it('passes the JSON-RPC error message, or the unknown-error text', async () => {
    const { send } = scripted([
      () => jsonResponse({ error: { message: 'bad params' } }),
      () => jsonResponse({ error: { message: 'bad params' } }),
      () => jsonResponse({ error: { code: 1 } }),
    ]);
    const p = client(send).request('getTip');
    const seen = expect(p).rejects.toThrow('An unexpected error occurred');
    await vi.advanceTimersByTimeAsync(3000);
    await seen;
  });

  it('turns a thrown non-error into the network text', async () => {
    const send: RpcSender = () => Promise.reject('boom');
    const rpc = new NockchainRPC({ url: 'u', send, testOnCreate: false, retries: 1, timeout: 1000 });
    await expect(rpc.request('getTip')).rejects.toThrow('Network connection failed. Please try again.');
  });

  it('reports the mempool miss as false only after all attempts', async () => {
    const miss = () => jsonResponse({ error: { message: 'Transaction not found in mempool' } });
    const { send, times } = scripted([miss, miss, miss]);
    const p = client(send, 'v1').isTransactionInMempool('tx1');
    await vi.advanceTimersByTimeAsync(3000);
    await expect(p).resolves.toBe(false);
    expect(times).toHaveLength(3);
  });
});

describe('methods', () => {
  const answer = (result: unknown) => () => jsonResponse({ jsonrpc: '2.0', id: '1', result });

  it('builds the JSON-RPC envelope with one params object and a short id', async () => {
    const { send, bodies } = scripted([answer({ nicks: 5 })]);
    expect(await client(send).getBalance('A')).toBe(5);
    expect(bodies[0]).toMatchObject({ jsonrpc: '2.0', method: 'getNotes', params: [{ address: 'A' }] });
    expect(bodies[0].id).toMatch(/^[0-9a-z]{1,9}$/);
  });

  it.each([
    ['getBalance', { nicks: -1 }, 'Invalid balance response'],
    ['getBalance', { nicks: 2 ** 53 }, 'Invalid balance response'],
    ['getBalance', {}, 'Invalid balance response'],
    ['getTipHeight', { height: 1.5 }, 'Invalid chain tip'],
    ['getTipHeight', null, 'Invalid chain tip'],
  ])('%s refuses %j', async (method, result, text) => {
    const { send } = scripted([answer(result)]);
    const rpc = client(send);
    await expect((rpc as unknown as Record<string, (a?: string) => Promise<unknown>>)[method]('A')).rejects.toThrow(text);
  });

  it.each(['getBalance', 'getNotes', 'getTransactions', 'getBlockchainMetrics', 'getBlockByHeight', 'getTransaction'])(
    '%s refuses to run on the v1 client',
    async (method) => {
      const rpc = client(scripted([]).send, 'v1');
      await expect((rpc as unknown as Record<string, (a?: string) => Promise<unknown>>)[method]('A')).rejects.toThrow(
        `${method} is only supported by RPC v0. Use rpc.request() directly for RPC v1 endpoints.`,
      );
    },
  );

  it('getNotesByAddress needs the v1 client', async () => {
    await expect(client(scripted([]).send).getNotesByAddress('A')).rejects.toThrow(
      'getNotesByAddress requires RPC v1. Use getRPCClientV1().',
    );
    const { send } = scripted([answer(null)]);
    expect(await client(send, 'v1').getNotesByAddress('A')).toEqual([]);
  });

  it('checks the mempool answer id', async () => {
    const { send } = scripted([answer({ transaction: { id: 'tx1' } }), answer({ transaction: { id: 'tx2' } })]);
    const rpc = client(send, 'v1');
    expect(await rpc.isTransactionInMempool('tx1')).toBe(true);
    await expect(rpc.isTransactionInMempool('tx1')).rejects.toThrow('Invalid mempool response');
  });

  it('maps a transaction detail with its fallbacks', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { send } = scripted([answer({ sender: 'S', recipient: 'R', timestamp: 12, memo: 'hi', blockHeight: 3 }), answer({})]);
    const rpc = client(send);
    expect(await rpc.getTransaction('t1')).toEqual({
      txId: 't1', from: 'S', to: 'R', amount: 0, fee: 0, timestamp: 12_000, status: 'pending', blockHeight: 3, confirmations: 0, notes: 'hi',
    });
    expect((await rpc.getTransaction('t2')).timestamp).toBe(1_000_000);
    vi.useRealTimers();
  });

  it('fills missing metrics', async () => {
    const { send } = scripted([answer({ blockHeight: 9 })]);
    const m = await client(send).getBlockchainMetrics();
    expect(m).toMatchObject({ blockHeight: 9, totalTransactions: 0, difficulty: 0 });
    expect(typeof m.lastBlockTime).toBe('number');
  });

  it.each([
    ['v1', [answer({ height: 1 })], true],
    ['v1', [answer(null)], false],
    ['v0', [answer({ blockHeight: 0 })], false],
    ['v0', [answer({ blockHeight: 4 })], true],
  ] as const)('ping on %s', async (version, outcomes, up) => {
    const rpc = new NockchainRPC({ version, url: 'u', send: scripted([...outcomes]).send, testOnCreate: false, retries: 1, timeout: 1000 });
    expect(await rpc.testConnection()).toBe(up);
    expect(rpc.getConnectionStatus()).toEqual({ status: up ? 'connected' : 'disconnected', url: 'u', version });
  });

  it('ping answers false on failure without raising', async () => {
    const rpc = new NockchainRPC({ version: 'v1', url: 'u', send: () => Promise.reject(new Error('x')), testOnCreate: false, retries: 1, timeout: 1000 });
    expect(await rpc.ping()).toBe(false);
  });
});

describe('shared clients over the authenticated fetch', () => {
  let svc: FakeService;
  beforeEach(() => {
    svc = installFakeService();
  });
  afterEach(uninstallFakeService);

  it('use the two endpoints and send status queries on v1', async () => {
    svc.rpc = (method) => (method === 'getTransactionSubmission' ? { status: 'accepted', tracked: true, checkFailed: false } : { height: 3 });
    const v0 = getRPCClient();
    expect(v0.url).toBe(`${ORIGIN}/rpc`);
    expect(getRPCClientV1().url).toBe(`${ORIGIN}/rpc/v1`);
    expect(await v0.getTransactionSubmission('t')).toEqual({ status: 'accepted', tracked: true, checkFailed: false });
    await vi.waitFor(() => expect(v0.connectionStatus).not.toBe('connecting'));
    const submissionCall = svc.calls.find((c) => c.body.includes('getTransactionSubmission'));
    expect(submissionCall?.path).toBe('/rpc/v1');
  });
});
