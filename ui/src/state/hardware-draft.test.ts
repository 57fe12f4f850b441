import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  tip: vi.fn(async () => 4242),
  compose: vi.fn(),
  sign: vi.fn(),
}));
vi.mock('../network/rpc', () => ({ getRPCClientV1: () => ({ getTipHeight: fake.tip }) }));
vi.mock('../platform/core', () => ({ composeUnsignedTx: fake.compose }));
vi.mock('../platform/device', () => ({ signWithDevice: fake.sign }));

import { composeHardwareDraft, signWithHardwareWallet } from './wallet-service';

const note = { version: 1, originPage: 1, firstName: 'f', lastName: 'l', noteData: {}, assets: 100 };
const draft = { base64Tx: 'RFJBRlQ=', feePaid: 7, txId: 'draft-id', inputNotes: ['f/l'] };

beforeEach(() => vi.clearAllMocks());

describe('device-backed drafts', () => {
  it('composes at the chain tip with payments as gifts', async () => {
    fake.compose.mockResolvedValue(draft);
    const got = await composeHardwareDraft('Me', [note], [
      { address: 'To', amount: 5 },
      { address: 'Bridge', amount: 9, bridgeEvmAddress: '0xabc' },
    ]);
    expect(got).toBe(draft);
    expect(fake.compose).toHaveBeenCalledWith('Me', [note], [
      { address: 'To', gift: 5 },
      { address: 'Bridge', gift: 9, bridgeEvmAddress: '0xabc' },
    ], 4242);
  });

  it('passes the core’s error through unchanged', async () => {
    fake.compose.mockRejectedValue(new Error('Insufficient funds'));
    await expect(composeHardwareDraft('Me', [note], [{ address: 'To', amount: 5 }])).rejects.toThrow('Insufficient funds');
  });

  it('signs the composed draft on the device and keeps the draft’s fee and inputs', async () => {
    fake.compose.mockResolvedValue(draft);
    fake.sign.mockResolvedValue({ signedTx: 'U0lHTkVE', txId: 'signed-id' });
    expect(await signWithHardwareWallet('Me', [note], [{ address: 'To', amount: 5 }])).toEqual({
      signedTx: 'U0lHTkVE',
      txId: 'signed-id',
      feePaid: 7,
      inputNotes: ['f/l'],
    });
    expect(fake.sign).toHaveBeenCalledWith('Me', draft);
  });
});
