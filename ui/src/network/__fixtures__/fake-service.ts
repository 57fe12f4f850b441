// A scripted shell and explorer service for the network unit tests: the
// shell answers vault messages and desktop storage, the service answers
// sign-in, key and JSON-RPC requests and counts what it saw.

import { setTransport, type Reply } from '../../platform/bridge';
import { setAppConfig } from '../../platform/app-config';
import { setAuthFetch, setAuthPageOrigin, setAuthSessionSource, clearRpcAuth, type AuthSession } from '../auth';
import { initNetworkConfig } from '../config';
import { resetRPCClients } from '../rpc';

export const ORIGIN = 'https://api.harrowmere.test';
export const PAGE_ORIGIN = 'pellacor://app';
export const ADDRESS = 'Addr1111111111111111111111111111111111111111111111111';
export const OTHER_ADDRESS = 'Addr2222222222222222222222222222222222222222222222222';

export interface FakeShell {
  storage: Map<string, unknown>;
  unlocked: boolean;
  messages: string[];
  /** make vault:signVavaV1 wait for this before answering */
  signGate?: Promise<void>;
}

export interface FakeService {
  shell: FakeShell;
  session: AuthSession;
  calls: { path: string; headers: Headers; body: string }[];
  challenges: number;
  keysIssued: string[];
  /** override the challenge the service hands out */
  challenge?: (now: number, address: string) => Record<string, unknown>;
  /** per-path answer override: return a Response to short-cut the default */
  override?: (path: string, init: RequestInit) => Response | undefined | Promise<Response | undefined>;
  /** answer of a JSON-RPC method */
  rpc: (method: string, params: unknown) => unknown;
  /** statuses for the next RPC requests (then 200) */
  rpcStatuses: number[];
  keyLifetimeMs: number;
  /** answers of stateless core operations ("core_call"); raise to fail */
  core: (op: string, args: Record<string, unknown>) => unknown;
}

function json(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });
}

export function sealFor(context: string, value: string): string {
  return `sealed|${btoa(context)}|${btoa(value)}`;
}

export function installFakeService(): FakeService {
  const shell: FakeShell = { storage: new Map(), unlocked: true, messages: [] };
  const svc: FakeService = {
    shell,
    session: { locked: false, address: ADDRESS, nickname: 'main' },
    calls: [],
    challenges: 0,
    keysIssued: [],
    rpc: () => ({}),
    rpcStatuses: [],
    keyLifetimeMs: 720 * 3600 * 1000,
    core: (op) => {
      throw new Error(`Unknown operation: ${op}`);
    },
  };

  setTransport(async (command, args): Promise<Reply> => {
    if (command === 'vault_message') {
      const m = args.message as Record<string, string>;
      shell.messages.push(m.type);
      switch (m.type) {
        case 'vault:status':
          return { ok: true, value: { exists: true, unlocked: shell.unlocked } };
        case 'vault:signVavaV1':
          if (shell.signGate) await shell.signGate;
          if (!shell.unlocked) return { ok: false, error: 'Unlock your wallet first' };
          return { ok: true, value: { signature: `sig(${m.message.length})`, public_key: 'PUB' } };
        case 'vault:sealSecret':
          return { ok: true, value: sealFor(m.context, m.value) };
        case 'vault:openSecret': {
          const [tag, ctx, value] = String(m.envelope).split('|');
          if (tag !== 'sealed' || atob(ctx) !== m.context) return { ok: false, error: 'sealed secret does not open' };
          return { ok: true, value: atob(value) };
        }
        default:
          return { ok: false, error: 'Unknown vault message type' };
      }
    }
    if (command === 'core_call') {
      try {
        return { ok: true, value: await svc.core(args.op as string, args.args as Record<string, unknown>) };
      } catch (e) {
        return { ok: false, error: (e as Error).message };
      }
    }
    if (command === 'desktop_storage_get') {
      const out: Record<string, unknown> = {};
      for (const k of args.keys as string[]) if (shell.storage.has(k)) out[k] = shell.storage.get(k);
      return { ok: true, value: out };
    }
    if (command === 'desktop_storage_set') {
      for (const [k, v] of Object.entries(args.items as Record<string, unknown>)) shell.storage.set(k, v);
      return { ok: true, value: null };
    }
    return { ok: false, error: `Unknown command: ${command}` };
  });

  setAuthFetch(async (input, init) => {
    const url = new URL(input);
    const body = typeof init.body === 'string' ? init.body : '';
    svc.calls.push({ path: url.pathname, headers: new Headers(init.headers), body });
    if (init.signal?.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
    const o = await svc.override?.(url.pathname, init);
    if (o) return o;
    const now = Date.now();
    if (url.pathname === '/auth/vava/challenge') {
      svc.challenges += 1;
      const req = JSON.parse(body) as { address: string; origin: string };
      if (svc.challenge) return json(svc.challenge(now, req.address));
      const issued = new Date(now - 1500).toISOString();
      const nonce = `n${svc.challenges}`;
      const message = [
        'Harrowmere Vava authentication',
        `Address: ${req.address}`,
        `Origin: ${req.origin}`,
        `Challenge: ${nonce}`,
        `Issued At: ${issued.replace(/\.\d{3}Z$/, 'Z')}`,
      ].join('\n');
      return json({
        challenge_id: `ch${svc.challenges}`,
        nonce,
        issued_at: issued,
        expires_at: new Date(now + 300_000).toISOString(),
        address: req.address,
        account_type: 'v1',
        message,
      });
    }
    if (url.pathname === '/auth/vava/token') return json({ ok: true });
    if (url.pathname === '/auth/keys') {
      const key = `hm_key${svc.keysIssued.length + 1}`;
      svc.keysIssued.push(key);
      return json({ key, api_key: { id: `id${svc.keysIssued.length}`, expires_at: new Date(now + svc.keyLifetimeMs).toISOString() } });
    }
    if (url.pathname === '/rpc' || url.pathname === '/rpc/v1') {
      const status = svc.rpcStatuses.shift();
      if (status !== undefined && status !== 200) return json({ error: 'Unauthorized' }, status);
      const req = JSON.parse(body) as { id: string; method: string; params: unknown[] };
      try {
        return json({ jsonrpc: '2.0', id: req.id, result: svc.rpc(req.method, req.params[0]) });
      } catch (e) {
        return json({ jsonrpc: '2.0', id: req.id, error: { code: -32000, message: (e as Error).message } });
      }
    }
    return new Response('not found', { status: 404 });
  });

  setAuthSessionSource(() => svc.session);
  setAuthPageOrigin(PAGE_ORIGIN);
  setAppConfig({ version: 't', serviceOrigin: ORIGIN, explorerUrl: 'https://explorer.test', openerHosts: [], nativeSave: false, devnet: false });
  initNetworkConfig({ serviceOrigin: ORIGIN, explorerUrl: 'https://explorer.test' });
  resetRPCClients();
  clearRpcAuth();
  return svc;
}

export function uninstallFakeService(): void {
  setTransport(undefined);
  setAuthFetch(undefined);
  setAuthPageOrigin(undefined);
  setAppConfig(undefined);
  resetRPCClients();
  clearRpcAuth();
}
