// Connects the bridge checks to the wallet store: a payment list that is a
// deposit gets its quote, and every signed deposit is checked by the core
// and independently here before it is submitted (and before every resubmit).

import { bridgeQuoteToRecord, findBridgeDeposit, verifyBridgeTransaction, type BridgeCoreCalls } from '../../lib/bridge';
import * as core from '../../platform/core';
import { setSendExtensions } from '../../state/wallet-store';

export const bridgeCoreCalls: BridgeCoreCalls = {
  verifyBridgeIntent: core.verifyBridgeIntent,
  toRawTxJam: core.toRawTxJam,
};

let installed = false;

export function installBridgeChecks(): void {
  if (installed) return;
  installed = true;
  setSendExtensions({
    findBridgeDeposit(payments) {
      const quote = findBridgeDeposit(payments);
      return quote ? bridgeQuoteToRecord(quote) : null;
    },
    verifyBridgeTransaction(signedTx, fromAddress, payments, fee) {
      return verifyBridgeTransaction(signedTx, fromAddress, payments, fee, bridgeCoreCalls);
    },
  });
}

/** For tests: install again after the store's extensions were reset. */
export function reinstallBridgeChecks(): void {
  installed = false;
  installBridgeChecks();
}
