// What the dashboard computes from the store: available balance, activity
// rows, short addresses, relative times and the price text.

import { formatDecimal, nicksToNock } from '../../lib/amount';
import { payees } from '../../network/history';
import { pendingStatus, withoutConfirmed } from '../../network/tx-status';
import type { BridgeQuote, HistoryEntry, PendingTransaction } from '../../state/wallet-store';

export const RECENT_LIMIT = 10;

/** At most 11 characters whole, else the first 6, "..." and the last 4. */
export function shortenAddress(text: string): string {
  if (text.length <= 11) return text;
  return `${text.slice(0, 6)}...${text.slice(-4)}`;
}

const DAY = 86_400_000;
const HOUR = 3_600_000;
const MINUTE = 60_000;
const monthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

export function relativeTime(timestamp: number, now: number = Date.now()): string {
  const elapsed = Math.max(0, now - timestamp);
  const days = Math.floor(elapsed / DAY);
  const hours = Math.floor(elapsed / HOUR);
  const minutes = Math.floor(elapsed / MINUTE);
  if (days > 7) return monthDay.format(new Date(timestamp));
  if (days >= 1) return `${days}d ago`;
  if (hours >= 1) return `${hours}h ago`;
  if (minutes >= 1) return `${minutes}m ago`;
  return 'Just now';
}

/** A NOCK amount with 2 decimals, as the dashboard shows it. */
export function nock2(nicks: number): string {
  return formatDecimal(nicksToNock(nicks), 2);
}

const usdPrice = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 2,
  maximumFractionDigits: 6,
});

export function priceDisplay(price: number): { text: string; title: string; label: string } {
  if (!(price > 0) || !Number.isFinite(price)) {
    return { text: '—', title: 'NOCK price unavailable', label: 'NOCK price unavailable' };
  }
  const text = usdPrice.format(price);
  return { text, title: `1 NOCK = ${price} USD`, label: `NOCK price: ${price} USD` };
}

/** Sum of amount + fee over the pending sends the history does not show confirmed. */
export function pendingAmount(pending: PendingTransaction[], history: HistoryEntry[]): number {
  return withoutConfirmed(pending, history).reduce((sum, p) => sum + (p.totalAmount || 0) + (p.fee || 0), 0);
}

export function availableBalance(balance: number, pending: number): number {
  return Math.max(0, (balance || 0) - pending);
}

export interface ActivityRow {
  txId: string;
  type: string;
  direction: 'sent' | 'received' | 'self';
  from: string;
  to: string;
  amount: number;
  fee: number;
  timestamp: number;
  isCoinbase: boolean;
  bridge: BridgeQuote | null;
  isPending: boolean;
  status: 'pending' | 'confirmed';
  pendingStatusLabel?: string;
  blockHeight?: number;
  /** every address a send paid (`to` is the first); set when there are several */
  recipients?: string[];
}

/** The distinct addresses of a pending send's payments, in order. */
function pendingPayees(p: PendingTransaction): string[] {
  return [...new Set(p.recipients.map((r) => r.address).filter((a) => typeof a === 'string' && a !== ''))];
}

function fromPending(p: PendingTransaction, now: number): ActivityRow {
  const row: ActivityRow = {
    pendingStatusLabel: pendingStatus(p, now).label,
    bridge: p.bridge ?? null,
    txId: p.txId,
    amount: p.totalAmount,
    fee: p.fee,
    timestamp: p.timestamp,
    type: 'sent',
    direction: 'sent',
    from: p.fromAddress,
    to: p.bridge?.destination ?? p.recipients[0]?.address ?? '',
    isPending: true,
    status: 'pending',
    isCoinbase: false,
  };
  const all = p.bridge ? [] : pendingPayees(p);
  if (all.length > 1) row.recipients = all;
  return row;
}

function fromHistory(h: HistoryEntry): ActivityRow {
  const direction = h.isCoinbase ? 'received' : h.type === 'sent' || h.type === 'self' ? h.type : 'received';
  return {
    txId: h.txId,
    type: h.type || 'received',
    direction,
    from: h.from,
    to: h.to,
    amount: h.amount,
    fee: h.fee,
    timestamp: h.timestamp,
    isCoinbase: h.isCoinbase,
    bridge: h.bridge ?? null,
    isPending: false,
    status: 'confirmed',
    blockHeight: h.blockHeight,
    ...(h.recipients && h.recipients.length > 1 ? { recipients: [...h.recipients] } : {}),
  };
}

/** Pending sends first (in their order), then the history without them; the first 10. */
export function activityRows(pending: PendingTransaction[], history: HistoryEntry[], now: number = Date.now()): ActivityRow[] {
  const open = withoutConfirmed(pending, history).map((p) => fromPending(p, now));
  const ids = new Set(open.map((r) => r.txId));
  const rest = history.filter((h) => !ids.has(h.txId)).map(fromHistory);
  return [...open, ...rest].slice(0, RECENT_LIMIT);
}

export type RowTitle = { prefix: string; party: string; parties: string[] } | { text: string };

/**
 * Title of a row: "Bridge to Base", "Coinbase Reward", or a prefix and the
 * counterparty; a send to several addresses names them all in `parties`
 * (`party` is the first).
 */
export function rowTitle(row: ActivityRow): RowTitle {
  if (row.bridge) return { text: 'Bridge to Base' };
  if (row.isCoinbase) return { text: 'Coinbase Reward' };
  if (row.direction === 'sent') {
    const parties = payees(row);
    return { prefix: 'To:', party: parties[0] ?? row.to, parties: parties.length ? parties : [row.to] };
  }
  return { prefix: row.type === 'self' ? 'Own:' : 'From:', party: row.from, parties: [row.from] };
}

/** How many of a send's addresses a row names before "+N more". */
export const PARTIES_SHOWN = 2;

/** The shortened addresses a row shows and how many more there are. */
export function partiesShown(parties: readonly string[]): { shown: string[]; more: number } {
  return { shown: parties.slice(0, PARTIES_SHOWN).map(shortenAddress), more: Math.max(0, parties.length - PARTIES_SHOWN) };
}

/** The title as one line of text: "To: abcdef...wxyz, 123456...7890 +1 more". */
export function rowTitleText(title: RowTitle): string {
  if ('text' in title) return title.text;
  const { shown, more } = partiesShown(title.parties);
  return `${title.prefix} ${shown.join(', ')}${more > 0 ? ` +${more} more` : ''}`;
}

/** "−12.50" for sends (amount + fee), "+3.00" otherwise. */
export function rowAmount(row: ActivityRow): { sign: '−' | '+'; nicks: number } {
  return row.direction === 'sent' ? { sign: '−', nicks: row.amount + row.fee } : { sign: '+', nicks: row.amount };
}
