// Records exchanged with the wallet core through vault messages and core calls.

export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
}

/** A wallet as the vault lists it. */
export interface WalletSummary {
  nickname: string;
  publicKey: string;
  extendedPublicKey: string;
}

export interface VaultLogEntry {
  timestamp: number;
  operation: string;
  [field: string]: unknown;
}

/** A wallet's keys taken out of the vault; the screen that shows them drops them when it closes. */
export interface WalletExport {
  publicKey: string;
  extendedPublicKey: string;
  privateKey: string;
  extendedPrivateKey: string;
  chainCode: number[];
  depth: number;
  index: number;
  version: number;
  parentFingerprint: number[];
  seedphrase: string[] | null;
}

/** An explorer note record (version-1 API form). */
export interface NoteV1Object {
  version?: number | string;
  originPage?: number | string;
  firstName: string;
  lastName: string;
  noteData?: unknown;
  assets: number | string;
  isCoinbase?: boolean;
  spentOn?: unknown;
  [field: string]: unknown;
}

export interface Recipient {
  address: string;
  gift: number;
  bridgeEvmAddress?: string;
}

export interface TransactionResult {
  base64Tx: string;
  feePaid: number;
  txId: string;
  inputNotes?: string[];
}

export interface TxOptions {
  privateOutputs?: boolean;
  chainHeight?: number | null;
}

export type JamFormat = 'walletTransaction' | 'rawTransactionV1' | 'rawTransactionV0';

export interface JamLock {
  pkh?: { m: number; pubkeyHashes: string[] } | null;
  [field: string]: unknown;
}

export interface JamInspection {
  format: JamFormat;
  txId: string;
  outputs: { lockRoot: string; gift: number; lock?: JamLock | null }[];
  spends: { name: string; signedBy: string[]; isFullySigned: boolean; lock?: JamLock | null }[];
  [field: string]: unknown;
}

export interface JamSignResult {
  format: JamFormat;
  txId: string;
  base64Tx: string;
  spendsSigned: number;
}
