// Transaction review and signing (route "jam"): shows a transaction blob
// handed over by another program, a file or pasted text; checks its inputs
// on chain, signs the spends of the user's wallets and sends it.

import { ArrowLeft, FileUp, ShieldAlert } from 'lucide-react';
import { useId, useRef, useState, type ChangeEvent, type ReactNode } from 'react';
import { Badge, Banner, EmptyState, Skeleton } from '../../components/Feedback';
import { Button, IconButton } from '../../components/Button';
import { CopyButton } from '../../components/CopyButton';
import { PasswordField, TextArea } from '../../components/TextField';
import { formatNock } from '../../lib/amount';
import { useRouter } from '../../state/router';
import type { ScreenProps } from '../../app/screen-props';
import {
  blobFromFileBytes,
  changeWallet,
  digestFingerprint,
  externalOutputs,
  feeOf,
  formatName,
  isFullySignedBlob,
  isSignableBy,
  keyHashes,
  lockLabel,
  missingText,
  nicksText,
  nockText,
  shorten,
  sumGifts,
  TEXT,
  walletAddress,
  type Spend,
} from './review-model';
import { useJamReview, type JamReview } from './use-jam-review';
import './sign.css';

/** Longest origin text shown; the rest is cut (it is the requester's own claim). */
const ORIGIN_MAX = 120;

