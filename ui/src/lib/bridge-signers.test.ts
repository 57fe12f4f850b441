// The check refuses to run when its own rebuild of the bridge lock does not
// give the canonical root (a wrong signer list or a broken hash).
import { expect, it, vi } from 'vitest';
import { BRIDGE_ERRORS, checkBridgeOutputs, quoteBridgeDeposit } from './bridge';
import deposit from './nock/testdata/bridge-deposit.json';

vi.mock('./nock/tx', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./nock/tx')>()),
  spendConditionHash: () => [1n, 2n, 3n, 4n, 5n],
}));

it('refuses every deposit when the rebuilt bridge lock has another root', () => {
  const quote = quoteBridgeDeposit(deposit.recipients[0].bridgeEvmAddress!, BigInt(deposit.recipients[0].gift));
  expect(() => checkBridgeOutputs(deposit.rawBase64, quote)).toThrow(BRIDGE_ERRORS.signerConfiguration);
});
