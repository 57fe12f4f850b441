// Sign-in to the explorer service and the API key every RPC and gRPC
// request carries. The wallet proves control of its address by signing a
// one-time challenge through the vault, asks for a 30-day key, and keeps
// it sealed by the vault in desktop storage under a context that ties it to
// the service, the endpoints and the address.

import { desktopStorage } from '../platform/desktop-storage';
import { proxyFetch } from '../platform/http-proxy';
import { sendVaultMessage, type VaultMessage } from '../platform/vault/message';
import { networkConfig } from './config';

/** What the wallet store says about the session, read at every guard. */
export interface AuthSession {
  locked: boolean;
  /** the active wallet's first address */
  address: string | null;
  /** the active wallet's name inside the vault */
  nickname: string | null;
}

export type Fetcher = (input: string, init: RequestInit) => Promise<Response>;

export const GRPC_SERVICE = '/nockchain.public.v2.NockchainService/';
export const AUTH_NETWORK = 'mainnet';
export const API_KEY_NAME = 'Pellacor desktop';
export const API_KEY_PREFIX = 'hm_';
export const API_KEY_LIFETIME_MS = 720 * 3600 * 1000;
export const SIGN_IN_TIMEOUT_MS = 20_000;
export const CREDENTIAL_STORAGE_PREFIX = 'quarle_rpc_vava_v1:';
/** A key this close to expiry is replaced. */
export const EXPIRY_MARGIN_MS = 60_000;
export const CHALLENGE_MAX_FUTURE_MS = 60_000;
export const CHALLENGE_MAX_AGE_MS = 600_000;

const UNLOCK_FIRST = 'Unlock your wallet first';
const SESSION_ENDED = 'Wallet session ended';

export interface RpcCredential {
  key: string;
  id: string;
  expiresAt: string;
}

interface SessionContext {
  address: string;
  nickname: string;
  context: string;
  storageKey: string;
  epoch: number;
}

// ---- wiring --------------------------------------------------------------

let sessionSource: () => AuthSession = () => ({ locked: true, address: null, nickname: null });
let fetcher: Fetcher | undefined;
let pageOriginOverride: string | undefined;

/** The wallet store registers how to read the lock flag and the active wallet. */
export function setAuthSessionSource(source: () => AuthSession): void {
  sessionSource = source;
}

/** Replaces the HTTP transport (tests); the default is the shell's proxy. */
export function setAuthFetch(f: Fetcher | undefined): void {
  fetcher = f;
}

/** Sets the origin named in the sign-in message when there is no page (tools, tests). */
export function setAuthPageOrigin(origin: string | undefined): void {
  pageOriginOverride = origin;
}

function platformFetch(): Fetcher {
  return fetcher ?? ((input, init) => proxyFetch(input, { ...init, maxRedirections: 0 }));
}

function pageOrigin(): string {
  return pageOriginOverride ?? (globalThis as { location?: { origin?: string } }).location?.origin ?? '';
}

// ---- endpoints -----------------------------------------------------------

/** The service origin (base of the sign-in paths). */
export let ACCOUNTS_URL = '';
/** The origin of the JSON-RPC endpoint, base of the gRPC paths. */
export let GRPC_URL = '';

function endpoints() {
  const cfg = networkConfig();
  ACCOUNTS_URL = cfg.SERVICE_ORIGIN;
  GRPC_URL = new URL(cfg.RPC_URL).origin;
  return {
    accounts: ACCOUNTS_URL,
    grpc: GRPC_URL,
    rpc: cfg.RPC_URL,
    rpcV1: cfg.RPC_V1_URL,
  };
}

export function accountsUrl(): string {
  return endpoints().accounts;
}

export function grpcUrl(): string {
  return endpoints().grpc;
}