function Panel({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  const id = useId();
  return (
    <section className="card review-panel" aria-labelledby={id}>
      <header className="review-panel-head">
        <h2 id={id}>{title}</h2>
        {actions}
      </header>
      {children}
    </section>
  );
}

function OutputsPanel({ r }: { r: JamReview }) {
  const wallets = r.referenced;
  const outputs = r.inspection?.outputs ?? [];
  return (
    <Panel
      title="Outputs"
      actions={
        <div className="segmented" role="group" aria-label="Amount unit">
          {(['nocks', 'nicks'] as const).map((u) => (
            <button key={u} type="button" aria-pressed={r.unit === u} onClick={() => r.setUnit(u)}>
              {u}
            </button>
          ))}
        </div>
      }
    >
      {outputs.length === 0 ? (
        <p className="muted">{TEXT.noOutputs}</p>
      ) : (
        <ul className="review-list">
          {outputs.map((o) => {
            const change = changeWallet(o, wallets);
            return (
              <li key={o.lockRoot} className="review-item">
                <span className="mono" title={keyHashes(o.lock)[0] ?? o.lockRoot}>
                  {lockLabel(o.lock, o.lockRoot)}
                </span>
                <span className="muted">{change ? `↩ Change to ${change.name}` : 'Recipient'}</span>
                <span className="review-amount">
                  {r.unit === 'nicks' ? nicksText(o.gift) : `${nockText(o.gift)} NOCK`}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}

function WalletsPanel({ r }: { r: JamReview }) {
  const spends = r.inspection?.spends ?? [];
  return (
    <Panel
      title="Wallets"
      actions={
        <Button variant="ghost" size="sm" onClick={() => void r.refreshBalances()} disabled={r.refreshing}>
          {r.refreshing ? 'Refreshing…' : 'Refresh'}
        </Button>
      }
    >
      <p className="muted">Balances for wallets referenced by this transaction</p>
      {r.referenced.length === 0 ? (
        <p className="muted">None of your wallets appear in this transaction.</p>
      ) : (
        <ul className="review-list">
          {r.referenced.map((w) => {
            const mine = spends.filter((s) => w.addresses.some((a) => keyHashes(s.lock).includes(a)));
            const missing = mine.filter((s) => r.inputStatus[s.name] === 'missing').length;
            return (
              <li key={w.id} className="review-item">
                <strong>{w.name}</strong>
                <span className="mono">{shorten(walletAddress(w), 10)}</span>
                <span className="review-amount">{formatNock(w.balance, 2)} NOCK</span>
                {mine.length > 0 && (
                  <span className="muted">
                    Inputs: {mine.length}
                    {missing > 0 && ` · missing ${missing}`}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}

function inputBadge(status: string | undefined, checking: boolean) {
  if (checking) return <Badge tone="neutral">Checking</Badge>;
  if (status === 'present') return <Badge tone="success">Input ok</Badge>;
  if (status === 'missing') return <Badge tone="danger">Missing</Badge>;
  return <Badge tone="neutral">Unknown</Badge>;
}

function signatureBadge(s: Spend) {
  if (s.isFullySigned) return <Badge tone="success">Signed</Badge>;
  if (s.signedBy.length > 0) return <Badge tone="warning">{`${s.signedBy.length} sig`}</Badge>;
  return <Badge tone="neutral">Unsigned</Badge>;
}

/** The signing digest of a spend, when the inspection carries one. */
function spendDigest(s: Spend): string | null {
  const d = (s as Record<string, unknown>).signingDigest;
  return typeof d === 'string' && d !== '' ? d : null;
}

function SigningDetails({ r }: { r: JamReview }) {
  const spends = r.inspection?.spends ?? [];
  const missing = spends.filter((s) => r.inputStatus[s.name] === 'missing').length;
  const signable = spends.filter((s) => isSignableBy(s, r.address)).length;
  let inputSummary: string;
  if (r.checking) inputSummary = TEXT.validating;
  else if (r.checkError) inputSummary = r.checkError;
  else if (spends.length === 0) inputSummary = TEXT.noSpendsToValidate;
  else if (missing > 0) inputSummary = missingText(missing);
  else if (r.checkDone) inputSummary = TEXT.allFound;
  else inputSummary = TEXT.validating;
  const signability =
    signable === 0 ? TEXT.noneSignable : signable === spends.length ? TEXT.allSignable : `${signable} of ${spends.length} spends signable`;
  return (
    <Panel
      title="Signing details"
      actions={
        <Button variant="ghost" size="sm" onClick={r.recheck} disabled={r.checking || !r.inspection}>
          {r.checking ? 'Checking…' : 'Recheck'}
        </Button>
      }
    >
      <h3 className="review-subhead">Inputs</h3>
      <p className={r.checkError || missing > 0 ? 'review-warn' : 'muted'}>{inputSummary}</p>
      {spends.length > 0 && <p className="muted">{signability}</p>}
      {spends.length === 0 ? (
        <p className="muted">{TEXT.noSpendDetails}</p>
      ) : (
        <ul className="review-list spend-list">
          {spends.map((s) => {
            const keys = keyHashes(s.lock);
            const enabled = isSignableBy(s, r.address) && r.inputStatus[s.name] === 'present' && !r.signing && !r.checking;
            const digest = spendDigest(s);
            return (
              <li key={s.name} className="spend-item">
                <input
                  type="checkbox"
                  id={`spend-${s.name}`}
                  checked={r.selected.has(s.name)}
                  disabled={!enabled}
                  onChange={() => r.toggleSpend(s.name)}
                  aria-label={`Sign spend ${shorten(s.name, 4)}`}
                />
                <span className="mono" title={s.name}>
                  {shorten(s.name, 4)}
                </span>
                <span className="mono muted">
                  {keys.slice(0, 2).map((k) => shorten(k, 4)).join(', ')}
                  {keys.length > 2 && ` +${keys.length - 2} more`}
                </span>
                {signatureBadge(s)}
                {inputBadge(r.inputStatus[s.name], r.checking)}
                {digest && (
                  <span className="spend-digest" title={digest}>
                    Digest <span className="mono">{digestFingerprint(digest)}</span>
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}

function FilesPanel({ r, review }: { r: JamReview; review: boolean }) {
  const signedHere = r.lastSign !== null && r.currentBlob !== r.receivedBlob;
  return (
    <Panel title={review ? 'Files' : 'File'}>
      {!review && <p className="muted">{formatName(r.inspection?.format)}</p>}
      <div className="row">
        <Button variant="secondary" size="sm" onClick={() => void r.save('current')}>
          {review ? 'Download file' : 'Save file'}
        </Button>
        {review && signedHere && (
          <Button variant="ghost" size="sm" onClick={() => void r.save('original')}>
            Download original
          </Button>
        )}
      </div>
    </Panel>
  );
}

function TxIdLine({ label, id }: { label: string; id: string }) {
  return (
    <div className="review-line">
      <span className="muted">{label}</span>
      <span className="mono" title={id}>
        {shorten(id, 10)}
      </span>
      <CopyButton text={id} label="Copy" />
    </div>
  );
}

function amountOrFallback(value: number | null, r: JamReview): string {
  if (value !== null) return `${nockText(value)} NOCK`;
  return r.checking ? 'Calculating…' : '—';
}

function ReviewDetails({ r }: { r: JamReview }) {
  const walletChoiceId = useId();
  const ext = externalOutputs(r.inspection, r.referenced);
  const amount = sumGifts(ext);
  const fee = feeOf(r.inspection, r.inputValues);
  const w = r.wallet;
  return (
    <Panel title="Transaction details">
      <div className="review-grid">
        <span className="muted">From</span>
        <div className="stack-sm">
          <strong>{w ? w.name : 'Unknown wallet'}</strong>
          {w && <span className="mono">{shorten(walletAddress(w), 10)}</span>}
          {w && <span className="muted">{`Balance: ${formatNock(w.balance, 2)} NOCK`}</span>}
          {r.candidates.length > 1 && (
            <>
              <label htmlFor={walletChoiceId} className="field-label">
                Signing wallet
              </label>
              <select id={walletChoiceId} className="input" value={w?.id ?? ''} onChange={(e) => r.setWalletId(e.target.value)}>
                {r.candidates.map((c) => (
                  <option key={c.id} value={c.id}>
                    {`${c.name} · ${formatNock(c.balance, 2)} NOCK`}
                  </option>
                ))}
              </select>
            </>
          )}
        </div>
        <span className="muted">To</span>
        <div className="stack-sm">
          {ext.length === 0 ? (
            <span>{TEXT.changeOnly}</span>
          ) : (
            ext.map((o) => (
              <span key={o.lockRoot} className="review-to">
                <span className="mono">{lockLabel(o.lock, o.lockRoot)}</span>
                <span className="review-amount">{`${nockText(o.gift)} NOCK`}</span>
              </span>
            ))
          )}
        </div>
        <span className="muted">Amount</span>
        <span className="review-amount">{`${nockText(amount)} NOCK`}</span>
        <span className="muted">Network fee</span>
        <span className="review-amount">{amountOrFallback(fee, r)}</span>
        <span className="muted">Total cost</span>
        <span className="review-amount review-total">{amountOrFallback(fee === null ? null : amount + fee, r)}</span>
      </div>
    </Panel>
  );
}

function SignAndSend({ r }: { r: JamReview }) {
  const vs = r.vaultStatus;
  const unlocked = !!vs?.exists && vs.unlocked;
  const spends = r.inspection?.spends ?? [];
  const missing = spends.filter((s) => r.inputStatus[s.name] === 'missing').length;
  return (
    <Panel title="Sign & Send">
      <p className="muted">{TEXT.signFirst}</p>
      {vs && !vs.exists ? (
        <Banner tone="info">{TEXT.noVault}</Banner>
      ) : (
        <form
          className="stack"
          onSubmit={(e) => {
            e.preventDefault();
            if (!r.sendDisabled) void r.send();
            else if (!r.signDisabled) void r.sign();
          }}
        >
          <PasswordField
            label={
              <>
                Password{unlocked && <span className="muted"> (required to send)</span>}
              </>
            }
            placeholder={unlocked ? 'Confirm password to send' : 'Enter password to sign/send'}
            value={r.password}
            onChange={(e) => r.setPassword(e.target.value)}
          />
          <div className="row">
            <Button variant="secondary" onClick={() => void r.sign()} disabled={r.signDisabled} aria-busy={r.signing || undefined}>
              {r.signing ? 'Signing…' : 'Sign'}
            </Button>
            <Button variant="primary" type="submit" disabled={r.sendDisabled} aria-busy={r.sending || undefined}>
              {r.sending ? 'Sending…' : 'Send'}
            </Button>
          </div>
        </form>
      )}
      {r.error && (
        <p className="review-warn" role="alert">
          {r.error}
        </p>
      )}
      {r.checkError && <p className="review-warn">{r.checkError}</p>}
      {r.inspection && r.missingSignatures && <p className="muted">{TEXT.needsSignatures}</p>}
      {r.checkDone && missing > 0 && <p className="review-warn">{TEXT.inputsMissingBlock}</p>}
      {r.inspection && isFullySignedBlob(r.inspection) && <TxIdLine label="Transaction ID" id={r.inspection.txId} />}
      {r.lastSign && (
        <div className="review-line">
          <span className="muted">Last signature</span>
          <span>{`Spends signed: ${r.lastSign.spendsSigned}`}</span>
        </div>
      )}
      {r.submission && (
        <Banner tone="success" title="Submitted">
          <span className="review-line">
            <span className="mono" title={r.submission.returnedId}>
              {shorten(r.submission.returnedId, 10)}
            </span>
            <CopyButton text={r.submission.returnedId} label="Copy Tx ID" />
          </span>
        </Banner>
      )}
    </Panel>
  );
}

function OpenBlob({ onOpen }: { onOpen: (blob: string) => void }) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const fileId = useId();
  const onFile = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    if (file.size > 1_400_000) {
      setError('transaction exceeds size limit');
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      const bytes = new Uint8Array(reader.result as ArrayBuffer);
      setError(null);
      onOpen(blobFromFileBytes(bytes));
    };
    reader.onerror = () => setError('Unable to read the file.');
    reader.readAsArrayBuffer(file);
  };
  return (
    <Panel title="Open a transaction">
      <p className="muted">Open a transaction file (.tx or .psnt) or paste a transaction blob to review and sign it.</p>
      {error && <Banner tone="danger">{error}</Banner>}
      <div className="row">
        <input
          ref={fileInput}
          id={fileId}
          type="file"
          accept=".tx,.psnt,.jam,.txt,application/octet-stream"
          className="visually-hidden"
          aria-label="Transaction file"
          tabIndex={-1}
          onChange={onFile}
        />
        <Button variant="secondary" icon={<FileUp aria-hidden size={16} />} onClick={() => fileInput.current?.click()}>
          Open file…
        </Button>
      </div>
      <form
        className="stack-sm"
        onSubmit={(e) => {
          e.preventDefault();
          if (text.trim()) onOpen(text.trim());
        }}
      >
        <TextArea label="Transaction blob" mono rows={4} value={text} onChange={(e) => setText(e.target.value)} placeholder="Paste base64 here" />
        <div className="row">
          <Button variant="primary" type="submit" disabled={text.trim() === ''}>
            Open
          </Button>
        </div>
      </form>
    </Panel>
  );
}

export function JamScreen({ jam, toSign, origin }: ScreenProps) {
  const navigate = useRouter((s) => s.navigate);
  const r = useJamReview(jam);
  const [review, setReview] = useState(toSign);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const hasBlob = r.receivedBlob.trim() !== '';
  const shownOrigin = origin ? (origin.length > ORIGIN_MAX ? `${origin.slice(0, ORIGIN_MAX)}…` : origin) : null;

  return (
    <div className="jam-screen stack">
      <header className="screen-header">
        <IconButton label="Back" icon={<ArrowLeft aria-hidden size={18} />} onClick={() => navigate('dashboard')} />
        <h1>{review ? 'Review Transaction' : 'Inspect Transaction'}</h1>
      </header>
      {shownOrigin && (
        <div className="request-origin" role="note">
          <ShieldAlert aria-hidden size={18} />
          <div>
            <strong>
              Request from: <span className="mono">{shownOrigin}</span>
            </strong>
            <p className="muted">The requester names itself; check that you expected this request before signing.</p>
          </div>
        </div>
      )}
      {r.error && !(review && r.inspection) && <Banner tone="danger">{r.error}</Banner>}
      {r.notice && <Banner tone="success">{r.notice}</Banner>}
      {!hasBlob && (
        <OpenBlob
          onOpen={(blob) => {
            setReview(true);
            r.open(blob);
          }}
        />
      )}
      {hasBlob && r.inspecting && !r.inspection && (
        <div className="card review-panel" role="status" aria-busy="true">
          <strong>Loading</strong>
          <p className="muted">{TEXT.loadingDetails}</p>
          <Skeleton />
          <Skeleton width="half" />
        </div>
      )}
      {r.inspection &&
        (review ? (
          <>
            <ReviewDetails r={r} />
            <SignAndSend r={r} />
            <section className="card review-panel">
              <h2>
                <button
                  type="button"
                  className="disclosure"
                  aria-expanded={advancedOpen}
                  aria-controls="review-advanced"
                  onClick={() => setAdvancedOpen((o) => !o)}
                >
                  Advanced
                </button>
              </h2>
              {advancedOpen && (
                <div id="review-advanced" className="stack">
                  <FilesPanel r={r} review />
                  <OutputsPanel r={r} />
                  <WalletsPanel r={r} />
                  <SigningDetails r={r} />
                </div>
              )}
            </section>
          </>
        ) : (
          <>
            <FilesPanel r={r} review={false} />
            {isFullySignedBlob(r.inspection) && <TxIdLine label="Tx ID" id={r.inspection.txId} />}
            <OutputsPanel r={r} />
            <WalletsPanel r={r} />
            <Button variant="primary" onClick={() => setReview(true)}>
              Review and sign
            </Button>
          </>
        ))}
      {hasBlob && !r.inspecting && !r.inspection && r.error && (
        <EmptyState title="This transaction could not be read">
          <Button variant="secondary" onClick={() => r.open('')}>
            Open another transaction
          </Button>
        </EmptyState>
      )}
    </div>
  );
}
