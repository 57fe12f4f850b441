// The send screen's state and work: rows, bridge inputs, the fee preview with
// its delay and generation counter, the prepared transaction and its key,
// "Send All", the decoded review before the password, and the send itself.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { parseNockAmount } from '../../lib/amount';
import { BRIDGE_LOCK_ROOT, quoteBridgeDeposit, verifyBridgeTransaction, type BridgeQuote } from '../../lib/bridge';
import { parseBaseAddress } from '../../lib/base-address';
import { getRPCClientV1 } from '../../network/rpc';
import { noteKey } from '../../network/tx-status';
import * as core from '../../platform/core';
import { inspectTxJam } from '../../platform/vault/requests';
import { useRouter } from '../../state/router';
import { createSignedTransaction, getVaultNickname, verifyPassword } from '../../state/wallet-service';
import { isDeviceBacked, useWalletStore, type Payment, type SignedTransaction } from '../../state/wallet-store';
import { bridgeCoreCalls } from '../bridge/install';
import {
  MAX_RECIPIENTS,
  PREVIEW_DELAY_MS,
  PREVIEW_LIFETIME_MS,
  SEND_TEXTS,
  availableNicksOf,
  availableNotesOf,
  emptyRow,
  exactNockText,
  isPayableAddress,
  isValidRow,
  normaliseAmountInput,
  previewKey,
  reservedKeysOf,
  reviewDecoded,
  type DecodedTransaction,
  type KeyRecipient,
  type RecipientRow,
  type Review,
} from './send-logic';

export type SendMode = 'send' | 'bridge';

/** How long a chain tip read may serve later previews. */
const TIP_REUSE_MS = 10_000;

const errorText = (e: unknown, fallback: string) =>
  e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : fallback;

export interface SendRouteData {
  recipients?: RecipientRow[];
  scrollPosition?: number;
  fromAddressBook?: boolean;
  address?: string;
  recipientIndex?: number;
}

function rowsFromRoute(data: SendRouteData | null): RecipientRow[] {
  const rows = Array.isArray(data?.recipients)
    ? data!.recipients
        .filter((r) => r && typeof r === 'object')
        .map((r) => ({
          address: typeof r.address === 'string' ? r.address : '',
          amount: typeof r.amount === 'string' ? r.amount : typeof r.amount === 'number' ? String(r.amount) : '',
        }))
    : [];
  if (rows.length === 0) rows.push(emptyRow());
  if (data?.fromAddressBook && typeof data.address === 'string') {
    const i = Number.isInteger(data.recipientIndex) ? (data.recipientIndex as number) : 0;
    while (rows.length <= i) rows.push(emptyRow());
    rows[i] = { ...rows[i], address: data.address };
  }
  return rows;
}

/** A bridge quote for the typed address and amount, or null. */
export function bridgeQuoteOf(address: string, amountText: string): BridgeQuote | null {
  const nicks = parseNockAmount(amountText) ?? 0;
  try {
    return quoteBridgeDeposit(address, BigInt(nicks));
  } catch {
    return null;
  }
}

export interface ReviewState {
  review: Review | null;
  loading: boolean;
  error: string | null;
}

