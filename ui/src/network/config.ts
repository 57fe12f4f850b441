// Network settings of this run, derived from the shell's configuration.

import { appConfigIfLoaded, type AppConfig } from '../platform/app-config';

export interface NetworkConfig {
  NAME: string;
  /** JSON-RPC endpoint: service origin + "/rpc" */
  RPC_URL: string;
  /** version-1 JSON-RPC endpoint derived from RPC_URL */
  RPC_V1_URL: string;
  EXPLORER_URL: string;
  CHAIN_ID: string;
  DEFAULT_TIMEOUT: number;
  RETRY_ATTEMPTS: number;
  SERVICE_ORIGIN: string;
}

export const ERROR_MESSAGES = {
  NETWORK_ERROR: 'Network connection failed. Please try again.',
  REQUEST_TIMEOUT: 'Network request timed out. Please try again.',
  UNKNOWN_ERROR: 'An unexpected error occurred',
  INVALID_ADDRESS: 'Invalid address format',
  INSUFFICIENT_BALANCE: 'Insufficient balance for this transaction',
  INVALID_MNEMONIC: 'Invalid recovery phrase',
  WALLET_LOCKED: 'Wallet is locked. Please unlock to continue.',
  TRANSACTION_FAILED: 'Transaction failed. Please try again.',
} as const;

/** "/rpc" → "/rpc/v1"; an endpoint already ending in "/v1" (one trailing "/" allowed) is kept. */
export function deriveRpcV1Url(rpcUrl: string): string {
  const trimmed = rpcUrl.endsWith('/') ? rpcUrl.slice(0, -1) : rpcUrl;
  return trimmed.endsWith('/v1') ? trimmed : `${trimmed}/v1`;
}

/** The origin with one trailing "/" removed. */
export function trimOrigin(origin: string): string {
  return origin.endsWith('/') ? origin.slice(0, -1) : origin;
}

let current: NetworkConfig | undefined;

export function initNetworkConfig(app: Pick<AppConfig, 'serviceOrigin' | 'explorerUrl'>): NetworkConfig {
  const origin = trimOrigin(app.serviceOrigin);
  const rpcUrl = `${origin}/rpc`;
  current = Object.freeze({
    NAME: 'Nockchain',
    RPC_URL: rpcUrl,
    RPC_V1_URL: deriveRpcV1Url(rpcUrl),
    EXPLORER_URL: trimOrigin(app.explorerUrl || origin),
    CHAIN_ID: 'nockchain-mainnet',
    DEFAULT_TIMEOUT: 30_000,
    RETRY_ATTEMPTS: 3,
    SERVICE_ORIGIN: origin,
  });
  return current;
}

/** The settings; taken from the shell's configuration on first use when not set explicitly. */
export function networkConfig(): NetworkConfig {
  if (current) return current;
  const app = appConfigIfLoaded();
  if (!app) throw new Error('Network configuration not loaded');
  return initNetworkConfig(app);
}

/** Forgets the settings (tests). */
export function resetNetworkConfig(): void {
  current = undefined;
}
