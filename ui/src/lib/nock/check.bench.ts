// How long the independent bridge check takes on a core-built deposit, beside
// the cue of the same blob as the baseline. Run: npx vitest bench src/lib/nock
import { bench, describe } from 'vitest';
import { checkBridgeOutputs, quoteBridgeDeposit } from '../bridge';
import { cue } from './jam';
import deposit from './testdata/bridge-deposit.json';
import { bytesFromBase64 } from './testdata/fixtures';

const quote = quoteBridgeDeposit(deposit.recipients[0].bridgeEvmAddress!, BigInt(deposit.recipients[0].gift));

describe('bridge deposit check', () => {
  bench('cue of the raw blob (baseline)', () => {
    cue(bytesFromBase64(deposit.rawBase64));
  });
  bench('checkBridgeOutputs', () => {
    checkBridgeOutputs(deposit.rawBase64, quote);
  });
});
