import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from './bridge';
import * as core from './core';
import * as device from './device';
import { openUrl } from './opener';
import { qrSvg } from './qr';

let calls: { command: string; args: Record<string, unknown> }[];
let value: unknown;

beforeEach(() => {
  calls = [];
  value = null;
  setTransport(async (command, args) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    return { ok: true, value };
  });
});
afterEach(() => setTransport(undefined));

const notes = [{ firstName: 'f', lastName: 'l', assets: 9 }];
const recipients = [{ address: 'R', gift: 5 }];

describe('shell commands carry the names the core reads', () => {
  it.each([
    ['composeUnsignedTx', () => core.composeUnsignedTx('S', notes, recipients, 12), 'core_call',
      { op: 'composeUnsignedTx', args: { signerAddress: 'S', notes, recipients, chainHeight: 12 } }],
    ['composeUnsignedTx without height', () => core.composeUnsignedTx('S', notes, recipients), 'core_call',
      { op: 'composeUnsignedTx', args: { signerAddress: 'S', notes, recipients, chainHeight: null } }],
    ['maxSendAmount', () => core.maxSendAmount('S', notes, 'R', true, 3), 'core_call',
      { op: 'maxSendAmount', args: { senderAddress: 'S', notes, recipientAddress: 'R', privateOutputs: true, chainHeight: 3 } }],
    ['verifyBridgeIntent', () => core.verifyBridgeIntent('B', 'S', recipients, 7), 'core_call',
      { op: 'verifyBridgeIntent', args: { base64Tx: 'B', signerAddress: 'S', recipients, expectedFee: 7 } }],
    ['cheetahPkhB58', () => core.cheetahPkhB58(['1'], ['2']), 'core_call', { op: 'cheetahPkhB58', args: { x: ['1'], y: ['2'] } }],
    ['verifySignedDraft', () => core.verifySignedDraft('D', 'S'), 'core_call',
      { op: 'verifySignedDraft', args: { draftBase64: 'D', signedBase64: 'S' } }],
    ['toRawTxJam', () => core.toRawTxJam('B'), 'core_call', { op: 'toRawTxJam', args: { base64Jam: 'B' } }],
    ['toWalletTxJam', () => core.toWalletTxJam('B'), 'core_call', { op: 'toWalletTxJam', args: { base64Jam: 'B' } }],
    ['toSendTransactionRequest', () => core.toSendTransactionRequest('B'), 'core_call',
      { op: 'toSendTransactionRequest', args: { base64Jam: 'B' } }],
    ['parseSendTransactionResponse', () => core.parseSendTransactionResponse('AA=='), 'core_call',
      { op: 'parseSendTransactionResponse', args: { base64: 'AA==' } }],
    ['listDevices', () => device.listDevices(), 'device_list', {}],
    ['readDeviceWallets', () => device.readDeviceWallets('hid:1'), 'device_wallets', { device: 'hid:1' }],
    ['showDeviceAddress', () => device.showDeviceAddress(2, [1, 2]), 'device_show_address', { slot: 2, path: [1, 2] }],
    ['signWithDevice', () => device.signWithDevice('A', 'DRAFT'), 'device_sign', { address: 'A', draft: 'DRAFT' }],
    ['qrSvg', () => qrSvg('nock:abc'), 'qr_svg', { text: 'nock:abc' }],
    ['openUrl', () => openUrl('https://e.test/tx/1'), 'open_url', { url: 'https://e.test/tx/1' }],
  ])('%s', async (_name, call, command, args) => {
    await call();
    expect(calls).toEqual([{ command, args }]);
  });

  it('listDevices gives an empty list for an empty answer', async () => {
    value = { devices: [{ id: 'sim:0', product: 'Pellacor', transport: 'sim' }] };
    expect(await device.listDevices()).toHaveLength(1);
    value = {};
    expect(await device.listDevices()).toEqual([]);
  });
});
