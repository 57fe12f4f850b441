import { describe, expect, it } from 'vitest';
import type { JamInspection } from '../../platform/vault/types';
import type { WalletRecord } from '../../state/wallet-store';
import {
  blobFromFileBytes,
  candidateWallets,
  decodeBase64Lenient,
  feeOf,
  fileNameFor,
  formatName,
  isFullySignedBlob,
  lockLabel,
  nockText,
  nicksText,
  sameTransaction,
  TEXT,
} from './review-model';

const pkh = (m: number, ...keys: string[]) => ({ pkh: { m, pubkeyHashes: keys } });

function wallet(id: string, address: string, extra: Partial<WalletRecord> = {}): WalletRecord {
  return { id, name: id, addresses: [address], currentAddressIndex: 0, balance: 0, createdAt: 0, lastUsed: 0, ...extra };
}

function inspection(extra: Partial<JamInspection> = {}): JamInspection {
  return {
    format: 'walletTransaction',
    txId: 'TXID',
    outputs: [{ lockRoot: 'ROOT1', gift: 1000, lock: pkh(1, 'PAYEE') }],
    spends: [
      { name: 'A/1', signedBy: [], isFullySigned: false, lock: pkh(1, 'ALICE') },
      { name: 'B/1', signedBy: ['BOB'], isFullySigned: true, lock: pkh(1, 'BOB') },
    ],
    ...extra,
  };
}

describe('lock labels', () => {
  it.each([
    [pkh(1, 'ABCDEFGHIJKLMNOP'), 'R', 'ABCD...MNOP'],
    [pkh(2, 'ABCDEFGHIJKLMNOP', 'QRSTUVWXYZ'), 'R', '2-of-2 (ABCD...MNOP)'],
    [undefined, 'ROOTROOTROOTROOT', 'ROOT...ROOT'],
    [{ pkh: null }, 'SHORT', 'SHORT'],
  ])('%j → %s', (lock, root, label) => {
    expect(lockLabel(lock as never, root)).toBe(label);
  });
});

describe('amounts', () => {
  it.each([
    [65_536, '1.00'],
    [32_768, '0.50000000'],
    [655_360_000, '10,000.00'],
  ])('%d nicks reads %s NOCK', (nicks, text) => expect(nockText(nicks)).toBe(text));

  it('nicks carry grouping and an n', () => expect(nicksText(32_768)).toBe('32,768n'));
});

describe('signatures, candidates and fee', () => {
  it('a blob is fully signed only when every key-locked spend is', () => {
    expect(isFullySignedBlob(inspection())).toBe(false);
    const all = inspection({ spends: inspection().spends.map((s) => ({ ...s, isFullySigned: true })) });
    expect(isFullySignedBlob(all)).toBe(true);
    expect(isFullySignedBlob(inspection({ spends: [] }))).toBe(false);
  });

  it('watch-only wallets are never candidates', () => {
    const ws = [wallet('alice', 'ALICE'), wallet('bob', 'BOB', { watchOnly: true }), wallet('carol', 'CAROL')];
    expect(candidateWallets(inspection(), ws).map((w) => w.id)).toEqual(['alice']);
  });

  it('uses feePaid, else inputs minus outputs when every input is known', () => {
    expect(feeOf(inspection({ feePaid: 77 }), {})).toBe(77);
    expect(feeOf(inspection(), { 'A/1': 900 })).toBeNull();
    expect(feeOf(inspection(), { 'A/1': 900, 'B/1': 200 })).toBe(100);
    expect(feeOf(inspection(), { 'A/1': 100, 'B/1': 100 })).toBeNull();
  });

  it('names files by id and signing state', () => {
    expect(fileNameFor(null)).toBe('transaction.psnt');
    expect(fileNameFor(inspection())).toBe('TXID.psnt');
    expect(fileNameFor(inspection({ spends: [{ name: 'x', signedBy: ['K'], isFullySigned: true, lock: pkh(1, 'K') }] }))).toBe('TXID.tx');
    expect(formatName('walletTransaction')).toBe('Nockchain wallet transaction file');
    expect(formatName('rawTransactionV1')).toBe('raw-transaction');
    expect(formatName(undefined)).toBe('Transaction file');
  });

  it('treats a copy with other signatures but the same spends and outputs as the same transaction', () => {
    const a = inspection({ feePaid: 5 });
    const b = inspection({ feePaid: 5, spends: a.spends.map((s) => ({ ...s, signedBy: ['X'], isFullySigned: true })) });
    expect(sameTransaction(a, b)).toBe(true);
    expect(sameTransaction(a, { ...b, outputs: [{ lockRoot: 'ROOT1', gift: 999 }] })).toBe(false);
  });
});

describe('base64 and files', () => {
  it.each([
    ['AQID', [1, 2, 3]],
    [' AQ\nID\n', [1, 2, 3]],
    ['A+8', [3, 0xef]],
    ['A 8', [3, 0xef]],
    ['-_8', [0xfb, 0xff]],
    ['AQ', [1]],
  ])('reads %j leniently', (text, bytes) => expect([...decodeBase64Lenient(text)]).toEqual(bytes));

  it('refuses a length that leaves one character over', () => {
    expect(() => decodeBase64Lenient('AQIDB')).toThrow(TEXT.badBase64Length);
  });

  it('keeps a base64 text file and encodes a binary one', () => {
    expect(blobFromFileBytes(new TextEncoder().encode('AQID\n'))).toBe('AQID');
    expect(blobFromFileBytes(new Uint8Array([0x01, 0xff, 0x00]))).toBe('Af8A');
  });
});
