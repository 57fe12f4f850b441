// NOCK price feed: fetched at start and every 60 seconds, from the RPC
// service's base address, without sign-in. A failure hides USD estimates.

import { create } from 'zustand';
import { networkConfig } from '../network/config';

export const PRICE_REFRESH_MS = 60_000;
export const PRICE_TIMEOUT_MS = 5_000;

export interface PriceState {
  nockToUsd: number;
  isLoading: boolean;
  lastUpdated: number | null;
  error: string | null;
}

export const usePrice = create<PriceState>()(() => ({
  nockToUsd: 0,
  isLoading: false,
  lastUpdated: null,
  error: null,
}));

/** Hook: the price alone (0 when unknown). */
export const useNockPrice = () => usePrice((s) => s.nockToUsd);

export async function fetchPrice(fetcher: typeof fetch = (...a) => fetch(...a)): Promise<number> {
  usePrice.setState({ isLoading: true });
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PRICE_TIMEOUT_MS);
  try {
    const res = await fetcher(networkConfig().RPC_URL, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 'price', method: 'getTip', params: [] }),
      signal: controller.signal,
    });
    if (!res.ok) {
      throw new Error(`Price request failed (HTTP ${res.status}${res.statusText ? ` ${res.statusText}` : ''})`);
    }
    const body = (await res.json()) as { price?: unknown } | null;
    const price = body?.price;
    if (typeof price !== 'number' || !Number.isFinite(price) || price <= 0) throw new Error('Invalid price data received');
    usePrice.setState({ nockToUsd: price, lastUpdated: Date.now(), error: null, isLoading: false });
    return price;
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    usePrice.setState({ nockToUsd: 0, error: message, isLoading: false });
    console.warn(`NOCK price unavailable; USD estimates are hidden: ${message}`);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

let priceTimer: ReturnType<typeof setInterval> | null = null;

/** Starts the feed once; later calls do nothing. */
export function startPriceFeed(): void {
  if (priceTimer) return;
  const tick = () => void fetchPrice().catch(() => undefined);
  priceTimer = setInterval(tick, PRICE_REFRESH_MS);
  tick();
}

export function stopPriceFeed(): void {
  if (priceTimer) clearInterval(priceTimer);
  priceTimer = null;
}
