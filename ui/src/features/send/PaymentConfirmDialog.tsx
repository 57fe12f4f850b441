// "Confirm payment": the transaction as the wallet core decodes it from the
// signed blob, then the wallet password. A decoded transaction that differs
// from the form is shown with its differences and cannot be confirmed.

import { useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { Dialog } from '../../components/Dialog';
import { Banner, Skeleton } from '../../components/Feedback';
import { PasswordField } from '../../components/TextField';
import { formatNock } from '../../lib/amount';
import { SEND_TEXTS, type Review } from './send-logic';
import type { SendController } from './use-send';

function ReviewTable({ review }: { review: Review }) {
  return (
    <div className="review" aria-label="Decoded transaction">
      <p className="muted review-note">Decoded by the wallet core from the signed transaction.</p>
      <table className="review-table">
        <caption className="visually-hidden">Outputs</caption>
        <thead>
          <tr>
            <th scope="col">Output</th>
            <th scope="col">Address</th>
            <th scope="col" className="num">
              Amount (NOCK)
            </th>
          </tr>
        </thead>
        <tbody>
          {review.lines.map((l, i) => (
            <tr key={i} className={`review-${l.kind}`} data-kind={l.kind}>
              <th scope="row">{l.kind === 'change' ? 'Change (back to this wallet)' : l.kind === 'unexpected' ? 'Unexpected' : l.bridgeDestination ? 'Bridge deposit' : 'Recipient'}</th>
              <td className="mono review-address">
                {l.address}
                {l.bridgeDestination && <span className="review-sub">to Base {l.bridgeDestination}</span>}
              </td>
              <td className="num">{formatNock(l.amount)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <dl className="detail-list">
        <div className="detail-row">
          <dt>Network fee</dt>
          <dd data-testid="review-fee">{formatNock(review.fee)} NOCK</dd>
        </div>
        <div className="detail-row">
          <dt>Notes spent</dt>
          <dd data-testid="review-notes">
            {review.notesSpent}
            {review.inputTotal !== undefined && ` (${formatNock(review.inputTotal)} NOCK)`}
          </dd>
        </div>
        <div className="detail-row">
          <dt>Transaction ID</dt>
          <dd className="mono review-address">{review.txId}</dd>
        </div>
      </dl>
    </div>
  );
}

export function PaymentConfirmDialog({ c }: { c: SendController }) {
  const [password, setPassword] = useState('');
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { review, loading, error: reviewError } = c.reviewState;
  const blocked = !!review && review.problems.length > 0;

  const close = (open: boolean) => {
    if (open || checking) return;
    setPassword('');
    setError(null);
    c.closeDialog();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || checking || !review || blocked) return;
    const typed = password;
    setPassword('');
    setError(null);
    setChecking(true);
    try {
      const problem = await c.confirm(typed);
      setError(problem);
    } finally {
      setChecking(false);
    }
  };

  return (
    <Dialog open={c.dialogOpen} onOpenChange={close} title="Confirm payment" size="lg">
      <form className="stack" onSubmit={(e) => void submit(e)}>
        {loading && (
          <div className="stack-sm" role="status" aria-label="Preparing the transaction">
            <Skeleton />
            <Skeleton />
            <Skeleton width="half" />
          </div>
        )}
        {reviewError && <Banner tone="danger">{reviewError}</Banner>}
        {review && <ReviewTable review={review} />}
        {blocked && (
          <Banner tone="danger" title={SEND_TEXTS.decodedMismatch}>
            <ul className="review-problems">
              {review!.problems.map((p) => (
                <li key={p}>{p}</li>
              ))}
            </ul>
          </Banner>
        )}
        {review && !blocked && (
          <PasswordField
            label="Wallet password"
            autoFocus
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            error={error ?? undefined}
          />
        )}
        <footer className="dialog-footer">
          <Button variant="secondary" disabled={checking} onClick={() => close(false)}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={checking || !password || !review || blocked}>
            {checking ? 'Confirming…' : 'Confirm and Send'}
          </Button>
        </footer>
      </form>
    </Dialog>
  );
}
