// JSON-RPC client of the explorer service: balances, notes, history, the
// chain tip, submission status and mempool presence. Every request carries
// the API key (auth.ts); submission goes over gRPC-web (submit.ts).

import { fetchAuthenticatedRpc } from './auth';
import { ERROR_MESSAGES, networkConfig } from './config';
import { mapHistory, type BridgeRecogniser, type HistoryEntry } from './history';
import { submitSignedTransaction } from './submit';
import type { NoteV1Object } from '../platform/vault/types';

export type { BridgeQuote, BridgeRecogniser, HistoryEntry } from './history';

export type RpcVersion = 'v0' | 'v1';
export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected';

/** Sends one JSON-RPC body to `url`; the default adds the API key. */
export type RpcSender = (url: string, body: string, signal: AbortSignal) => Promise<Response>;

export interface RpcOptions {
  version?: RpcVersion;
  url?: string;
  retries?: number;
  timeout?: number;
  /** recognises bridge deposits among a history record's outputs (default: the bridge checks' recogniser) */
  bridgeFromOutputs?: BridgeRecogniser;
  /** replaces the authenticated sender (tests) */
  send?: RpcSender;
  /** hands a signed blob to the network; gRPC-web by default */
  submit?: (base64Tx: string) => Promise<string>;
  /** runs the connection test at construction (default true) */
  testOnCreate?: boolean;
}

export interface SubmissionState {
  status?: string;
  tracked?: boolean;
  checkFailed?: boolean;
  [field: string]: unknown;
}

export interface BlockchainMetrics {
  blockHeight: number;
  totalTransactions: number;
  totalAddresses: number;
  networkHashrate: number;
  difficulty: number;
  lastBlockTime: number;
}

export interface TransactionDetail {
  txId: string;
  from: string | undefined;
  to: string | undefined;
  amount: number;
  fee: number;
  timestamp: number;
  status: string;
  blockHeight: number | undefined;
  confirmations: number;
  notes: string | undefined;
}

export const MEMPOOL_NOT_FOUND = 'Transaction not found in mempool';

let defaultRecogniser: BridgeRecogniser | undefined;

