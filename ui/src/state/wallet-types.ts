// Records shared by the wallet service and the wallet store.

import type { BridgeQuote, HistoryEntry } from '../network/history';
import type { NoteV1Object } from '../platform/vault/types';

export type { BridgeQuote, HistoryEntry };

/** A note as the explorer's version-1 notes query returns it (kept as received). */
export type NoteRecord = NoteV1Object;

export interface CacheMetadata {
  timestamp: number;
  expiresAt: number;
  version: number;
}

export interface CacheEntry<T> {
  data: T;
  metadata: CacheMetadata;
}

export interface WalletCache {
  balance?: CacheEntry<number>;
  notes?: CacheEntry<NoteRecord[]>;
  transactions?: CacheEntry<HistoryEntry[]>;
}

export interface HardwareInfo {
  product: string;
  transport: 'hid';
  [extra: string]: unknown;
}

/** One payment of a send: amount in nicks. */
export interface Payment {
  address: string;
  amount: number;
  bridgeEvmAddress?: string;
}

export interface PendingTransaction {
  bridge?: BridgeQuote;
  txId: string;
  recipients: Payment[];
  totalAmount: number;
  fee: number;
  timestamp: number;
  fromAddress: string;
  signedTx: string;
  inputNotes: string[];
  submitAttempts: number;
  lastSubmitError: string | null;
  lastSubmittedAt?: number;
  submissionStatus: string;
  mempoolPresent?: boolean;
  mempoolCheckedAt?: number;
}

export interface WalletRecord {
  id: string;
  name: string;
  addresses: string[];
  currentAddressIndex: number;
  masterPublicKey?: string;
  /** Memory only, during onboarding; never persisted. */
  seedPhrase?: string[];
  /** Memory only; never persisted. */
  privateKey?: string;
  balance: number;
  notes?: NoteRecord[];
  transactions?: HistoryEntry[];
  pendingTransactions?: PendingTransaction[];
  cachedData?: WalletCache;
  watchOnly?: boolean;
  hardware?: HardwareInfo;
  createdAt: number;
  lastUsed: number;
  blob?: Uint8Array;
}

/** What a signing step hands back: the signed blob and its metadata. */
export interface SignedTransaction {
  signedTx: string;
  feePaid: number;
  txId: string;
  inputNotes: string[];
}
