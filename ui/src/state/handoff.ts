// Hand-off requests: a payment or a transaction blob passed to the program
// at start (or to the running window by a second start). A valid request is
// kept under "handoffRequest" until the wallet can serve it.

import { invoke } from '../platform/bridge';
import { DESKTOP_ERROR_EVENT } from '../platform/overrides';
import { localGet, localRemove, localSet } from './local-store';
import { isOnboardingRoute, useRouter } from './router';
import type { VaultStatus } from './wallet-service';

export const HANDOFF_KEY = 'handoffRequest';
export const HANDOFF_EVENT = 'pellacor:handoff';
/** Longest transaction blob accepted, as for every blob the core reads. */
export const MAX_HANDOFF_BLOB = 1_400_000;

export const HANDOFF_REFUSED = {
  action: 'Unknown hand-off action',
  amounts: 'Hand-off payment needs one amount for each recipient',
  blob: 'Hand-off transaction is missing',
  size: 'Hand-off transaction exceeds size limit',
} as const;

export interface HandoffRecipient {
  address: string;
  amount: string;
}

export type HandoffRequest =
  | { action: 'send'; recipients: HandoffRecipient[]; origin?: string }
  | { action: 'jam'; jam: string; toSign: boolean; origin?: string };

/** No hand-off at all (reason null), a refused one (reason), or a request. */
export type HandoffParse = { request: HandoffRequest; reason: null } | { request: null; reason: string | null };

function originOf(params: URLSearchParams): { origin?: string } {
  const origin = params.get('origin');
  return origin ? { origin } : {};
}

/** Reads a start query ("?handoff=1&action=..."). */
export function parseHandoffQuery(query: string): HandoffParse {
  const params = new URLSearchParams(query.startsWith('?') ? query.slice(1) : query);
  if (params.get('handoff') !== '1') return { request: null, reason: null };
  const action = params.get('action');
  if (action === 'send' || action === 'pay') {
    const to = params.getAll('to');
    const amounts = params.getAll('amount');
    if (to.length === 0 || amounts.length === 0 || to.length !== amounts.length) {
      return { request: null, reason: HANDOFF_REFUSED.amounts };
    }
    return {
      request: { action: 'send', recipients: to.map((address, i) => ({ address, amount: amounts[i] })), ...originOf(params) },
      reason: null,
    };
  }
  if (action === 'jam') {
    const raw = ['jam', 'b64', 'tx', ''].map((k) => params.get(k)).find((v) => v !== null && v !== '');
    if (!raw) return { request: null, reason: HANDOFF_REFUSED.blob };
    // Base64 never holds blanks: a "+" that arrived unescaped was read as one.
    const jam = raw.trim().replace(/ /g, '+');
    if (jam.length > MAX_HANDOFF_BLOB) return { request: null, reason: HANDOFF_REFUSED.size };
    const flag = params.get('toSign') || params.get('tosign') || '';
    const toSign = ['1', 'true', 'yes'].includes(flag.toLowerCase());
    return { request: { action: 'jam', jam, toSign, ...originOf(params) }, reason: null };
  }
  return { request: null, reason: HANDOFF_REFUSED.action };
}

/** Parses a query and stores the request when it is valid; refusals are logged and store nothing. */
export function captureHandoffQuery(query: string): HandoffParse {
  const parsed = parseHandoffQuery(query);
  if (parsed.request) localSet(HANDOFF_KEY, JSON.stringify(parsed.request));
  else if (parsed.reason) {
    const text = `Hand-off request refused: ${parsed.reason}`;
    console.warn(text);
    // Told to the user as well, once the layout listens (capture runs before it mounts).
    if (typeof window !== 'undefined') {
      setTimeout(() => window.dispatchEvent(new CustomEvent(DESKTOP_ERROR_EVENT, { detail: text })), 0);
    }
  }
  return parsed;
}

/** Captures a request from the page's own address and removes the query from it. */
export function captureStartUrlHandoff(win: Window = window): HandoffRequest | null {
  const parsed = captureHandoffQuery(win.location.search);
  if (parsed.request) win.history.replaceState(win.history.state, '', win.location.pathname + win.location.hash);
  return parsed.request;
}

/** Takes the request the shell holds from the program's start (or a second start). */
export async function takeShellHandoff(): Promise<HandoffRequest | null> {
  let query: unknown;
  try {
    query = await invoke('handoff_take', {});
  } catch (e) {
    console.warn('Unable to read the hand-off request:', e);
    return null;
  }
  if (typeof query !== 'string' || !query) return null;
  return captureHandoffQuery(query).request;
}

function isRequest(v: unknown): v is HandoffRequest {
  if (!v || typeof v !== 'object') return false;
  const r = v as Record<string, unknown>;
  if (r.origin !== undefined && typeof r.origin !== 'string') return false;
  if (r.action === 'send') {
    return (
      Array.isArray(r.recipients) &&
      r.recipients.length > 0 &&
      r.recipients.every((x) => !!x && typeof x.address === 'string' && typeof x.amount === 'string')
    );
  }
  if (r.action === 'jam') return typeof r.jam === 'string' && r.jam.length <= MAX_HANDOFF_BLOB && typeof r.toSign === 'boolean';
  return false;
}

/** The stored request; a record that does not parse counts as absent. */
export function loadPendingHandoff(): HandoffRequest | null {
  const raw = localGet(HANDOFF_KEY);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    return isRequest(v) ? v : null;
  } catch {
    return null;
  }
}

export function clearPendingHandoff(): void {
  localRemove(HANDOFF_KEY);
}

/**
 * Opens the screen a stored request asks for, when it can be served now.
 * A payment waits (stays stored) until the vault is unlocked; a blob opens
 * whatever the vault's state. Returns whether a request was served.
 */
export function consumeHandoff(status: VaultStatus, route: string): boolean {
  if (isOnboardingRoute(route)) return false;
  const request = loadPendingHandoff();
  if (!request) return false;
  const { navigate } = useRouter.getState();
  if (request.action === 'send') {
    if (!status.exists || !status.unlocked) return false;
    clearPendingHandoff();
    navigate('send', { recipients: request.recipients, origin: request.origin });
    return true;
  }
  clearPendingHandoff();
  navigate('jam', { jam: request.jam, toSign: request.toSign, origin: request.origin });
  return true;
}

/** Calls `onRequest` whenever the shell announces a request from a second start. */
export function listenForHandoff(onRequest: () => void, win: Window = window): () => void {
  win.addEventListener(HANDOFF_EVENT, onRequest);
  return () => win.removeEventListener(HANDOFF_EVENT, onRequest);
}

/** After an unlock from the lock screen: serve a waiting request, else open the dashboard. */
export function serveHandoffAfterUnlock(): boolean {
  const served = consumeHandoff({ exists: true, unlocked: true }, useRouter.getState().currentRoute);
  if (!served) useRouter.getState().navigate('dashboard');
  return served;
}
