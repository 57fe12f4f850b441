// "Bridge to Base": one deposit to the bridge lock naming a Base address.

import { useId } from 'react';
import { Button } from '../../components/Button';
import { Card } from '../../components/Card';
import { Banner } from '../../components/Feedback';
import { TextField } from '../../components/TextField';
import { formatDecimal, formatNock, formatUsdEstimate, nicksToNock, parseNockAmount } from '../../lib/amount';
import { MIN_BRIDGE_DEPOSIT_NICKS } from '../../lib/bridge';
import { useNockPrice } from '../../state/price';
import { StrandedNotice } from './StrandedNotice';
import { formatNock2to8 } from './send-logic';
import type { SendController } from './use-send';

export const BRIDGE_WAIT_BLOCKS = 400;
const MIN_NOCK = Number(MIN_BRIDGE_DEPOSIT_NICKS) / 65_536;
export const MIN_TEXT = MIN_NOCK.toLocaleString();

export function BridgeForm({ c }: { c: SendController }) {
  const price = useNockPrice();
  const amountId = useId();
  const nicks = parseNockAmount(c.bridgeAmount);
  const amountNock = (nicks ?? 0) / 65_536;
  const highEnough = amountNock >= MIN_NOCK;
  const ready = highEnough && c.baseAddressValid;
  const addressHint = c.baseAddress !== '' && !c.baseAddressValid;
  const amountHint = c.bridgeAmount !== '' && !highEnough;
  const usd = (nock: number) => formatUsdEstimate(nock, price);
  const q = c.quote;
  const canSend = ready && !c.busy && !c.calculating && c.previewFee !== null && !c.previewError;
  return (
    <>
      <div className="bridge-warning" role="note">
        <strong>Important</strong>
        <p>
          Bridge transactions require at least <em>{MIN_TEXT} NOCK</em> and wait at least <em>{BRIDGE_WAIT_BLOCKS} blocks</em> after L1
          confirmation before bridge processing.
        </p>
      </div>

      <TextField
        label="Base Chain Address"
        mono
        placeholder="0x..."
        value={c.baseAddress}
        onChange={(e) => c.setBaseAddress(e.target.value)}
        error={addressHint ? 'Enter a valid EVM address (0x + 40 hex characters)' : undefined}
      />

      <div className={['field', amountHint ? 'field-invalid' : ''].join(' ')}>
        <div className="row-between">
          <label className="field-label" htmlFor={amountId}>
            Amount
          </label>
          <span className="muted">Min: {MIN_TEXT} NOCK</span>
        </div>
        <div className="field-control">
          <input
            id={amountId}
            className="input send-amount-input"
            inputMode="decimal"
            placeholder="100,000"
            autoComplete="off"
            aria-invalid={amountHint || undefined}
            aria-describedby={amountHint ? `${amountId}-error` : undefined}
            value={c.bridgeAmount}
            onChange={(e) => c.setBridgeAmount(e.target.value)}
          />
          <span className="send-unit">NOCK</span>
        </div>
        {nicks !== undefined && usd(amountNock) && <span className="send-usd muted">{usd(amountNock)}</span>}
        {amountHint && (
          <p className="field-error" id={`${amountId}-error`} role="alert">
            Minimum {MIN_TEXT} NOCK required
          </p>
        )}
      </div>

      <p className="send-available muted">Available: {formatDecimal(nicksToNock(c.availableNicks), 8)} NOCK</p>

      <Card title="Bridge Summary" className="send-summary">
        <dl className="detail-list">
          <div className="detail-row">
            <dt>Destination</dt>
            <dd className="mono bridge-destination" title={c.baseAddress}>
              {q?.destination || c.baseAddress || '-'}
            </dd>
          </div>
          <div className="detail-row">
            <dt>Amount</dt>
            <dd>
              {c.bridgeAmount === '' ? '0' : formatNock2to8(amountNock)} NOCK {usd(amountNock) ?? ''}
            </dd>
          </div>
          <div className="detail-row">
            <dt>Protocol fee (≈0.3%, from payout)</dt>
            <dd>{q ? formatNock(Number(q.protocolFee), 8) : '—'} NOCK</dd>
          </div>
          <div className="detail-row">
            <dt>Expected on Base</dt>
            <dd>{q ? formatNock(Number(q.expectedReceived), 8) : '—'} NOCK</dd>
          </div>
          <div className="detail-row">
            <dt>Network fee</dt>
            <dd data-testid="network-fee">
              {c.calculating ? 'Calculating…' : c.previewFee === null ? '—' : `${formatNock(c.previewFee, 8)} NOCK`}
            </dd>
          </div>
          <div className="detail-row send-total">
            <dt>Total NOCK debited</dt>
            <dd>{q && c.previewFee !== null ? formatNock(Number(q.amount) + c.previewFee, 8) : '—'} NOCK</dd>
          </div>
          {c.previewError && (
            <p className="field-error" role="alert">
              {c.previewError}
            </p>
          )}
          <div className="detail-row">
            <dt>Estimated wait</dt>
            <dd>At least {BRIDGE_WAIT_BLOCKS} confirmations + bridge processing</dd>
          </div>
        </dl>
      </Card>

      {c.error && <Banner tone="danger">{c.error}</Banner>}
      {c.stranded ? (
        <StrandedNotice c={c} />
      ) : (
        <Button variant="primary" size="lg" block busy={c.busy} disabled={!canSend} onClick={() => void c.openReview()}>
          {c.busy ? 'Bridging...' : 'Bridge to Base'}
        </Button>
      )}
    </>
  );
}