/** The four endpoints an API key may be sent to. */
export function trustedRpcEndpoints(): string[] {
  const e = endpoints();
  return [
    e.rpc,
    e.rpcV1,
    `${e.grpc}${GRPC_SERVICE}WalletSendTransaction`,
    `${e.grpc}${GRPC_SERVICE}TransactionAccepted`,
  ];
}

// ---- session -------------------------------------------------------------

let epoch = 0;
let sessionController = new AbortController();
let cached: { context: string; credential: RpcCredential } | undefined;
let pending: { context: string; promise: Promise<RpcCredential> } | undefined;
const rejectedKeys = new Set<string>();

/** The signal that fires when the session ends; every sign-in and RPC request listens to it. */
export function sessionSignal(): AbortSignal {
  return sessionController.signal;
}

function guard(ctx: SessionContext): void {
  if (ctx.epoch !== epoch) throw new Error(SESSION_ENDED);
  const s = sessionSource();
  if (s.locked || s.address !== ctx.address) throw new Error(SESSION_ENDED);
}

async function vaultCall<T>(message: VaultMessage): Promise<T> {
  const answer = await sendVaultMessage<T>(message);
  if (!answer.success) throw new Error(answer.error || 'Vault operation failed');
  return answer.data;
}

async function sessionContext(): Promise<SessionContext> {
  const started = epoch;
  const status = await sendVaultMessage<{ unlocked?: boolean }>({ type: 'vault:status' });
  const s = sessionSource();
  if (!status.success || status.data?.unlocked !== true || s.locked || !s.address || !s.nickname || started !== epoch) {
    throw new Error(UNLOCK_FIRST);
  }
  const e = endpoints();
  const context = JSON.stringify([e.accounts, AUTH_NETWORK, e.rpc, e.rpcV1, s.address]);
  return {
    address: s.address,
    nickname: s.nickname,
    context,
    storageKey: CREDENTIAL_STORAGE_PREFIX + context,
    epoch: started,
  };
}

/** One signal that fires when any of `signals` fires (or already has). */
function anySignal(signals: (AbortSignal | undefined)[]): { signal: AbortSignal; done: () => void } {
  const ctrl = new AbortController();
  const cleanups: (() => void)[] = [];
  for (const s of signals) {
    if (!s) continue;
    if (s.aborted) {
      ctrl.abort(s.reason);
      break;
    }
    const onAbort = () => ctrl.abort(s.reason);
    s.addEventListener('abort', onAbort, { once: true });
    cleanups.push(() => s.removeEventListener('abort', onAbort));
  }
  return { signal: ctrl.signal, done: () => cleanups.forEach((c) => c()) };
}

/** A credential that may be sent now. */
export function isUsableCredential(value: unknown, now = Date.now()): value is RpcCredential {
  if (!value || typeof value !== 'object') return false;
  const c = value as Record<string, unknown>;
  if (typeof c.key !== 'string' || typeof c.id !== 'string' || typeof c.expiresAt !== 'string') return false;
  if (!c.key.startsWith(API_KEY_PREFIX)) return false;
  const expires = Date.parse(c.expiresAt);
  if (Number.isNaN(expires) || expires <= now + EXPIRY_MARGIN_MS) return false;
  return !rejectedKeys.has(c.key);
}

// ---- sign-in -------------------------------------------------------------

async function serviceRequest<T>(ctx: SessionContext, path: string, body?: unknown): Promise<T> {
  guard(ctx);
  const timeout = new AbortController();
  const timer = setTimeout(() => timeout.abort(), SIGN_IN_TIMEOUT_MS);
  const { signal, done } = anySignal([sessionController.signal, timeout.signal]);
  let res: Response;
  try {
    res = await platformFetch()(endpoints().accounts + path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: 'include',
      signal,
    });
    guard(ctx);
    if (res.status < 200 || res.status > 299) {
      void res.body?.cancel().catch(() => undefined);
      throw new Error(`Harrowmere sign-in failed (${res.status})`);
    }
    let parsed: T;
    try {
      parsed = (await res.json()) as T;
    } catch {
      guard(ctx);
      throw new Error(`Harrowmere sign-in failed (${res.status})`);
    }
    guard(ctx);
    return parsed;
  } catch (e) {
    guard(ctx);
    throw e;
  } finally {
    clearTimeout(timer);
    done();
  }
}