/** Registers the bridge-deposit recogniser used by clients created without one. */
export function setBridgeRecogniser(recogniser: BridgeRecogniser | undefined): void {
  defaultRecogniser = recogniser;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function requestId(): string {
  return Math.random().toString(36).substring(2, 11);
}

function isSafeCount(v: unknown): v is number {
  return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
}

class TimeoutError extends Error {}

export class NockchainRPC {
  url: string;
  retries: number;
  timeout: number;
  version: RpcVersion;
  connectionStatus: ConnectionStatus = 'disconnected';
  private readonly bridgeFromOutputs?: BridgeRecogniser;
  private readonly send: RpcSender;
  private readonly submitBlob: (base64Tx: string) => Promise<string>;

  constructor(options: RpcOptions = {}) {
    this.version = options.version ?? 'v0';
    const cfg = options.url === undefined || options.timeout === undefined || options.retries === undefined
      ? networkConfig()
      : undefined;
    this.url = options.url ?? (this.version === 'v1' ? cfg!.RPC_V1_URL : cfg!.RPC_URL);
    this.retries = options.retries ?? cfg!.RETRY_ATTEMPTS;
    this.timeout = options.timeout ?? cfg!.DEFAULT_TIMEOUT;
    this.bridgeFromOutputs = options.bridgeFromOutputs;
    this.send = options.send ?? ((url, body, signal) => fetchAuthenticatedRpc(url, body, signal));
    this.submitBlob = options.submit ?? submitSignedTransaction;
    if (options.testOnCreate !== false) void this.testConnection();
  }

  private async attempt(method: string, params: unknown[]): Promise<unknown> {
    const ctrl = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      ctrl.abort();
    }, this.timeout);
    try {
      const body = JSON.stringify({ jsonrpc: '2.0', method, params, id: requestId() });
      const res = await this.send(this.url, body, ctrl.signal);
      if (res.status < 200 || res.status > 299) {
        throw new Error(`HTTP ${res.status}: ${await res.text()}`);
      }
      const answer = (await res.json()) as { result?: unknown; error?: { message?: unknown } | null };
      if (answer && answer.error) {
        const message = answer.error.message;
        throw new Error(typeof message === 'string' && message !== '' ? message : ERROR_MESSAGES.UNKNOWN_ERROR);
      }
      return answer?.result;
    } catch (e) {
      if (timedOut) throw new TimeoutError(ERROR_MESSAGES.REQUEST_TIMEOUT);
      throw e;
    } finally {
      clearTimeout(timer);
    }
  }

  /** Sends with up to `retries` attempts, 1 s then 2 s apart; "submitTransaction" is sent once. */
  async fetchWithRetry(method: string, params: unknown[] = []): Promise<unknown> {
    for (let n = 0; ; n++) {
      try {
        return await this.attempt(method, params);
      } catch (e) {
        if (method !== 'submitTransaction' && n < this.retries - 1) {
          await sleep(1000 * 2 ** n);
          continue;
        }
        if (e instanceof TimeoutError) throw new Error(ERROR_MESSAGES.REQUEST_TIMEOUT);
        if (e instanceof Error) throw e;
        throw new Error(ERROR_MESSAGES.NETWORK_ERROR);
      }
    }
  }

  /** Any remote method; the answer's "result". */
  request<T = unknown>(method: string, params?: unknown): Promise<T> {
    return this.fetchWithRetry(method, params === undefined ? [] : [params]) as Promise<T>;
  }

  private requireV0(name: string): void {
    if (this.version !== 'v0') {
      throw new Error(`${name} is only supported by RPC v0. Use rpc.request() directly for RPC v1 endpoints.`);
    }
  }

  private v1(): NockchainRPC {
    return this.version === 'v1' ? this : getRPCClientV1();
  }

  async getBalance(address: string): Promise<number> {
    this.requireV0('getBalance');
    const result = (await this.request<{ nicks?: unknown }>('getNotes', { address })) ?? {};
    if (!isSafeCount(result.nicks)) throw new Error('Invalid balance response');
    return result.nicks;
  }

  async getNotes(address: string): Promise<unknown[]> {
    this.requireV0('getNotes');
    const result = (await this.request<{ notes?: unknown }>('getNotes', { address })) ?? {};
    return Array.isArray(result.notes) ? result.notes : [];
  }

  async getTransactions(address: string, options: Record<string, unknown> = {}): Promise<HistoryEntry[]> {
    this.requireV0('getTransactions');
    const result = await this.request('getTransactionsByAddress', { ...options, address });
    return mapHistory(result, address, this.bridgeFromOutputs ?? defaultRecogniser);
  }

  async getTipHeight(): Promise<number> {
    const result = (await this.request<{ height?: unknown }>('getTip', { includeTransactions: false })) ?? {};
    if (!isSafeCount(result.height)) throw new Error('Invalid chain tip');
    return result.height;
  }

  async getNotesByAddress(address: string): Promise<NoteV1Object[]> {
    if (this.version !== 'v1') throw new Error('getNotesByAddress requires RPC v1. Use getRPCClientV1().');
    const result = await this.request('getNotesByAddress', { address });
    return Array.isArray(result) ? (result as NoteV1Object[]) : [];
  }

  /** Hands a signed transaction blob to the network; gives its id. Never retried. */
  submitTransaction(base64Tx: string): Promise<string> {
    return this.submitBlob(base64Tx);
  }

  async getTransactionSubmission(txId: string): Promise<SubmissionState> {
    const result = await this.v1().request<SubmissionState>('getTransactionSubmission', { txId });
    return result ?? {};
  }

  async isTransactionInMempool(txId: string): Promise<boolean> {
    try {
      const result = await this.v1().request<{ transaction?: { id?: unknown } }>('getMempoolTransactionByTxid', {
        transactionId: txId,
      });
      if (result?.transaction?.id === txId) return true;
      throw new Error('Invalid mempool response');
    } catch (e) {
      if (e instanceof Error && e.message === MEMPOOL_NOT_FOUND) return false;
      throw e;
    }
  }

  async getBlockchainMetrics(): Promise<BlockchainMetrics> {
    this.requireV0('getBlockchainMetrics');
    const r = ((await this.fetchWithRetry('getBlockchainMetrics', [])) ?? {}) as Record<string, unknown>;
    const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    return {
      blockHeight: n(r.blockHeight),
      totalTransactions: n(r.totalTransactions),
      totalAddresses: n(r.totalAddresses),
      networkHashrate: n(r.networkHashrate),
      difficulty: n(r.difficulty),
      lastBlockTime: typeof r.lastBlockTime === 'number' ? r.lastBlockTime : Date.now(),
    };
  }

  async getBlockByHeight(height: number): Promise<unknown> {
    this.requireV0('getBlockByHeight');
    return this.request('getBlockByHeight', { height });
  }

  async getTransaction(id: string): Promise<TransactionDetail> {
    this.requireV0('getTransaction');
    const r = ((await this.request('getTransactionById', { id })) ?? {}) as Record<string, unknown>;
    const str = (v: unknown) => (typeof v === 'string' ? v : undefined);
    const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    return {
      txId: str(r.txId) ?? id,
      from: str(r.from) ?? str(r.sender),
      to: str(r.to) ?? str(r.recipient),
      amount: n(r.amount),
      fee: n(r.fee),
      timestamp: typeof r.timestamp === 'number' ? r.timestamp * 1000 : Date.now(),
      status: str(r.status) ?? 'pending',
      blockHeight: typeof r.blockHeight === 'number' ? r.blockHeight : undefined,
      confirmations: n(r.confirmations),
      notes: str(r.notes) ?? str(r.memo),
    };
  }

  /** Whether the service answers; never raises. */
  async ping(): Promise<boolean> {
    try {
      if (this.version === 'v1') {
        const result = await this.request('getTip', { includeTransactions: false });
        return result !== undefined && result !== null;
      }
      return (await this.getBlockchainMetrics()).blockHeight > 0;
    } catch {
      return false;
    }
  }

  async testConnection(): Promise<boolean> {
    this.connectionStatus = 'connecting';
    const ok = await this.ping();
    this.connectionStatus = ok ? 'connected' : 'disconnected';
    return ok;
  }

  getConnectionStatus(): { status: ConnectionStatus; url: string; version: RpcVersion } {
    return { status: this.connectionStatus, url: this.url, version: this.version };
  }
}

let v0Client: NockchainRPC | undefined;
let v1Client: NockchainRPC | undefined;

/** The shared version-0 client (balances, history, confirmation checks). */
export function getRPCClient(): NockchainRPC {
  v0Client ??= new NockchainRPC({ version: 'v0' });
  return v0Client;
}

/** The shared version-1 client (notes, chain tip, submission status, mempool). */
export function getRPCClientV1(): NockchainRPC {
  v1Client ??= new NockchainRPC({ version: 'v1' });
  return v1Client;
}

/** Drops the shared clients (tests, or after the network settings changed). */
export function resetRPCClients(): void {
  v0Client = undefined;
  v1Client = undefined;
}
