// Send screen: pay one or more recipients, or bridge NOCK to Base. The fee is
// previewed while typing; before the password the signed transaction is shown
// as the wallet core decodes it.

import { ArrowLeft, BookUser, ExternalLink, Plus, X } from 'lucide-react';
import { useEffect, useId, useRef } from 'react';
import { Button, IconButton } from '../../components/Button';
import { Card } from '../../components/Card';
import { Banner, Spinner } from '../../components/Feedback';
import { Switch } from '../../components/Switch';
import { TextField } from '../../components/TextField';
import { formatDecimal, formatNicks, formatUsdEstimate, nicksToNock, parseNockAmount } from '../../lib/amount';
import { openUrl } from '../../platform/opener';
import { useNockPrice } from '../../state/price';
import { useRouter } from '../../state/router';
import type { ScreenProps } from '../../app/screen-props';
import { installBridgeChecks } from '../bridge/install';
import { BridgeForm } from './BridgeForm';
import { PaymentConfirmDialog } from './PaymentConfirmDialog';
import { StrandedNotice } from './StrandedNotice';
import { formatNock2to8, isValidRow } from './send-logic';
import { useSend, type SendController } from './use-send';
import './send.css';

installBridgeChecks();

/** Market page of the wrapped token on Base. */
export const WNOCK_MARKET_URL = 'https://basescan.org/token/wNOCK';

function workspaceScroller(): HTMLElement | null {
  return document.querySelector('.workspace');
}

function Usd({ nock }: { nock: number }) {
  const price = useNockPrice();
  const text = formatUsdEstimate(nock, price);
  return text ? <span className="send-usd muted">{text}</span> : null;
}

function RecipientCard({ c, index, focusOnMount, onRemove }: { c: SendController; index: number; focusOnMount: boolean; onRemove: () => void }) {
  const row = c.rows[index];
  const nicks = parseNockAmount(row.amount);
  const amountId = useId();
  const openBook = () => {
    useRouter.getState().navigate('address-book', {
      returnTo: 'send',
      recipientIndex: index,
      recipients: c.rows.map((r) => ({ ...r })),
      scrollPosition: workspaceScroller()?.scrollTop ?? 0,
    });
  };
  return (
    <Card className="send-recipient" aria-label={`Recipient #${index + 1}`}>
      <div className="row-between">
        <span className="send-recipient-number">#{index + 1}</span>
        {c.rows.length > 1 && (
          <IconButton label="Remove recipient" size="sm" icon={<X size={14} aria-hidden />} onClick={onRemove} />
        )}
      </div>
      <TextField
        label="Address"
        mono
        autoFocus={focusOnMount}
        placeholder="Enter address or select contact"
        value={row.address}
        onChange={(e) => c.updateRow(index, { address: e.target.value })}
        trailing={
          <button type="button" className="field-toggle" title="Address Book" aria-label="Address Book" onClick={openBook}>
            <BookUser size={16} aria-hidden />
          </button>
        }
      />
      <div className="send-amount">
        <div className="row-between">
          <label className="field-label" htmlFor={amountId}>
            Amount
          </label>
          {c.rows.length === 1 && (
            <Button size="sm" variant="ghost" onClick={() => void c.sendAll()}>
              Send All
            </Button>
          )}
        </div>
        <div className="field-control">
          <input
            id={amountId}
            className="input send-amount-input"
            inputMode="decimal"
            placeholder="0.00"
            autoComplete="off"
            value={row.amount}
            onChange={(e) => c.updateRow(index, { amount: e.target.value })}
          />
          <span className="send-unit">NOCK</span>
        </div>
        {nicks !== undefined && <Usd nock={nicksToNock(nicks)} />}
      </div>
    </Card>
  );
}

function FeeValue({ c }: { c: SendController }) {
  if (c.calculating) {
    return (
      <span className="send-fee-pending" role="status">
        <Spinner size="sm" /> Calculating…
      </span>
    );
  }
  if (c.previewFee === null) return <span className="muted">—</span>;
  return (
    <span className="send-fee" data-testid="network-fee">
      {formatNicks(c.previewFee)} <Usd nock={nicksToNock(c.previewFee)} />
    </span>
  );
}

