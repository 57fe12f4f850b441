// History entries from the explorer's "getTransactionsByAddress" answer:
// which way each transaction went for this address, between whom, and how
// much, using what the explorer tells about owned notes.

import { bridgeFromOutputs as recogniseBridge, bridgeQuoteToRecord, type BridgeQuoteRecord } from '../lib/bridge';

/** A bridge deposit recognised among a transaction's outputs (amounts in nicks, as numbers). */
export type BridgeQuote = BridgeQuoteRecord;

export type BridgeRecogniser = (outputs: unknown[]) => BridgeQuote | null | undefined;

/** The bridge-deposit recogniser of the bridge checks, with its quote in JSON-safe numbers. */
export const defaultBridgeRecogniser: BridgeRecogniser = (outputs) => {
  const quote = recogniseBridge(outputs);
  return quote ? bridgeQuoteToRecord(quote) : null;
};

export interface HistoryEntry {
  bridge: BridgeQuote | null;
  txId: string;
  from: string;
  to: string;
  amount: number;
  fee: number;
  timestamp: number;
  status: 'confirmed';
  blockHeight: number | undefined;
  confirmations?: number;
  notes?: string;
  isCoinbase: boolean;
  type: string;
  /**
   * Every address a send paid, in the explorer's order (a send can pay
   * several); `to` names only the first of them.
   */
  recipients?: string[];
}

/** The addresses a sent entry paid: its recipient list, else its one `to`. */
export function payees(entry: { to?: string; recipients?: readonly string[] }): string[] {
  const list = (entry.recipients ?? []).filter((a) => typeof a === 'string' && a !== '');
  if (list.length > 0) return [...new Set(list)];
  return entry.to ? [entry.to] : [];
}

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