export function useSend(routeData: unknown) {
  const data = (routeData && typeof routeData === 'object' ? routeData : null) as SendRouteData | null;
  const wallet = useWalletStore((s) => s.activeWallet);
  const [rows, setRowsState] = useState<RecipientRow[]>(() => rowsFromRoute(data));
  const [mode, setModeState] = useState<SendMode>('send');
  const [privateOutputs, setPrivateOutputs] = useState(false);
  const [baseAddress, setBaseAddress] = useState('');
  const [bridgeAmount, setBridgeAmountState] = useState('');
  const [previewFee, setPreviewFeeState] = useState<number | null>(null);
  const previewFeeRef = useRef<number | null>(null);
  const setPreviewFee = (fee: number | null) => {
    previewFeeRef.current = fee;
    setPreviewFeeState(fee);
  };
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [calculating, setCalculating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [reviewState, setReviewState] = useState<ReviewState>({ review: null, loading: false, error: null });
  /** A send that was signed and recorded but whose submission failed: never sign it twice. */
  const [stranded, setStranded] = useState<string | null>(null);

  const prepared = useRef<SignedTransaction | null>(null);
  const draft = useRef<string | null>(null);
  const key = useRef<string | null>(null);
  const expiry = useRef(0);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const previewRun = useRef<Promise<void> | null>(null);
  const lastPreviewAt = useRef(0);
  // The chain tip is read while the preview delay runs, so the preview itself
  // only waits for the core.
  const tip = useRef<{ at: number; height: Promise<number> } | null>(null);
  const tipHeight = useCallback((): Promise<number> => {
    const t = tip.current;
    if (t && Date.now() - t.at < TIP_REUSE_MS) return t.height;
    let height: Promise<number>;
    try {
      height = getRPCClientV1().getTipHeight();
    } catch (e) {
      height = Promise.reject(e);
    }
    tip.current = { at: Date.now(), height };
    height.catch(() => {
      if (tip.current?.height === height) tip.current = null;
    });
    return height;
  }, []);

  const device = wallet ? isDeviceBacked(wallet) : false;
  const availableNotes = useMemo(() => availableNotesOf(wallet), [wallet?.notes, wallet?.pendingTransactions]);
  // A background refresh that brings the same notes back must not throw away
  // a preview (and the payment under review): only a change of notes does.
  const availableNotesKey = useMemo(
    () => availableNotes.map((n) => `${noteKey(n) ?? ''}:${String((n as { assets?: unknown }).assets ?? '')}`).join('|'),
    [availableNotes],
  );
  const reserved = useMemo(() => reservedKeysOf(wallet), [wallet?.pendingTransactions]);
  const availableNicks = useMemo(() => availableNicksOf(wallet), [wallet?.notes, wallet?.pendingTransactions, wallet?.balance]);
  const quote = useMemo(() => (mode === 'bridge' ? bridgeQuoteOf(baseAddress, bridgeAmount) : null), [mode, baseAddress, bridgeAmount]);

  // Inputs for work started later (timers, dialogs): always the latest.
  const inputs = useRef({ rows, mode, privateOutputs, quote, wallet, availableNotes, reserved, availableNicks });
  inputs.current = { rows, mode, privateOutputs, quote, wallet, availableNotes, reserved, availableNicks };

  /** The payments and the recipients as signed, for the current input; null when incomplete. */
  const paymentsFor = useCallback((): { payments: Payment[]; recipients: KeyRecipient[]; problem?: string } | null => {
    const cur = inputs.current;
    if (cur.mode === 'bridge') {
      if (!cur.quote) return null;
      const payment: Payment = {
        address: BRIDGE_LOCK_ROOT,
        amount: Number(cur.quote.amount),
        bridgeEvmAddress: cur.quote.destination,
      };
      return {
        payments: [payment],
        recipients: [{ address: payment.address, gift: payment.amount, bridgeEvmAddress: payment.bridgeEvmAddress }],
      };
    }
    if (cur.rows.length === 0 || !cur.rows.every(isValidRow)) return null;
    const payments = cur.rows.map((r) => ({ address: r.address.trim(), amount: parseNockAmount(r.amount)! }));
    const recipients = payments.map((p) => ({ address: p.address, gift: p.amount }));
    let problem: string | undefined;
    if (payments.length > MAX_RECIPIENTS) problem = SEND_TEXTS.tooManyRecipients;
    else if (payments.some((p) => !isPayableAddress(p.address))) problem = SEND_TEXTS.badAddress;
    else if (payments.reduce((s, p) => s + p.amount, 0) > cur.availableNicks) problem = SEND_TEXTS.overBalance;
    return { payments, recipients, problem };
  }, []);

  const currentKey = useCallback((recipients: KeyRecipient[]) => {
    const cur = inputs.current;
    const priv = cur.mode === 'bridge' ? false : cur.privateOutputs;
    return previewKey(recipients, priv, cur.wallet?.id ?? '', cur.availableNotes, cur.reserved);
  }, []);

  const runPreview = useCallback(
    async (gen: number) => {
      const live = () => gen === generation.current;
      prepared.current = null;
      draft.current = null;
      key.current = null;
      expiry.current = 0;
      const cur = inputs.current;
      if (!cur.wallet) {
        setPreviewError(SEND_TEXTS.noWallet);
        return;
      }
      if (cur.availableNotes.length === 0) {
        setPreviewError(SEND_TEXTS.noNotes);
        return;
      }
      const built = paymentsFor();
      if (!built) {
        // Nothing to pay yet: no fee, and no error left over from earlier input.
        setPreviewError(null);
        return;
      }
      if (built.problem) {
        setPreviewError(built.problem);
        return;
      }
      const { payments, recipients } = built;
      const priv = cur.mode === 'bridge' ? false : cur.privateOutputs;
      const walletNow = cur.wallet;
      const notes = cur.availableNotes;
      const keyText = currentKey(recipients);
      setCalculating(true);
      setPreviewError(null);
      try {
        if (isDeviceBacked(walletNow)) {
          if (priv) {
            setPreviewError(SEND_TEXTS.hardwarePrivate);
            return;
          }
          const height = await tipHeight();
          if (!live()) return;
          const composed = await core.composeUnsignedTx(walletNow.addresses[0], notes, recipients, height);
          if (!live()) return;
          setPreviewFee(composed.feePaid);
          expiry.current = Date.now() + PREVIEW_LIFETIME_MS;
          draft.current = composed.base64Tx;
          key.current = keyText;
          lastPreviewAt.current = Date.now();
          return;
        }
        const height = await tipHeight();
        if (!live()) return;
        const r = await createSignedTransaction(getVaultNickname(walletNow), notes, recipients, {
          privateOutputs: priv,
          chainHeight: height,
        });
        if (!live()) return;
        if (!r.success || typeof r.feePaid !== 'number') {
          setPreviewError((!r.success && r.error) || SEND_TEXTS.feeFailed);
          setPreviewFee(null);
          return;
        }
        if (cur.mode === 'bridge') {
          await verifyBridgeTransaction(r.signedTx, walletNow.addresses[0], payments, r.feePaid, bridgeCoreCalls);
          if (!live()) return;
        }
        setPreviewFee(r.feePaid);
        setPreviewError(null);
        expiry.current = Date.now() + PREVIEW_LIFETIME_MS;
        lastPreviewAt.current = Date.now();
        if (r.signedTx && r.txId) {
          prepared.current = { signedTx: r.signedTx, feePaid: r.feePaid, txId: r.txId, inputNotes: r.inputNotes };
          key.current = keyText;
        }
      } catch (e) {
        if (!live()) return;
        console.error('Fee preview error:', e);
        setPreviewError(errorText(e, SEND_TEXTS.feeFailed));
        setPreviewFee(null);
      } finally {
        if (live()) setCalculating(false);
      }
    },
    [paymentsFor, currentKey, tipHeight],
  );

  const startPreviewNow = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    generation.current += 1;
    const run = runPreview(generation.current);
    previewRun.current = run;
    return run;
  }, [runPreview]);

  // Every change of the input drops the preview and starts the timer again.
  const schedule = useCallback(() => {
    generation.current += 1;
    prepared.current = null;
    draft.current = null;
    key.current = null;
    setPreviewFee(null);
    setCalculating(false);
    if (timer.current) clearTimeout(timer.current);
    const gen = generation.current;
    if (inputs.current.wallet) tipHeight().catch(() => undefined);
    timer.current = setTimeout(() => {
      timer.current = null;
      previewRun.current = runPreview(gen);
    }, PREVIEW_DELAY_MS);
  }, [runPreview, tipHeight]);

  useEffect(() => {
    schedule();
  }, [rows, privateOutputs, availableNotesKey, wallet?.id, mode, baseAddress, bridgeAmount, schedule]);

  useEffect(
    () => () => {
      generation.current += 1;
      if (timer.current) clearTimeout(timer.current);
      prepared.current = null;
      draft.current = null;
    },
    [],
  );

  // The notes to spend, fetched afresh when the screen opens: a cached list
  // can still hold notes a transaction confirmed since then has spent.
  const walletId = wallet?.id;
  useEffect(() => {
    if (!walletId || !wallet?.addresses[0]) return;
    const store = useWalletStore.getState();
    if (typeof store.fetchNotes !== 'function') return;
    store.fetchNotes(walletId, true).catch((e) => console.warn('Failed to fetch notes:', e));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [walletId]);

  // --- input -------------------------------------------------------------

  const setRows = (next: RecipientRow[]) => {
    setError(null);
    setRowsState(next);
  };
  const updateRow = (index: number, patch: Partial<RecipientRow>) =>
    setRows(rows.map((r, i) => (i === index ? { ...r, ...patch, ...(patch.amount !== undefined ? { amount: normaliseAmountInput(patch.amount) } : {}) } : r)));
  const addRow = () => setRows([...rows, emptyRow()]);
  const removeRow = (index: number) => rows.length > 1 && setRows(rows.filter((_, i) => i !== index));
  const setBridgeAmount = (text: string) => {
    setError(null);
    setBridgeAmountState(normaliseAmountInput(text));
  };
  const setBase = (text: string) => {
    setError(null);
    setBaseAddress(text);
  };

  const setMode = (next: SendMode) => {
    if (next === mode) return;
    setError(null);
    if (next === 'bridge') {
      setRowsState([emptyRow()]);
      setPrivateOutputs(false);
    } else {
      setBaseAddress('');
      setBridgeAmountState('');
    }
    setModeState(next);
  };

  const sendAll = async () => {
    setError(null);
    const start = inputs.current;
    if (start.rows.length !== 1 || !start.rows[0].address.trim()) {
      setError(SEND_TEXTS.maxNeedsAddress);
      return;
    }
    const w = start.wallet;
    if (!w) {
      setError(SEND_TEXTS.noWallet);
      return;
    }
    const address = start.rows[0].address.trim();
    try {
      const tip = await getRPCClientV1().getTipHeight();
      const max = await core.maxSendAmount(w.addresses[0], start.availableNotes, address, start.privateOutputs, tip);
      const now = inputs.current;
      if (now.wallet?.id !== w.id || now.rows.length !== 1 || now.rows[0].address.trim() !== address) return;
      setRowsState([{ ...now.rows[0], amount: exactNockText(max) }]);
    } catch (e) {
      setError(errorText(e, SEND_TEXTS.feeFailed));
    }
  };

  // --- review and confirmation -----------------------------------------------

  /** Checks the form, makes sure a current signed preview exists and decodes it for review. */
  const openReview = async () => {
    setError(null);
    const cur = inputs.current;
    if (stranded) return;
    if (cur.mode === 'send') {
      if (cur.rows.length === 0 || !cur.rows.every(isValidRow)) {
        setError(SEND_TEXTS.invalidRows);
        return;
      }
      if (device && cur.privateOutputs) {
        setError(SEND_TEXTS.hardwarePrivate);
        return;
      }
    }
    const built = paymentsFor();
    if (!built) {
      setError(cur.mode === 'bridge' ? SEND_TEXTS.bridgeExpired : SEND_TEXTS.invalidRows);
      return;
    }
    if (built.problem) {
      setError(built.problem);
      return;
    }
    setReviewState({ review: null, loading: true, error: null });
    setDialogOpen(true);
    try {
      const wantKey = currentKey(built.recipients);
      const fresh = () => key.current === wantKey && (prepared.current || draft.current) && Date.now() <= expiry.current;
      if (!fresh()) await startPreviewNow();
      if (!fresh()) {
        throw new Error(cur.mode === 'bridge' ? SEND_TEXTS.bridgeExpired : SEND_TEXTS.feeFailed);
      }
      const blob = prepared.current?.signedTx ?? draft.current!;
      const fee = prepared.current?.feePaid ?? previewFeeRef.current ?? 0;
      const decoded = (await inspectTxJam(blob)) as unknown as DecodedTransaction;
      const review = reviewDecoded(decoded, built.payments, cur.wallet?.addresses[0] ?? '', fee, cur.wallet?.notes ?? []);
      setReviewState({ review, loading: false, error: null });
    } catch (e) {
      setReviewState({ review: null, loading: false, error: errorText(e, SEND_TEXTS.feeFailed) });
    }
  };


  /** Password check, then the send of exactly the reviewed transaction. Returns the dialog error, if any. */
  const confirm = async (password: string): Promise<string | null> => {
    let ok: boolean;
    try {
      ok = await verifyPassword(password);
    } catch (e) {
      return errorText(e, SEND_TEXTS.confirmFailed);
    }
    if (!ok) return SEND_TEXTS.wrongPassword;
    setDialogOpen(false);
    const review = reviewState.review;
    await send(review);
    return null;
  };

  const send = async (review: Review | null) => {
    const cur = inputs.current;
    const bridge = cur.mode === 'bridge';
    setBusy(true);
    setError(null);
    try {
      let built = paymentsFor();
      if (bridge) {
        // The quote is taken again from what is typed now.
        const q = quoteBridgeDeposit(baseAddressRef.current, BigInt(parseNockAmount(bridgeAmountRef.current) ?? 0));
        built = {
          payments: [{ address: BRIDGE_LOCK_ROOT, amount: Number(q.amount), bridgeEvmAddress: q.destination }],
          recipients: [{ address: BRIDGE_LOCK_ROOT, gift: Number(q.amount), bridgeEvmAddress: q.destination }],
        };
      }
      if (!built || built.problem) throw new Error(built?.problem ?? SEND_TEXTS.invalidRows);
      const sendKey = currentKey(built.recipients);
      const fee = previewFeeRef.current;
      const expired = Date.now() > expiry.current;
      const changed = sendKey !== key.current || (!isDeviceBacked(cur.wallet!) && !prepared.current);
      if (bridge && (fee === null || expired || changed)) throw new Error(SEND_TEXTS.bridgeExpired);
      // Only the reviewed transaction is ever sent.
      if (!review || review.problems.length > 0 || changed || (prepared.current && review.txId !== prepared.current.txId)) {
        throw new Error('The payment changed since its review. Review it again before sending.');
      }
      const reuse = prepared.current;
      if (reuse) console.info('Reusing cached transaction from fee preview');
      const txId = reuse?.txId ?? null;
      try {
        await useWalletStore.getState().sendTransaction(built.payments, reuse, {
          privateOutputs: bridge ? false : cur.privateOutputs,
          ...(bridge ? { expectedNetworkFee: fee ?? undefined } : {}),
        });
      } catch (e) {
        // A signed transaction that was recorded but not submitted must not be
        // signed again from this form: it waits in the activity list.
        const w = useWalletStore.getState().wallets.find((x) => x.id === cur.wallet?.id);
        if (txId && w?.pendingTransactions?.some((p) => p.txId === txId)) setStranded(txId);
        throw e;
      }
      prepared.current = null;
      key.current = null;
      useRouter.getState().navigate('dashboard');
    } catch (e) {
      const text = errorText(e, bridge ? SEND_TEXTS.bridgeFailed : SEND_TEXTS.sendFailed);
      console.error('Transaction error:', e);
      setError(text);
      schedule();
    } finally {
      setBusy(false);
    }
  };

  const baseAddressRef = useRef(baseAddress);
  baseAddressRef.current = baseAddress;
  const bridgeAmountRef = useRef(bridgeAmount);
  bridgeAmountRef.current = bridgeAmount;

  const closeDialog = () => {
    setDialogOpen(false);
    setReviewState({ review: null, loading: false, error: null });
  };

  const pendingRecord = stranded
    ? (wallet?.pendingTransactions ?? []).find((p) => p.txId === stranded) ?? null
    : null;

  let baseAddressValid = false;
  try {
    parseBaseAddress(baseAddress);
    baseAddressValid = true;
  } catch {
    baseAddressValid = false;
  }

  return {
    wallet,
    device,
    rows,
    mode,
    privateOutputs: mode === 'bridge' ? false : privateOutputs,
    baseAddress,
    baseAddressValid,
    bridgeAmount,
    quote,
    previewFee,
    previewError,
    calculating,
    error,
    busy,
    availableNicks,
    dialogOpen,
    reviewState,
    stranded: pendingRecord,
    scrollPosition: typeof data?.scrollPosition === 'number' ? data.scrollPosition : undefined,
    lastPreviewAt,
    setMode,
    updateRow,
    addRow,
    removeRow,
    setPrivateOutputs: (v: boolean) => {
      setError(null);
      setPrivateOutputs(device ? false : v);
    },
    setBaseAddress: setBase,
    setBridgeAmount,
    sendAll,
    openReview,
    confirm,
    closeDialog,
  };
}

export type SendController = ReturnType<typeof useSend>;
