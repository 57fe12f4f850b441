// State and actions of the transaction review: inspection, the input check
// (only the newest check writes its results), signing, sending and saving.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getRPCClientV1 } from '../../network/rpc';
import { submitSignedTransaction } from '../../network/submit';
import { errorText } from '../../platform/bridge';
import { verifySignedDraft } from '../../platform/core';
import { signWithDevice } from '../../platform/device';
import { saveBytesAsFile } from '../../platform/files';
import * as vault from '../../platform/vault/results';
import type { JamInspection } from '../../platform/vault/types';
import {
  getVaultNickname,
  getVaultStatus,
  lockVaultSession,
  unlockVaultWithPassword,
  verifyPassword,
  type VaultStatus,
} from '../../state/wallet-service';
import { isDeviceBacked, useWalletStore, type WalletRecord } from '../../state/wallet-store';
import {
  candidateWallets,
  decodeBase64Lenient,
  fileNameFor,
  hasMissingSignatures,
  isSignableBy,
  keyHashes,
  missingText,
  referencedWallets,
  sameTransaction,
  sumGifts,
  TEXT,
  walletAddress,
  type InputStatus,
} from './review-model';

export type AmountUnit = 'nocks' | 'nicks';

export interface Submission {
  txId: string;
  returnedId: string;
}

function presentSignable(inspection: JamInspection | null, status: Record<string, InputStatus>, address: string | null): Set<string> {
  const out = new Set<string>();
  if (!inspection || !address) return out;
  for (const s of inspection.spends) if (status[s.name] === 'present' && isSignableBy(s, address)) out.add(s.name);
  return out;
}

async function inspectBlob(blob: string): Promise<JamInspection> {
  const r = await vault.inspectTxJam(blob);
  if (!r.success) throw new Error(r.error || TEXT.inspectFailed);
  if (!r.data) throw new Error(TEXT.inspectFailed);
  return {
    ...r.data,
    spends: Array.isArray(r.data.spends) ? r.data.spends : [],
    outputs: Array.isArray(r.data.outputs) ? r.data.outputs : [],
  };
}