export interface VavaChallenge {
  challenge_id?: unknown;
  nonce?: unknown;
  issued_at?: unknown;
  expires_at?: unknown;
  address?: unknown;
  account_type?: unknown;
  message?: unknown;
}

/** ISO 8601 in UTC with whole seconds ("2026-01-02T03:04:05Z"). */
export function isoSeconds(ms: number): string {
  return new Date(Math.floor(ms / 1000) * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

/** The five lines the wallet signs. */
export function signInMessage(address: string, origin: string, nonce: string, issuedAtMs: number): string {
  return [
    'Harrowmere Vava authentication',
    `Address: ${address}`,
    `Origin: ${origin}`,
    `Challenge: ${nonce}`,
    `Issued At: ${isoSeconds(issuedAtMs)}`,
  ].join('\n');
}

/** Checks a challenge for `address`; raises "Invalid Vava V1 login challenge" or "... message". */
export function checkChallenge(
  ch: VavaChallenge,
  address: string,
  origin: string,
  now = Date.now(),
): { challengeId: string; nonce: string; message: string } {
  const invalid = () => new Error('Invalid Vava V1 login challenge');
  if (!ch || typeof ch !== 'object') throw invalid();
  const issued = typeof ch.issued_at === 'string' ? Date.parse(ch.issued_at) : Number.NaN;
  const expires = typeof ch.expires_at === 'string' ? Date.parse(ch.expires_at) : Number.NaN;
  if (Number.isNaN(issued) || Number.isNaN(expires)) throw invalid();
  if (!(expires > now)) throw invalid();
  if (issued - now > CHALLENGE_MAX_FUTURE_MS) throw invalid();
  if (now - issued > CHALLENGE_MAX_AGE_MS) throw invalid();
  if (typeof ch.challenge_id !== 'string' || ch.challenge_id === '') throw invalid();
  if (typeof ch.nonce !== 'string' || ch.nonce === '' || ch.nonce.includes('\n')) throw invalid();
  if (ch.address !== address || ch.account_type !== 'v1') throw invalid();
  const message = signInMessage(address, origin, ch.nonce, issued);
  if (ch.message !== message) throw new Error('Invalid Vava V1 login message');
  return { challengeId: ch.challenge_id, nonce: ch.nonce, message };
}

async function signIn(ctx: SessionContext): Promise<void> {
  const origin = pageOrigin();
  const challenge = await serviceRequest<VavaChallenge>(ctx, '/auth/vava/challenge', {
    address: ctx.address,
    account_type: 'v1',
    origin,
  });
  const { challengeId, nonce, message } = checkChallenge(challenge, ctx.address, origin);
  guard(ctx);
  const signed = await vaultCall<{ signature?: unknown; public_key?: unknown }>({
    type: 'vault:signVavaV1',
    nickname: ctx.nickname,
    address: ctx.address,
    message,
  });
  guard(ctx);
  await serviceRequest<unknown>(ctx, '/auth/vava/token', {
    address: ctx.address,
    account_type: 'v1',
    challenge_id: challengeId,
    nonce,
    message,
    signature: signed?.signature,
    public_key: signed?.public_key,
    origin,
    link_account: false,
  });
}

async function getCredential(ctx: SessionContext): Promise<RpcCredential> {
  const stored = await desktopStorage.get([ctx.storageKey]);
  guard(ctx);
  const envelope = stored?.[ctx.storageKey];
  if (typeof envelope === 'string') {
    const opened = await vaultCall<string>({ type: 'vault:openSecret', context: ctx.context, envelope });
    guard(ctx);
    const credential: unknown = JSON.parse(opened);
    if (isUsableCredential(credential)) return credential;
  }
  await signIn(ctx);
  const answer = await serviceRequest<{ key?: unknown; api_key?: { id?: unknown; expires_at?: unknown } }>(
    ctx,
    '/auth/keys',
    { name: API_KEY_NAME, networks: [AUTH_NETWORK], expires_at: new Date(Date.now() + API_KEY_LIFETIME_MS).toISOString() },
  );
  const credential = { key: answer?.key, id: answer?.api_key?.id, expiresAt: answer?.api_key?.expires_at };
  if (!isUsableCredential(credential)) throw new Error('Invalid RPC API key response');
  const sealed = await vaultCall<string>({
    type: 'vault:sealSecret',
    context: ctx.context,
    value: JSON.stringify(credential),
  });
  guard(ctx);
  await desktopStorage.set({ [ctx.storageKey]: sealed });
  guard(ctx);
  return { key: credential.key, id: credential.id, expiresAt: credential.expiresAt };
}

async function credentialFor(ctx: SessionContext): Promise<RpcCredential> {
  guard(ctx);
  if (cached && cached.context === ctx.context && isUsableCredential(cached.credential)) return cached.credential;
  if (!pending || pending.context !== ctx.context) {
    const entry = { context: ctx.context, promise: getCredential(ctx) };
    pending = entry;
    entry.promise.then(
      () => undefined,
      () => undefined,
    ).finally(() => {
      if (pending === entry) pending = undefined;
    });
  }
  const credential = await pending.promise;
  guard(ctx);
  cached = { context: ctx.context, credential };
  return credential;
}

/** Makes sure a usable API key exists for the active wallet, signing in when needed. */
export async function ensureRpcAuth(): Promise<void> {
  const ctx = await sessionContext();
  await credentialFor(ctx);
  guard(ctx);
}

/**
 * Ends the sign-in session: requests in flight fail, the cached key is
 * forgotten (the sealed copy in storage stays). Called on lock and on
 * every switch of the active wallet.
 */
export function clearRpcAuth(): void {
  epoch += 1;
  const old = sessionController;
  sessionController = new AbortController();
  old.abort(new DOMException(SESSION_ENDED, 'AbortError'));
  cached = undefined;
  pending = undefined;
  rejectedKeys.clear();
}

/**
 * One authenticated POST to one of the service's four endpoints. A 401 on
 * the first attempt rejects that key and retries once with a fresh one; the
 * caller judges every other status.
 */
export async function fetchAuthenticatedRpc(
  url: string,
  body: BodyInit,
  signal?: AbortSignal,
  extraHeaders: Record<string, string> = {},
  transport?: Fetcher,
): Promise<Response> {
  if (!trustedRpcEndpoints().includes(url)) throw new Error('Untrusted RPC endpoint');
  const send = transport ?? platformFetch();
  const ctx = await sessionContext();
  for (let attempt = 0; attempt < 2; attempt++) {
    const credential = await credentialFor(ctx);
    guard(ctx);
    const headers = new Headers({ 'Content-Type': 'application/json' });
    for (const [name, value] of Object.entries(extraHeaders)) headers.set(name, value);
    headers.set('Authorization', `Bearer ${credential.key}`);
    const { signal: combined, done } = anySignal([signal, sessionController.signal]);
    let res: Response;
    try {
      res = await send(url, { method: 'POST', body, headers, credentials: 'omit', redirect: 'error', signal: combined });
    } catch (e) {
      guard(ctx);
      throw e;
    } finally {
      done();
    }
    guard(ctx);
    if (res.status !== 401 || attempt === 1) return res;
    void res.body?.cancel().catch(() => undefined);
    rejectedKeys.add(credential.key);
    if (cached?.credential.key === credential.key) cached = undefined;
    guard(ctx);
  }
  throw new Error('RPC authentication failed');
}
