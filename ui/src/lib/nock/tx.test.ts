import { describe, expect, it } from 'vitest';
import { digestFromB58, digestToB58, type Digest } from './hash';
import { cue, jam } from './jam';
import { cell, cord, isCell, tuple, type Noun } from './noun';
import {
  firstNameOf,
  listOutputs,
  noteNameText,
  readRawTransactionV1,
  readSpendBody,
  readSpendCondition,
  spendConditionHash,
  spendConditionToNoun,
  totalFee,
} from './tx';
import conditions from './testdata/conditions.json';
import deposit from './testdata/bridge-deposit.json';
import tampered from './testdata/bridge-tampered.json';
import plain from './testdata/plain-payment.json';
import { bytesFromBase64, hexFromBytes, nounFromJson, type JsonNoun } from './testdata/fixtures';

const BRIDGE_ROOT = 'AcsPkuhXQoGeEsF91yynpm1kcW17PQ2Z1MEozgx7YnDPkZwrtzLuuqd';
const BRIDGE_SIGNERS = [
  'AD6Mw1QUnPUrnVpyj2gW2jT6Jd6WsuZQmPn79XpZoFEocuvV12iDkvh',
  '6KrZT5hHLY1fva9AUDeGtZu5Jznm4RDLYfjcGjuU49nWoNym5ZeX5X5',
  'CDLzgKWAKFXYABkuQaMwbttDSTDMh3Wy2Eoq2XiArsyxn7vScNHupBb',
  '7E47xYNVEyt7jGmLsiChUHnyw88AfBvzJfXfEQkPmMo2ZWsdcPudwmV',
  '3xSyK6RQUaYzE8YDUamkpKRHALxaYo8E7eppawwE4sP35c3PASc6koq',
];

function lockDataCondition(lockB64: string): Noun {
  const lockData = cue(bytesFromBase64(lockB64));
  if (!isCell(lockData) || lockData.head !== 0n) throw new Error('not lock data version 0');
  return lockData.tail;
}

describe('lock roots', () => {
  it.each(conditions.locks.map((l) => [l.name, l] as const))('match the core for the %s lock', (_, l) => {
    const received = lockDataCondition(l.lockB64);
    const condition = readSpendCondition(received);
    const root = spendConditionHash(condition);
    expect(digestToB58(root)).toBe(l.lockRoot);
    expect(digestToB58(firstNameOf(root))).toBe(l.firstName);
    // Rebuilt from scratch, the condition's sets take the core's canonical shape.
    expect(hexFromBytes(jam(spendConditionToNoun(condition)))).toBe(hexFromBytes(jam(received)));
  });

  it.each(conditions.handMade.map((c) => [c.name, c] as const))('match the core for the %s condition', (_, c) => {
    const condition = readSpendCondition(nounFromJson(c.condition as JsonNoun));
    expect(digestToB58(spendConditionHash(condition))).toBe(c.lockRoot);
  });

  it('gives the canonical bridge root for m = 3 of the five signers, in any insertion order', () => {
    const hashes = BRIDGE_SIGNERS.map(digestFromB58);
    const forward = [{ tag: 'pkh' as const, m: 3n, hashes }];
    const backward = [{ tag: 'pkh' as const, m: 3n, hashes: [...hashes].reverse() }];
    expect(digestToB58(spendConditionHash(forward))).toBe(BRIDGE_ROOT);
    expect(digestToB58(spendConditionHash(backward))).toBe(BRIDGE_ROOT);
    expect(hexFromBytes(jam(spendConditionToNoun(backward)))).toBe(hexFromBytes(jam(spendConditionToNoun(forward))));
    expect(digestToB58(spendConditionHash([{ tag: 'pkh', m: 2n, hashes }]))).not.toBe(BRIDGE_ROOT);
    expect(digestToB58(spendConditionHash([{ tag: 'pkh', m: 3n, hashes: hashes.slice(1) }]))).not.toBe(BRIDGE_ROOT);
  });

  it('refuses unknown primitive tags and conditions that are not lists', () => {
    expect(() => readSpendCondition(tuple(cell(cord('xyz'), 0n), 0n))).toThrow('Invalid enum variant');
    expect(() => readSpendCondition(cell(cell(cord('brn'), 0n), 5n))).toThrow('spend-condition must be a list');
  });
});

describe('raw version-1 transactions', () => {
  const fixtures = [
    ['bridge deposit', deposit],
    ['tampered deposit', tampered],
    ['plain payment', plain],
  ] as const;

  it.each(fixtures)('%s: outputs, fee and spends equal the core’s', (_, fx) => {
    const tx = readRawTransactionV1(cue(bytesFromBase64(fx.rawBase64)));
    const outputs = listOutputs(tx);
    expect(outputs.map((o) => ({ lockRoot: digestToB58(o.lockRoot), gift: Number(o.assets) }))).toEqual(
      fx.core.inspectTxJam.outputs.map((o) => ({ lockRoot: o.lockRoot, gift: o.gift })),
    );
    expect(Number(totalFee(tx))).toBe(fx.core.inspectTxJam.feePaid);
    expect(tx.spends.map((s) => [noteNameText(s.name), Number(s.body.fee)])).toEqual(
      fx.core.rawTxInfo.spends.map((s) => [s.name, s.fee]),
    );
    expect(digestToB58(tx.id)).toBe(fx.core.rawTxInfo.id);
    for (const o of outputs) expect(o.firstName).toEqual(firstNameOf(o.lockRoot));
  });

  it('reads the change output’s lock data back to its lock root', () => {
    const tx = readRawTransactionV1(cue(bytesFromBase64(deposit.rawBase64)));
    const change = listOutputs(tx).find((o) => o.noteData.has('lock'))!;
    const lockData = change.noteData.get('lock')!;
    if (!isCell(lockData)) throw new Error('lock data must be a cell');
    expect(spendConditionHash(readSpendCondition(lockData.tail))).toEqual(change.lockRoot);
  });

  it('sees the deposit split over two seeds carrying the same destination', () => {
    const tx = readRawTransactionV1(cue(bytesFromBase64(deposit.rawBase64)));
    const bridge = listOutputs(tx).find((o) => digestToB58(o.lockRoot) === BRIDGE_ROOT)!;
    expect(bridge.seedCount).toBe(2);
    expect(bridge.conflictingKeys.size).toBe(0);
    expect([...bridge.noteData.keys()]).toEqual(['bridge']);
  });

  it('refuses other versions and unknown spend shapes', () => {
    const raw = cue(bytesFromBase64(deposit.rawBase64));
    if (!isCell(raw)) throw new Error('raw transaction must be a cell');
    expect(() => readRawTransactionV1(cell(2n, raw.tail))).toThrow('not a version-1 raw transaction');
    expect(() => readSpendBody(tuple(tuple(cell(1n, 2n), 0n, 0n), 0n, 0n))).toThrow('SpendBody enum decode: unsupported format');
  });

  it('refuses a full-form lock proof with another version instead of reading it as a stub', () => {
    const zero: Digest = [0n, 0n, 0n, 0n, 0n];
    const condition = spendConditionToNoun([{ tag: 'brn' }]);
    const proof = (version: bigint) => tuple(version, condition, 1n, tuple(...zero), 0n);
    const witness = (version: bigint) => tuple(proof(version), 0n, 0n, 0n);
    expect(readSpendBody(tuple(witness(cord('full')), 0n, 5n)).kind).toBe('v1');
    expect(() => readSpendBody(tuple(witness(cord('fool')), 0n, 5n))).toThrow('SpendBody enum decode: unsupported format');
  });
});
