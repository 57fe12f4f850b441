// Stateless wallet-core operations, called without the vault through the
// shell's "core_call". Errors are the core's texts, unchanged.

import { invoke } from './bridge';
import type { JamInspection, NoteV1Object, Recipient, TransactionResult } from './vault/types';

function call<T>(op: string, args: Record<string, unknown>): Promise<T> {
  return invoke<T>('core_call', { op, args });
}

/** An unsigned draft for a signer that holds its own key (hardware signer). */
export function composeUnsignedTx(
  signerAddress: string,
  notes: NoteV1Object[],
  recipients: Recipient[],
  chainHeight?: number | null,
): Promise<TransactionResult> {
  return call('composeUnsignedTx', { signerAddress, notes, recipients, chainHeight: chainHeight ?? null });
}

/** The largest amount, in nicks, one payment to `recipientAddress` can carry. */
export function maxSendAmount(
  senderAddress: string,
  notes: NoteV1Object[],
  recipientAddress: string,
  privateOutputs = false,
  chainHeight?: number | null,
): Promise<number> {
  return call('maxSendAmount', {
    senderAddress,
    notes,
    recipientAddress,
    privateOutputs,
    chainHeight: chainHeight ?? null,
  });
}

/** Resolves when the signed transaction is exactly the reviewed bridge deposit; raises otherwise. */
export async function verifyBridgeIntent(
  base64Tx: string,
  signerAddress: string,
  recipients: Recipient[],
  expectedFee: number,
): Promise<void> {
  await call('verifyBridgeIntent', { base64Tx, signerAddress, recipients, expectedFee });
}

/** Address (base58 public-key hash) of a public key given as six x and six y limbs in decimal text. */
export function cheetahPkhB58(x: string[], y: string[]): Promise<string> {
  return call('cheetahPkhB58', { x, y });
}

/** Resolves when `signedBase64` is the approved draft, fully signed; raises otherwise. */
export async function verifySignedDraft(draftBase64: string, signedBase64: string): Promise<void> {
  await call('verifySignedDraft', { draftBase64, signedBase64 });
}

export function inspectTxJam(base64Jam: string): Promise<JamInspection> {
  return call('inspectTxJam', { base64Jam });
}

export function toRawTxJam(base64Jam: string): Promise<string> {
  return call('toRawTxJam', { base64Jam });
}

export function toWalletTxJam(base64Jam: string): Promise<string> {
  return call('toWalletTxJam', { base64Jam });
}

export interface SendTransactionRequest {
  /** base64 of the protobuf bytes of the network's WalletSendTransactionRequest */
  request: string;
  /** id of the raw transaction inside it */
  txId: string;
}

/** The network's send-transaction request for a signed blob (wallet or raw form). */
export function toSendTransactionRequest(base64Jam: string): Promise<SendTransactionRequest> {
  return call('toSendTransactionRequest', { base64Jam });
}

export type SendTransactionOutcome = { accepted: true } | { accepted: false; code: number; message: string };

/** Reads the network's WalletSendTransactionResponse (base64 protobuf bytes). */
export function parseSendTransactionResponse(base64: string): Promise<SendTransactionOutcome> {
  return call('parseSendTransactionResponse', { base64 });
}
