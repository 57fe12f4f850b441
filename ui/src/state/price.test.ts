import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../network/config', () => ({ networkConfig: () => ({ RPC_URL: 'https://service.test/rpc' }) }));

import { fetchPrice, startPriceFeed, stopPriceFeed, usePrice } from './price';

const reply = (status: number, body: unknown, statusText = '') =>
  new Response(JSON.stringify(body), { status, statusText, headers: { 'content-type': 'application/json' } });

beforeEach(() => {
  usePrice.setState({ nockToUsd: 0.5, isLoading: false, lastUpdated: null, error: null });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  stopPriceFeed();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('price feed', () => {
  it('posts a plain getTip request and keeps the price', async () => {
    const fetcher = vi.fn(async () => reply(200, { price: 0.0123 }));
    await expect(fetchPrice(fetcher)).resolves.toBe(0.0123);
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://service.test/rpc');
    expect(JSON.parse(init.body as string)).toEqual({ jsonrpc: '2.0', id: 'price', method: 'getTip', params: [] });
    expect(usePrice.getState()).toMatchObject({ nockToUsd: 0.0123, error: null });
  });

  it.each([
    [reply(503, {}, 'Service Unavailable'), 'Price request failed (HTTP 503 Service Unavailable)'],
    [reply(500, {}), 'Price request failed (HTTP 500)'],
    [reply(200, { price: 0 }), 'Invalid price data received'],
    [reply(200, { price: '1' }), 'Invalid price data received'],
    [reply(200, {}), 'Invalid price data received'],
  ])('a failure hides the price: %s', async (response, message) => {
    await expect(fetchPrice(async () => response)).rejects.toThrow(message);
    expect(usePrice.getState()).toMatchObject({ nockToUsd: 0, error: message });
    expect(console.warn).toHaveBeenCalledWith(`NOCK price unavailable; USD estimates are hidden: ${message}`);
  });

  it('gives up after 5 seconds', async () => {
    vi.useFakeTimers();
    const fetcher = (_u: RequestInfo | URL, init?: RequestInit) =>
      new Promise<Response>((_r, reject) => init!.signal!.addEventListener('abort', () => reject(new Error('aborted'))));
    const run = fetchPrice(fetcher as typeof fetch);
    const check = expect(run).rejects.toThrow('aborted');
    await vi.advanceTimersByTimeAsync(5_000);
    await check;
  });

  it('starts once, fetches at once and every minute', async () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(globalThis, 'fetch').mockImplementation(async () => reply(200, { price: 2 }));
    startPriceFeed();
    startPriceFeed();
    await vi.advanceTimersByTimeAsync(0);
    expect(spy).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(spy).toHaveBeenCalledTimes(2);
  });
});
