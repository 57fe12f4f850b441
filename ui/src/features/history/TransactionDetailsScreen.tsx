// One transaction: amounts, fee, parties and id; for a transaction this
// program signed that is not yet confirmed, the controls to check, resubmit,
// save or clear it.

import { ArrowLeft, Check, Copy, ExternalLink } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button, IconButton } from '../../components/Button';
import { Card, DetailList } from '../../components/Card';
import { ConfirmDialog, Dialog } from '../../components/Dialog';
import { EmptyState } from '../../components/Feedback';
import { PasswordField } from '../../components/TextField';
import { formatNock, formatUsdEstimate, nicksToNock } from '../../lib/amount';
import { networkConfig } from '../../network/config';
import { CLEAR_PENDING_CONFIRMATION, pendingStatus, submissionStatusLabel } from '../../network/tx-status';
import { toWalletTxJam } from '../../platform/core';
import { saveBytesAsFile } from '../../platform/files';
import { openUrl } from '../../platform/opener';
import { inspectTxJam } from '../../platform/vault/requests';
import { useNockPrice } from '../../state/price';
import { useRouter } from '../../state/router';
import { verifyPassword } from '../../state/wallet-service';
import { startPendingPoller, stopPendingPoller, useWalletStore } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import {
  BRIDGE_WAIT_BLOCKS,
  CATEGORY_TITLE,
  MISSING_PAYLOAD,
  amountSign,
  blobExtension,
  decodeLenientBase64,
  detailsCategory,
  detailsFee,
  detailsRecipients,
  formatTimestamp,
  shorten16,
  type ShownEntry,
} from './history-logic';
import './history.css';

/** Base-chain block explorer. */
export const BASE_EXPLORER_URL = 'https://basescan.org';

const errorText = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

function explorer(path: 'address' | 'tx', id: string): string | null {
  try {
    return `${networkConfig().EXPLORER_URL}/${path}/${encodeURIComponent(id)}`;
  } catch {
    return null;
  }
}

function open(url: string | null) {
  if (url) void openUrl(url).catch(() => undefined);
}

function CopyMark({ text, title }: { text: string; title: string }) {
  const [done, setDone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setDone(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setDone(false), 2000);
    } catch {
      // Copy failures are silent here.
    }
  };
  return (
    <button type="button" className="details-copy" title={title} aria-label={done ? 'Copied' : title} onClick={() => void copy()}>
      {done ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
    </button>
  );
}

function Party({ value }: { value: string | undefined }) {
  if (!value) return <span>Unknown</span>;
  return (
    <span className="details-address">
      <button type="button" className="details-link mono" title="View address on Harrowmere" onClick={() => open(explorer('address', value))}>
        {shorten16(value)}
      </button>
      <CopyMark text={value} title="Copy full address" />
    </span>
  );
}

function PasswordDialog({ open: isOpen, onClose, onConfirmed }: { open: boolean; onClose: () => void; onConfirmed: () => void }) {
  const [password, setPassword] = useState('');
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const close = (next: boolean) => {
    if (next || checking) return;
    setPassword('');
    setError(null);
    onClose();
  };
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || checking) return;
    const typed = password;
    setPassword('');
    setError(null);
    setChecking(true);
    try {
      if (!(await verifyPassword(typed))) {
        setError('Incorrect wallet password');
        return;
      }
      onClose();
      onConfirmed();
    } catch (err) {
      setError(errorText(err, 'Unable to confirm payment'));
    } finally {
      setChecking(false);
    }
  };
  return (
    <Dialog open={isOpen} onOpenChange={close} title="Confirm payment">
      <form className="stack" onSubmit={(e) => void submit(e)}>
        <PasswordField label="Wallet password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} error={error ?? undefined} />
        <footer className="dialog-footer">
          <Button variant="secondary" disabled={checking} onClick={() => close(false)}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={checking || !password}>
            {checking ? 'Confirming…' : 'Confirm and Send'}
          </Button>
        </footer>
      </form>
    </Dialog>
  );
}

