// How the wallet describes its own unconfirmed transactions: the service's
// submission status, a recent mempool sighting and the age of the last
// submission combine into one label and explanation.

export const MEMPOOL_FRESH_MS = 180_000;
export const STALE_AFTER_MS = 1_800_000;

export const CLEAR_PENDING_CONFIRMATION =
  'Clear this unconfirmed transaction from this wallet? This releases its reserved funds locally. It does not cancel the transaction on the network; it could still confirm. Check the explorer before sending again.';

const LABELS: Record<string, string> = {
  submitting: 'Submitting',
  acknowledged: 'Submitted',
  accepted: 'Accepted',
  confirmed: 'Confirmed',
  rejected: 'Not accepted',
};

/** The pending-record fields the status reads. */
export interface PendingLike {
  txId: string;
  submissionStatus?: string;
  mempoolPresent?: boolean;
  mempoolCheckedAt?: number;
  lastSubmittedAt?: number;
  timestamp: number;
  inputNotes?: string[];
}

export interface PendingStatus {
  label: string;
  detail: string;
  inMempool: boolean;
}

export function submissionStatusLabel(status: string | null | undefined): string {
  return (status && Object.prototype.hasOwnProperty.call(LABELS, status) ? LABELS[status] : undefined) ?? 'Pending';
}

export function pendingStatus(pending: PendingLike, now: number = Date.now()): PendingStatus {
  const inMempool =
    pending.mempoolPresent === true &&
    typeof pending.mempoolCheckedAt === 'number' &&
    now - pending.mempoolCheckedAt <= MEMPOOL_FRESH_MS;
  const stale = now - (pending.lastSubmittedAt ?? pending.timestamp) >= STALE_AFTER_MS;
  if (inMempool) {
    return { label: 'In mempool', detail: 'Seen in the indexed mempool. Awaiting confirmation.', inMempool };
  }
  if (pending.submissionStatus === 'rejected') {
    return {
      label: 'Not accepted',
      detail: 'The node did not accept this transaction. You can clear it locally and review a new transaction.',
      inMempool,
    };
  }
  if (stale) {
    return {
      label: 'Failed?',
      detail: 'Still unconfirmed. It may have failed, but missing from the mempool does not prove rejection.',
      inMempool,
    };
  }
  return {
    label: submissionStatusLabel(pending.submissionStatus),
    detail: 'Awaiting confirmation. Submission does not guarantee acceptance.',
    inMempool,
  };
}

/** The pending records the history does not show as confirmed, in their order. */
export function withoutConfirmed<P extends { txId: string }>(
  pending: P[],
  history: { txId: string; status?: string; blockHeight?: number | null }[],
): P[] {
  const confirmed = new Set(
    history.filter((h) => h.status === 'confirmed' || (typeof h.blockHeight === 'number' && h.blockHeight > 0)).map((h) => h.txId),
  );
  return pending.filter((p) => !confirmed.has(p.txId));
}

/** A note's name key "first/last", or nothing when a part is missing. */
export function noteKey(note: unknown): string | undefined {
  if (!note || typeof note !== 'object') return undefined;
  const n = note as Record<string, unknown>;
  const name = n.name && typeof n.name === 'object' ? (n.name as Record<string, unknown>) : undefined;
  const first = name?.firstName ?? n.firstName;
  const last = name?.lastName ?? n.lastName;
  if (typeof first !== 'string' || first === '' || typeof last !== 'string' || last === '') return undefined;
  return `${first}/${last}`;
}

/** Every note spent by an unconfirmed transaction. */
export function reservedNoteKeys(pending: { inputNotes?: string[] }[]): Set<string> {
  const keys = new Set<string>();
  for (const p of pending) for (const k of p.inputNotes ?? []) keys.add(k);
  return keys;
}
