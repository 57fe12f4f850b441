// Pure rules of the history and transaction-details screens.

import { formatNicks, formatNock } from '../../lib/amount';
import { payees } from '../../network/history';
import { pendingStatus } from '../../network/tx-status';
import type { HistoryEntry, PendingTransaction } from '../../state/wallet-store';

export const MISSING_PAYLOAD = 'Missing wallet transaction payload for this pending entry.';
export const BRIDGE_WAIT_BLOCKS = 400;

/** An entry as the screens show it: a history entry, or a pending row built from a pending record. */
export interface ShownEntry extends Omit<HistoryEntry, 'status' | 'bridge'> {
  status: string;
  bridge?: HistoryEntry['bridge'] | PendingTransaction['bridge'] | null;
  isPending?: boolean;
  pendingStatusLabel?: string;
}

export type Category = 'coinbase' | 'received' | 'consolidation' | 'sent';

export function historyCategory(e: ShownEntry, currentAddress: string): Category {
  if (e.isCoinbase) return 'coinbase';
  if (e.type === 'received') return 'received';
  if (e.type === 'self') return 'consolidation';
  if (e.type === 'sent') return 'sent';
  if (e.from === currentAddress && e.to === currentAddress) return 'consolidation';
  if (e.to === currentAddress) return 'received';
  return 'sent';
}

export function detailsCategory(e: ShownEntry, firstAddress: string): Exclude<Category, 'coinbase'> {
  if (e.type === 'received') return 'received';
  if (e.type === 'sent') return 'sent';
  if (e.type === 'self') return 'consolidation';
  if (e.to === firstAddress) return 'received';
  if (e.from === firstAddress) return 'sent';
  if (e.from === e.to) return 'consolidation';
  return 'sent';
}

export const CATEGORY_TITLE: Record<Category, string> = {
  coinbase: 'Coinbase Reward',
  received: 'Received',
  consolidation: 'Consolidation',
  sent: 'Sent',
};

export function amountSign(c: Category): string {
  return c === 'sent' ? '-' : c === 'received' ? '+' : '';
}

/** "N days ago", "N hours ago", "N minutes ago" or "just now". */
export function relativeTime(timestamp: number, now = Date.now()): string {
  const ms = Math.max(0, now - toMillis(timestamp));
  const minutes = Math.floor(ms / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  const unit = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''} ago`;
  if (days > 0) return unit(days, 'day');
  if (hours > 0) return unit(hours, 'hour');
  if (minutes > 0) return unit(minutes, 'minute');
  return 'just now';
}

/** History header: under 10 characters whole, else the first 6, "..." and the last 6. */
export function shortenHeader(text: string): string {
  return text.length < 10 ? text : `${text.slice(0, 6)}...${text.slice(-6)}`;
}

/** At most 16 characters whole, else the first 8, "..." and the last 8. */
export function shorten16(text: string): string {
  return text.length <= 16 ? text : `${text.slice(0, 8)}...${text.slice(-8)}`;
}

/** Counterparty in a history row: first 6, "..." and last 6 of long texts. */
export const shortenCounterparty = shortenHeader;

/** A time in seconds (not above the start of 2000 in ms) or milliseconds, as ms. */
export function toMillis(t: number): number {
  return t <= 946_684_800_000 ? t * 1000 : t;
}

/** month/day/year, 24-hour hours:minutes:seconds; "Invalid date" when unreadable. */
export function formatTimestamp(t: unknown): string {
  const n = typeof t === 'number' ? t : Number(t);
  if (!Number.isFinite(n)) return 'Invalid date';
  const d = new Date(toMillis(n));
  if (Number.isNaN(d.getTime())) return 'Invalid date';
  return d.toLocaleString('en-US', {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });
}

/** Below 100 nicks the short form with the NOCK value in brackets; else 8-decimal NOCK. */
export function detailsFee(fee: number): { text: string; withUsd: boolean } {
  if (fee < 100) return { text: `${formatNicks(fee)} (${formatNock(fee, 8)} NOCK)`, withUsd: false };
  return { text: `${formatNock(fee, 8)} NOCK`, withUsd: true };
}

/** How many addresses of a send a history row names before "+N more". */
export const RECIPIENTS_SHOWN = 2;

/**
 * The counterparty line of a history row: "To Base" and the destination for
 * a bridge deposit, "To" and every paid address for a send (the first two,
 * then "+N more"), "From" and the sender otherwise.
 */
export function counterpartyLine(e: ShownEntry, category: Category): string | null {
  if (category === 'coinbase' || category === 'consolidation') return null;
  if (e.bridge) return `To Base: ${shortenCounterparty(e.bridge.destination)}`;
  if (category !== 'sent') return `From: ${shortenCounterparty(e.from ?? '')}`;
  const all = payees(e);
  if (all.length === 0) return `To: ${shortenCounterparty('')}`;
  const more = all.length - RECIPIENTS_SHOWN;
  return `To: ${all.slice(0, RECIPIENTS_SHOWN).map(shortenCounterparty).join(', ')}${more > 0 ? ` +${more} more` : ''}`;
}

/** The addresses the details screen lists under "To". */
export function detailsRecipients(e: ShownEntry): string[] {
  if (e.bridge) return e.to ? [e.to] : [];
  return payees(e);
}

/** A pending record as a row of the activity list. */
export function pendingEntry(p: PendingTransaction, now = Date.now()): ShownEntry {
  const all = [...new Set(p.recipients.map((r) => r.address).filter((a) => typeof a === 'string' && a !== ''))];
  return {
    ...(!p.bridge && all.length > 1 ? { recipients: all } : {}),
    txId: p.txId,
    from: p.fromAddress,
    to: p.recipients[0]?.address ?? '',
    amount: p.totalAmount,
    fee: p.fee,
    timestamp: p.timestamp,
    status: 'pending',
    blockHeight: undefined,
    isCoinbase: false,
    type: 'sent',
    bridge: p.bridge ?? null,
    isPending: true,
    pendingStatusLabel: pendingStatus(p, now).label,
  };
}

/** Pending rows not yet in the history, then the history. */
export function withPendingRows(history: HistoryEntry[], pending: PendingTransaction[], now = Date.now()): ShownEntry[] {
  const known = new Set(history.map((h) => h.txId));
  return [...pending.filter((p) => !known.has(p.txId)).map((p) => pendingEntry(p, now)), ...history];
}

/** Lenient base64: blanks to "+", other white space removed, URL alphabet mapped, padded. */
export function decodeLenientBase64(text: string): Uint8Array {
  const cleaned = text
    .trim()
    .replace(/ /g, '+')
    .replace(/\s/g, '')
    .replace(/-/g, '+')
    .replace(/_/g, '/');
  if (cleaned.length % 4 === 1) throw new Error('Invalid base64 payload length.');
  const padded = cleaned + '='.repeat((4 - (cleaned.length % 4)) % 4);
  const binary = atob(padded);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

/** "tx" when there is a spend and every pkh-locked spend is fully signed, else "psnt". */
export function blobExtension(spends: { isFullySigned?: boolean; lock?: { pkh?: unknown } | null }[]): 'tx' | 'psnt' {
  if (spends.length === 0) return 'psnt';
  return spends.every((s) => !s.lock?.pkh || s.isFullySigned === true) ? 'tx' : 'psnt';
}