function SendForm({ c }: { c: SendController }) {
  const privateId = useId();
  const positive = c.rows
    .map((r) => parseNockAmount(r.amount))
    .filter((n): n is number => n !== undefined && n > 0);
  const net = positive.reduce((s, n) => s + n, 0);
  const hasValid = c.rows.some(isValidRow);
  // Keyboard users land in the row they just added, or beside the one they removed.
  const addedRow = useRef(false);
  const section = useRef<HTMLElement>(null);
  const addRow = () => {
    addedRow.current = true;
    c.addRow();
  };
  const removeRow = (index: number) => {
    c.removeRow(index);
    const next = Math.max(0, index - 1);
    requestAnimationFrame(() => {
      section.current?.querySelectorAll('.send-recipient')[next]?.querySelector('input')?.focus();
    });
  };
  return (
    <>
      <section className="stack" aria-labelledby="send-recipients" ref={section}>
        <div className="row-between">
          <h2 id="send-recipients" className="send-section-title">
            Recipients
          </h2>
          <Button size="sm" variant="secondary" aria-label="Add recipient" icon={<Plus size={14} aria-hidden />} onClick={addRow}>
            Add Recipient
          </Button>
        </div>
        {c.rows.map((_, i) => (
          <RecipientCard
            key={i}
            c={c}
            index={i}
            focusOnMount={addedRow.current && i === c.rows.length - 1}
            onRemove={() => removeRow(i)}
          />
        ))}
        <p className="send-available muted">Available: {formatDecimal(nicksToNock(c.availableNicks), 8)} NOCK</p>
      </section>

      <Card className="send-fee-card">
        <div className="row-between">
          <span>Network Fee</span>
          <FeeValue c={c} />
        </div>
        {c.previewError && (
          <p className="field-error" role="alert">
            {c.previewError}
          </p>
        )}
      </Card>

      <Card className="send-private">
        <div className="send-toggle">
          <Switch
            id={privateId}
            label="Toggle private outputs"
            checked={c.privateOutputs}
            disabled={c.device}
            describedBy={`${privateId}-note`}
            onCheckedChange={c.setPrivateOutputs}
          />
          <label htmlFor={privateId}>
            <strong>Private outputs</strong>
            <span id={`${privateId}-note`} className="muted send-toggle-note">
              Omit lock noteData from output notes
            </span>
          </label>
        </div>
        {c.device && <p className="muted">Hardware wallets always use public outputs.</p>}
      </Card>

      <Card title="Transaction Summary" className="send-summary">
        <dl className="detail-list">
          {positive.map((n, i) => (
            <div className="detail-row" key={i}>
              <dt>Recipient #{i + 1}</dt>
              <dd>
                {formatNock2to8(nicksToNock(n))} NOCK <Usd nock={nicksToNock(n)} />
              </dd>
            </div>
          ))}
          <div className="detail-row">
            <dt>Net sent</dt>
            <dd>
              {formatNock2to8(nicksToNock(net))} NOCK <Usd nock={nicksToNock(net)} />
            </dd>
          </div>
          <div className="detail-row">
            <dt>Total fees</dt>
            <dd>
              {c.previewFee === null ? '—' : formatNicks(c.previewFee)}
              {c.previewFee !== null && <Usd nock={nicksToNock(c.previewFee)} />}
            </dd>
          </div>
          <div className="detail-row send-total">
            <dt>Total</dt>
            <dd>
              {c.previewFee === null ? (
                '—'
              ) : (
                <>
                  {formatNock2to8(nicksToNock(net + c.previewFee))} NOCK <Usd nock={nicksToNock(net + c.previewFee)} />
                </>
              )}
            </dd>
          </div>
        </dl>
      </Card>

      {c.error && <Banner tone="danger">{c.error}</Banner>}
      {c.stranded ? (
        <StrandedNotice c={c} />
      ) : (
        <Button variant="primary" size="lg" block busy={c.busy} disabled={!hasValid || c.busy} onClick={() => void c.openReview()}>
          {c.busy ? 'Sending...' : 'Send Transaction'}
        </Button>
      )}
    </>
  );
}

export function SendScreen({ routeData }: ScreenProps) {
  const c = useSend(routeData);
  const title = c.mode === 'bridge' ? 'Bridge to Base' : 'Send';

  useEffect(() => {
    if (c.scrollPosition !== undefined) {
      const el = workspaceScroller();
      if (el) el.scrollTop = c.scrollPosition;
    }
    // Only on opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <section className="send-screen stack" aria-labelledby="send-title">
      <header className="screen-head">
        <IconButton label="Back" icon={<ArrowLeft size={18} aria-hidden />} onClick={() => useRouter.getState().navigate('dashboard')} />
        <h1 id="send-title">{title}</h1>
      </header>

      <div className="send-modes row-between">
        <div className="send-mode-switch" role="group" aria-label="Mode">
          <button type="button" className={c.mode === 'send' ? 'active' : ''} aria-pressed={c.mode === 'send'} onClick={() => c.setMode('send')}>
            Send
          </button>
          <button
            type="button"
            className={c.mode === 'bridge' ? 'active' : ''}
            aria-pressed={c.mode === 'bridge'}
            onClick={() => c.setMode('bridge')}
          >
            Bridge to Base
          </button>
        </div>
        <Button
          size="sm"
          variant="ghost"
          title="View wNOCK on Base"
          icon={<ExternalLink size={14} aria-hidden />}
          onClick={() => void openUrl(WNOCK_MARKET_URL).catch(() => undefined)}
        >
          View wNOCK on Base
        </Button>
      </div>

      {c.mode === 'send' ? <SendForm c={c} /> : <BridgeForm c={c} />}

      <PaymentConfirmDialog c={c} />
    </section>
  );
}