export function useJamReview(initialJam: string) {
  const wallets = useWalletStore((s) => s.wallets);
  const activeWallet = useWalletStore((s) => s.activeWallet);

  const [receivedBlob, setReceivedBlob] = useState(initialJam);
  const [currentBlob, setCurrentBlob] = useState(initialJam);
  const [receivedInspection, setReceivedInspection] = useState<JamInspection | null>(null);
  const [inspection, setInspection] = useState<JamInspection | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [inputStatus, setInputStatus] = useState<Record<string, InputStatus>>({});
  const [inputValues, setInputValues] = useState<Record<string, number>>({});
  const [checking, setChecking] = useState(false);
  const [checkDone, setCheckDone] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [walletId, setWalletId] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [lastSign, setLastSign] = useState<{ spendsSigned: number; base64Tx: string } | null>(null);
  const [submission, setSubmission] = useState<Submission | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [vaultStatus, setVaultStatus] = useState<VaultStatus | null>(null);
  const [signing, setSigning] = useState(false);
  const [sending, setSending] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [unit, setUnit] = useState<AmountUnit>('nocks');

  const generation = useRef(0);
  const live = useRef(true);
  // Set once the user ticks or unticks a spend; see the selection effect below.
  const userChose = useRef(false);

  const candidates = useMemo(() => candidateWallets(inspection, wallets), [inspection, wallets]);
  const referenced = useMemo(() => referencedWallets(inspection, wallets), [inspection, wallets]);
  const wallet: WalletRecord | null = candidates.find((w) => w.id === walletId) ?? null;
  const address = wallet ? walletAddress(wallet) : null;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      generation.current += 1;
    };
  }, []);

  const refreshVaultStatus = useCallback(async () => {
    try {
      const s = await getVaultStatus();
      if (live.current) setVaultStatus(s);
      return s;
    } catch {
      return null;
    }
  }, []);

  /** Checks that every spend's note is still on chain; gives the statuses (raises the check's error). */
  const checkInputs = useCallback(async (insp: JamInspection): Promise<Record<string, InputStatus>> => {
    const gen = ++generation.current;
    const unknown: Record<string, InputStatus> = Object.fromEntries(insp.spends.map((s) => [s.name, 'unknown' as InputStatus]));
    setInputStatus(unknown);
    setCheckError(null);
    setCheckDone(false);
    if (insp.spends.length === 0) {
      setCheckError(TEXT.noSpends);
      throw new Error(TEXT.noSpends);
    }
    const keys = [...new Set(insp.spends.flatMap((s) => keyHashes(s.lock)))];
    if (keys.length === 0) {
      setCheckError(TEXT.noKeyHashes);
      throw new Error(TEXT.noKeyHashes);
    }
    setChecking(true);
    try {
      const rpc = getRPCClientV1();
      const lists = await Promise.all(keys.map((k) => rpc.getNotesByAddress(k)));
      const byKey = new Map(keys.map((k, i) => [k, lists[i] ?? []]));
      const status: Record<string, InputStatus> = {};
      const values: Record<string, number> = {};
      for (const s of insp.spends) {
        const hashes = keyHashes(s.lock);
        if (hashes.length === 0) {
          status[s.name] = 'unknown';
          continue;
        }
        status[s.name] = 'missing';
        for (const h of hashes) {
          const note = (byKey.get(h) ?? []).find((n) => `${n.firstName}/${n.lastName}` === s.name);
          if (note) {
            status[s.name] = 'present';
            values[s.name] = Number(note.assets);
            break;
          }
        }
      }
      if (gen === generation.current && live.current) {
        setInputStatus(status);
        setInputValues(values);
        setChecking(false);
        setCheckDone(true);
      }
      return status;
    } catch (e) {
      const message = errorText(e);
      if (gen === generation.current && live.current) {
        setCheckError(message);
        setChecking(false);
      }
      throw e instanceof Error ? e : new Error(message);
    }
  }, []);

  const inspect = useCallback(
    async (blob: string, first = false): Promise<JamInspection | null> => {
      setError(null);
      setSubmission(null);
      setInspection(null);
      setSelected(new Set());
      userChose.current = false;
      if (blob.trim() === '') {
        setError(TEXT.missingPayload);
        return null;
      }
      setInspecting(true);
      let insp: JamInspection;
      try {
        insp = await inspectBlob(blob);
      } catch (e) {
        if (live.current) {
          setError(errorText(e) || TEXT.inspectFailed);
          setInspecting(false);
        }
        return null;
      }
      if (!live.current) return null;
      setInspecting(false);
      setInspection(insp);
      if (first) setReceivedInspection(insp);
      const total = sumGifts(insp.outputs);
      if (total < 65_536) setUnit('nicks');
      const store = useWalletStore.getState();
      for (const w of referencedWallets(insp, store.wallets)) void store.fetchBalance(w.id).catch(() => undefined);
      void checkInputs(insp).catch(() => undefined);
      return insp;
    },
    [checkInputs],
  );

  /** Opens a blob (route data, a file or pasted text) from the start. */
  const open = useCallback(
    (blob: string) => {
      setError(null);
      setNotice(null);
      setReceivedBlob(blob);
      setCurrentBlob(blob);
      setReceivedInspection(null);
      setLastSign(null);
      setPassword('');
      setInputStatus({});
      setInputValues({});
      setCheckDone(false);
      setCheckError(null);
      setUnit('nocks');
      if (blob.trim() !== '') void inspect(blob, true);
    },
    [inspect],
  );

  useEffect(() => {
    void refreshVaultStatus();
    if (initialJam.trim() !== '') void inspect(initialJam, true);
    // Opened once per screen; later blobs come through open().
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The signing wallet: kept while it is a candidate, else the active one, else the first.
  useEffect(() => {
    // While a signed copy is re-inspected there are no candidates for a moment; keep the choice.
    if (!inspection) return;
    if (candidates.some((w) => w.id === walletId)) return;
    const next = candidates.find((w) => w.id === activeWallet?.id) ?? candidates[0] ?? null;
    setWalletId(next ? next.id : null);
  }, [inspection, candidates, walletId, activeWallet?.id]);

  // Until the user ticks or unticks a spend, the selection is every present
  // spend the signing address can sign: it follows the input check and a
  // change of address, whichever comes last. A new address starts afresh.
  const lastAddress = useRef<string | null>(null);
  useEffect(() => {
    if (address !== lastAddress.current) {
      lastAddress.current = address;
      userChose.current = false;
    }
    if (!userChose.current) setSelected(presentSignable(inspection, inputStatus, address));
  }, [address, inspection, inputStatus]);

  const toggleSpend = useCallback((name: string) => {
    userChose.current = true;
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  }, []);

  const missingSignatures = hasMissingSignatures(inspection);
  const spends = inspection?.spends ?? [];
  const allPresent = spends.length > 0 && spends.every((s) => inputStatus[s.name] === 'present');
  const selectedMissing = [...selected].some((n) => inputStatus[n] !== 'present');
  const vaultLocked = !!vaultStatus?.exists && !vaultStatus.unlocked;

  const signDisabled =
    !inspection ||
    signing ||
    checking ||
    !wallet ||
    wallet.watchOnly === true ||
    !!checkError ||
    (spends.length > 0 && selected.size === 0) ||
    selectedMissing ||
    (vaultLocked && password === '');

  const sendDisabled = !inspection || sending || checking || missingSignatures || !!checkError || !allPresent || password === '';

  /** The device signs the whole blob; the result must be the same transaction. */
  const signOnDevice = async (w: WalletRecord, blob: string, before: JamInspection) => {
    const signed = await signWithDevice(walletAddress(w), blob);
    const after = await inspectBlob(signed.signedTx);
    if (!hasMissingSignatures(after)) await verifySignedDraft(blob, signed.signedTx);
    else if (!sameTransaction(before, after)) throw new Error('signed transaction differs from the approved draft');
    const count = after.spends.filter((s) => isSignableBy(s, walletAddress(w))).length;
    return { base64Tx: signed.signedTx, spendsSigned: count };
  };

  const sign = useCallback(async () => {
    setError(null);
    setNotice(null);
    if (!wallet) return setError(TEXT.selectWallet);
    if (wallet.watchOnly) return setError(TEXT.watchOnly);
    if (checking) return setError(TEXT.validating);
    if (checkError) return setError(checkError);
    if (!inspection) return;
    if (inspection.spends.length > 0 && selected.size === 0) return setError(TEXT.selectSpend);
    if ([...selected].some((n) => inputStatus[n] !== 'present')) return setError(TEXT.selectedMissing);
    setSigning(true);
    let unlockedHere = false;
    try {
      if (isDeviceBacked(wallet)) {
        const r = await signOnDevice(wallet, currentBlob, inspection);
        setLastSign(r);
        setCurrentBlob(r.base64Tx);
        await inspect(r.base64Tx);
        return;
      }
      const status = await refreshVaultStatus();
      if (status?.exists && !status.unlocked) {
        if (password === '') return setError(TEXT.passwordToSign);
        const u = await unlockVaultWithPassword(password);
        if (!u.success) return setError(u.error || TEXT.unlockFailed);
        unlockedHere = true;
      }
      const nickname = getVaultNickname(wallet);
      const names = [...selected];
      const r = names.length > 0 ? await vault.signTxJamSelected(nickname, currentBlob, names) : await vault.signTxJam(nickname, currentBlob);
      if (!r.success || !r.data) return setError((!r.success && r.error) || TEXT.signFailed);
      setLastSign({ spendsSigned: r.data.spendsSigned, base64Tx: r.data.base64Tx });
      setCurrentBlob(r.data.base64Tx);
      await inspect(r.data.base64Tx);
    } catch (e) {
      setError(errorText(e) || TEXT.signFailed);
    } finally {
      if (unlockedHere) {
        await lockVaultSession();
        await refreshVaultStatus();
      }
      if (live.current) setSigning(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wallet, checking, checkError, inspection, selected, inputStatus, password, currentBlob, inspect, refreshVaultStatus]);

  const send = useCallback(async () => {
    setError(null);
    setNotice(null);
    if (!inspection || hasMissingSignatures(inspection)) return setError(TEXT.missingSignatures);
    if (checking) return setError(TEXT.validating);
    setSending(true);
    let unlockedHere = false;
    try {
      let status: Record<string, InputStatus>;
      try {
        status = await checkInputs(inspection);
      } catch (e) {
        return setError(errorText(e));
      }
      const missing = inspection.spends.filter((s) => status[s.name] !== 'present').length;
      if (missing > 0) return setError(missingText(missing));
      if (password === '') return setError(TEXT.passwordToSend);
      const vs = await getVaultStatus();
      setVaultStatus(vs);
      if (vs.exists && !vs.unlocked) {
        const u = await unlockVaultWithPassword(password);
        if (!u.success) return setError(u.error || TEXT.incorrectPassword);
        unlockedHere = true;
      } else if (!(await verifyPassword(password))) {
        return setError(TEXT.incorrectPassword);
      }
      const raw = await vault.toRawTxJam(currentBlob);
      if (!raw.success || !raw.data) return setError((!raw.success && raw.error) || TEXT.rawFailed);
      const returnedId = await submitSignedTransaction(raw.data);
      setSubmission({ txId: inspection.txId, returnedId });
      setPassword('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      if (unlockedHere) {
        await lockVaultSession();
        await refreshVaultStatus();
      }
      if (live.current) setSending(false);
    }
  }, [inspection, checking, checkInputs, password, currentBlob, refreshVaultStatus]);

  const save = useCallback(async (which: 'current' | 'original') => {
    setError(null);
    setNotice(null);
    const blob = which === 'current' ? currentBlob : receivedBlob;
    const insp = which === 'current' ? inspection : receivedInspection;
    if (blob.trim() === '') return setError(TEXT.missingPayload);
    const r = await vault.toWalletTxJam(blob);
    if (!r.success || !r.data) return setError((!r.success && r.error) || TEXT.walletFileFailed);
    try {
      const name = fileNameFor(insp);
      const outcome = await saveBytesAsFile(name, decodeBase64Lenient(r.data));
      if (outcome.saved) setNotice(outcome.path ? `Saved ${outcome.path}` : `Saved ${name}`);
    } catch (e) {
      setError(errorText(e));
    }
  }, [currentBlob, receivedBlob, inspection, receivedInspection]);

  const recheck = useCallback(() => {
    if (inspection) void checkInputs(inspection).catch(() => undefined);
  }, [inspection, checkInputs]);

  const refreshBalances = useCallback(async () => {
    setRefreshing(true);
    const store = useWalletStore.getState();
    await Promise.all(referenced.map((w) => store.fetchBalance(w.id, true).catch(() => undefined)));
    if (live.current) setRefreshing(false);
  }, [referenced]);

  return {
    receivedBlob,
    currentBlob,
    inspection,
    receivedInspection,
    inspecting,
    inputStatus,
    inputValues,
    checking,
    checkDone,
    checkError,
    selected,
    toggleSpend,
    candidates,
    referenced,
    wallet,
    address,
    setWalletId,
    password,
    setPassword,
    lastSign,
    submission,
    error,
    notice,
    vaultStatus,
    signing,
    sending,
    refreshing,
    unit,
    setUnit,
    missingSignatures,
    allPresent,
    signDisabled,
    sendDisabled,
    open,
    sign,
    send,
    save,
    recheck,
    refreshBalances,
  };
}

export type JamReview = ReturnType<typeof useJamReview>;