function num(v: unknown): number {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : typeof v === 'number' ? v : Number.NaN;
  return Number.isFinite(n) ? n : 0;
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

function firstName(note: Obj): string | undefined {
  const name = obj(note.name);
  return text(name.firstName) ?? text(name.first_name);
}

function lockPubkeys(note: Obj): unknown[] {
  return list(obj(note.lock).pubkeys);
}

function dataLockPubkeys(note: Obj): unknown[] {
  return list(obj(obj(note.noteData).lock).pubkeys);
}

function partyKey(note: Obj): string | undefined {
  return firstName(note) ?? text(lockPubkeys(note)[0]) ?? text(dataLockPubkeys(note)[0]);
}

function only(set: Set<string>): string | undefined {
  if (set.size === 1) return [...set][0];
  if (set.size > 1) return 'Multiple';
  return undefined;
}

export function mapHistoryRecord(
  record: unknown,
  address: string,
  ownedFirstNames: string[],
  bridgeFromOutputs?: BridgeRecogniser,
): HistoryEntry {
  const r = obj(record);
  const owned = new Set(ownedFirstNames);
  const isOwned = (note: Obj) => {
    const first = firstName(note);
    return (
      (first !== undefined && owned.has(first)) ||
      lockPubkeys(note).includes(address) ||
      dataLockPubkeys(note).includes(address)
    );
  };
  const inputs = list(r.inputs).map(obj);
  const outputs = list(r.outputs).map(obj);
  const inputNotes = inputs.map((i) => obj(i.note));
  const outputNotes = outputs.map((o) => obj(o.note));
  const counterparties = list(r.counterparties);
  const firstCounterparty = text(counterparties[0]);
  const fee = num(r.fee);

  const isCoinbase = outputs.some(
    (o) => obj(o.note).isCoinbase === true || list(o.seeds).some((s) => obj(obj(s).outputSource).isCoinbase === true),
  );

  let spentOwn = false;
  const inputParties = new Set<string>();
  for (const note of inputNotes) {
    if (isOwned(note)) spentOwn = true;
    else {
      const key = partyKey(note);
      if (key !== undefined) inputParties.add(key);
    }
  }
  let receivedOwn = false;
  let ownAmount = 0;
  let otherAmount = 0;
  const outputParties = new Set<string>();
  for (const note of outputNotes) {
    if (isOwned(note)) {
      receivedOwn = true;
      ownAmount += num(note.assets);
    } else {
      otherAmount += num(note.assets);
      const key = partyKey(note);
      if (key !== undefined) outputParties.add(key);
    }
  }

  const inputFirstNames = new Set(inputNotes.map(firstName).filter((n): n is string => n !== undefined));
  const isNewOutput = (note: Obj) => {
    const first = firstName(note);
    return first === undefined || !inputFirstNames.has(first);
  };

  let type = typeof r.type === 'string' ? r.type : '';
  if (spentOwn) type = otherAmount > 0 ? 'sent' : 'self';
  else if (receivedOwn) type = 'received';
  else if (type === 'self') {
    if (firstCounterparty !== undefined) {
      if (firstCounterparty !== address) {
        type = inputNotes.some((n) => lockPubkeys(n).includes(firstCounterparty)) ? 'received' : 'sent';
      }
    } else if (outputNotes.some(isNewOutput)) {
      type = 'sent';
    }
  }

  let from: string;
  let to: string;
  let recipients: string[] = [];
  if (type === 'self') {
    from = address;
    to = address;
  } else if (type === 'received') {
    from = isCoinbase ? 'Coinbase' : (firstCounterparty ?? only(inputParties) ?? '');
    to = address;
  } else if (type === 'sent') {
    from = address;
    const fallback = firstCounterparty === undefined ? partyKey(outputNotes.find(isNewOutput) ?? {}) : undefined;
    to = firstCounterparty ?? only(outputParties) ?? fallback ?? '';
    const named = counterparties.filter((c): c is string => text(c) !== undefined);
    recipients = named.length > 0 ? [...new Set(named)] : outputParties.size > 0 ? [...outputParties] : to ? [to] : [];
  } else {
    from = firstCounterparty ?? address;
    to = address;
  }

  let amount = num(r.amount);
  if (amount === 0) {
    if (ownedFirstNames.length > 0 || spentOwn || receivedOwn) {
      if (type === 'sent') amount = otherAmount;
      else if (type === 'received') amount = ownAmount;
    } else if (outputNotes.length > 0) {
      const all = outputNotes.reduce((sum, n) => sum + num(n.assets), 0);
      if (type === 'sent') amount = outputNotes.filter(isNewOutput).reduce((sum, n) => sum + num(n.assets), 0);
      else if (type === 'received') amount = Math.max(0, all - fee);
      else amount = all;
    }
  }

  let bridge: BridgeQuote | null = null;
  if (type === 'sent') {
    try {
      bridge = (bridgeFromOutputs ?? defaultBridgeRecogniser)(list(r.outputs)) ?? null;
    } catch {
      bridge = null;
    }
  }

  const entry: HistoryEntry = {
    bridge,
    txId: typeof r.txId === 'string' ? r.txId : String(r.txId ?? ''),
    from,
    to: bridge ? bridge.destination : to,
    amount,
    fee,
    timestamp: num(r.timestamp) * 1000,
    status: 'confirmed',
    blockHeight: r.blockHeight === undefined || r.blockHeight === null ? undefined : num(r.blockHeight),
    isCoinbase,
    type,
  };
  if (typeof r.note === 'string') entry.notes = r.note;
  if (!bridge && recipients.length > 1) entry.recipients = recipients;
  return entry;
}

/** All entries of one "getTransactionsByAddress" result. */
export function mapHistory(result: unknown, address: string, bridgeFromOutputs?: BridgeRecogniser): HistoryEntry[] {
  const r = obj(result);
  const owned = list(r.ownedFirstNames).filter((n): n is string => typeof n === 'string');
  return list(r.transactions).map((t) => mapHistoryRecord(t, address, owned, bridgeFromOutputs));
}