export function TransactionDetailsScreen({ routeData }: ScreenProps) {
  const entry = (routeData && typeof routeData === 'object' ? routeData : null) as ShownEntry | null;
  const wallet = useWalletStore((s) => s.activeWallet);
  const price = useNockPrice();
  const [panelError, setPanelError] = useState<string | null>(null);
  const [resubmitting, setResubmitting] = useState(false);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [clearOpen, setClearOpen] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);

  useEffect(() => {
    startPendingPoller();
    return () => stopPendingPoller();
  }, []);

  const back = () => useRouter.getState().navigate('dashboard');

  if (!entry || typeof entry.txId !== 'string') {
    return (
      <section className="stack" aria-labelledby="details-title">
        <header className="screen-head">
          <IconButton label="Back" icon={<ArrowLeft size={18} aria-hidden />} onClick={back} />
          <h1 id="details-title">Transaction Details</h1>
        </header>
        <EmptyState title="No transaction selected">Open a transaction from your activity.</EmptyState>
      </section>
    );
  }

  const confirmed = (wallet?.transactions ?? []).find((t) => t.txId === entry.txId);
  const status = confirmed ? confirmed.status : entry.status;
  const record = (wallet?.pendingTransactions ?? []).find((p) => p.txId === entry.txId);
  const showPanel = status === 'pending' && !!record;
  const category = detailsCategory(entry, wallet?.addresses[0] ?? '');
  const title = entry.bridge ? 'Bridge to Base' : CATEGORY_TITLE[category];
  const amount = Number(entry.amount) || 0;
  const fee = Number(entry.fee) || 0;
  const usd = (nicks: number) => formatUsdEstimate(nicksToNock(nicks), price);
  const height = confirmed?.blockHeight ?? entry.blockHeight ?? 0;
  const feeShown = detailsFee(fee);
  const recipients = category === 'sent' ? detailsRecipients(entry) : [];

  const check = async () => {
    setPanelError(null);
    try {
      await useWalletStore.getState().refreshSubmissionStatus(wallet!.id);
    } catch (e) {
      setPanelError(errorText(e, 'Failed to check submission status'));
    }
  };

  const resubmit = async () => {
    setPanelError(null);
    const current = useWalletStore.getState().activeWallet?.pendingTransactions?.find((p) => p.txId === entry.txId);
    if (!current?.signedTx) {
      setPanelError(MISSING_PAYLOAD);
      return;
    }
    setResubmitting(true);
    try {
      await useWalletStore.getState().resubmitPendingTransaction(wallet!.id, entry.txId);
    } catch (e) {
      setPanelError(errorText(e, 'Failed to resubmit transaction'));
    } finally {
      setResubmitting(false);
    }
  };

  const save = async () => {
    setPanelError(null);
    setSaved(null);
    if (!record?.signedTx) {
      setPanelError(MISSING_PAYLOAD);
      return;
    }
    let walletForm: string;
    try {
      walletForm = await toWalletTxJam(record.signedTx);
    } catch (e) {
      setPanelError(errorText(e, 'Failed to prepare wallet transaction file.'));
      return;
    }
    let inspection: Awaited<ReturnType<typeof inspectTxJam>>;
    try {
      inspection = await inspectTxJam(walletForm);
    } catch (e) {
      setPanelError(errorText(e, 'Failed to inspect wallet transaction payload.'));
      return;
    }
    try {
      const bytes = decodeLenientBase64(walletForm);
      const id = entry.txId || inspection.txId || 'transaction';
      const name = `${id}.${blobExtension(inspection.spends ?? [])}`;
      const outcome = await saveBytesAsFile(name, bytes);
      if (outcome.saved) setSaved(name);
    } catch (e) {
      setPanelError(errorText(e, 'Failed to save file'));
    }
  };

  const clear = () => {
    useWalletStore.getState().deletePendingTransaction(wallet!.id, entry.txId);
    back();
  };

  const st = record ? pendingStatus(record) : null;

  return (
    <section className="details-screen stack" aria-labelledby="details-title">
      <header className="screen-head">
        <IconButton label="Back" icon={<ArrowLeft size={18} aria-hidden />} onClick={back} />
        <h1 id="details-title">Transaction Details</h1>
      </header>

      <Card className="details-card">
        <h2 className="card-title">{title}</h2>
        <p className="details-amount" data-testid="details-amount">
          {amountSign(category)}
          {formatNock(amount, 8)} NOCK
        </p>
        {usd(amount) && <p className="muted">{usd(amount)}</p>}
      </Card>

      {entry.bridge && (
        <Card className="bridge-card stack-sm">
          <p>
            Base destination:{' '}
            <button
              type="button"
              className="details-link mono"
              title="View on Base explorer"
              onClick={() => open(`${BASE_EXPLORER_URL}/address/${encodeURIComponent(entry.bridge!.destination)}`)}
            >
              {entry.bridge.destination}
            </button>
          </p>
          <p>Bridge protocol fee (≈0.3%): {formatNock(Number(entry.bridge.protocolFee), 8)} NOCK</p>
          <p>Expected on Base: {formatNock(Number(entry.bridge.expectedReceived), 8)} NOCK</p>
          <p className="muted">
            L1 confirmation does not mean delivery on Base. The bridge waits {BRIDGE_WAIT_BLOCKS} blocks before processing.
          </p>
        </Card>
      )}

      <Card>
        <DetailList
          items={[
            { label: 'From', value: <Party value={entry.from} /> },
            {
              label: 'To',
              value:
                recipients.length > 1 ? (
                  <ul className="details-recipients" aria-label={`${recipients.length} recipients`}>
                    {recipients.map((r) => (
                      <li key={r}>
                        <Party value={r} />
                      </li>
                    ))}
                  </ul>
                ) : (
                  <Party value={recipients[0] ?? entry.to} />
                ),
            },
            {
              label: 'Transaction Hash',
              value: (
                <span className="details-address">
                  <button
                    type="button"
                    className="details-link mono"
                    title="View transaction on Harrowmere"
                    data-testid="details-txid"
                    data-txid={entry.txId}
                    onClick={() => open(explorer('tx', entry.txId))}
                  >
                    {shorten16(entry.txId)}
                  </button>
                  <CopyMark text={entry.txId} title="Copy transaction hash" />
                </span>
              ),
            },
            { label: 'Timestamp', value: formatTimestamp(entry.timestamp) },
            { label: 'Block Height', value: Number(height || 0).toLocaleString('en-US') },
            {
              label: 'Network Fee',
              value: (
                <span data-testid="details-fee">
                  {feeShown.text}
                  {feeShown.withUsd && usd(fee) ? ` ${usd(fee)}` : ''}
                </span>
              ),
            },
            {
              label: 'Total',
              value: `${formatNock(amount + fee, 8)} NOCK${usd(amount + fee) ? ` ${usd(amount + fee)}` : ''}`,
            },
          ]}
        />
      </Card>

      {showPanel && record && st && (
        <section className="pending-panel" aria-label="Unconfirmed transaction">
          <p>
            <strong>{st.label}</strong> — {st.detail}
          </p>
          <p className="muted">
            Submission: {submissionStatusLabel(record.submissionStatus)} • Attempts: {record.submitAttempts}
            {record.lastSubmitError && ` • ${record.lastSubmitError}`}
          </p>
          {panelError && (
            <p className="field-error" role="alert">
              {panelError}
            </p>
          )}
          {saved && (
            <p className="muted" role="status">
              Saved {saved}
            </p>
          )}
          <div className="pending-actions">
            <Button size="sm" variant="secondary" onClick={() => void check()}>
              Check Submission Status
            </Button>
            <Button size="sm" variant="secondary" disabled={!record.signedTx} onClick={() => void save()}>
              Save file
            </Button>
            <Button size="sm" variant="secondary" busy={resubmitting} onClick={() => (record.signedTx ? setPasswordOpen(true) : setPanelError(MISSING_PAYLOAD))}>
              {resubmitting ? 'Resubmitting…' : 'Resubmit'}
            </Button>
            <Button size="sm" variant="danger" onClick={() => setClearOpen(true)}>
              Clear unconfirmed transaction
            </Button>
          </div>
        </section>
      )}

      <Button variant="secondary" icon={<ExternalLink size={14} aria-hidden />} onClick={() => open(explorer('tx', entry.txId))}>
        View on Harrowmere
      </Button>

      <PasswordDialog open={passwordOpen} onClose={() => setPasswordOpen(false)} onConfirmed={() => void resubmit()} />
      <ConfirmDialog
        open={clearOpen}
        onOpenChange={setClearOpen}
        title="Clear unconfirmed transaction"
        description={CLEAR_PENDING_CONFIRMATION}
        confirmLabel="Clear"
        tone="danger"
        onConfirm={clear}
      />
    </section>
  );
}
