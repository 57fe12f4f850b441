// The vault requests wrapped so that they never raise: each answers
// {success: true, data} or {success: false, error: the error's text}.

import { errorText } from '../bridge';
import * as requests from './requests';

export type Result<T> = { success: true; data: T } | { success: false; error: string };

function wrap<A extends unknown[], T>(fn: (...args: A) => Promise<T>): (...args: A) => Promise<Result<T>> {
  return async (...args: A) => {
    try {
      return { success: true, data: await fn(...args) };
    } catch (e) {
      return { success: false, error: errorText(e) };
    }
  };
}

export const vaultStatus = wrap(requests.vaultStatus);
export const newVault = wrap(requests.newVault);
export const unlockVault = wrap(requests.unlockVault);
export const lockVault = wrap(requests.lockVault);
export const wipeVault = wrap(requests.wipeVault);
export const checkPassword = wrap(requests.checkPassword);
export const showLogs = wrap(requests.showLogs);
export const generateKey = wrap(requests.generateKey);
export const importWallet = wrap(requests.importWallet);
export const renameWallet = wrap(requests.renameWallet);
export const deleteWallet = wrap(requests.deleteWallet);
export const getPubkey = wrap(requests.getPubkey);
export const getWallets = wrap(requests.getWallets);
export const createAndSignTx = wrap(requests.createAndSignTx);
export const createAndSignTxWithOptions = wrap(requests.createAndSignTxWithOptions);
export const inspectTxJam = wrap(requests.inspectTxJam);
export const signTxJam = wrap(requests.signTxJam);
export const signTxJamSelected = wrap(requests.signTxJamSelected);
export const toRawTxJam = wrap(requests.toRawTxJam);
export const toWalletTxJam = wrap(requests.toWalletTxJam);
export const exportWallet = wrap(requests.exportWallet);
export const getMinNetworkFee = wrap(requests.getMinNetworkFee);
