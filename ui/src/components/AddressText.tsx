import { CopyButton } from './CopyButton';

/** The first and last characters of a long identifier, joined by an ellipsis. */
export function shortenMiddle(text: string, head = 8, tail = 8): string {
  if (text.length <= head + tail + 1) return text;
  return `${text.slice(0, head)}…${text.slice(-tail)}`;
}

export interface AddressTextProps {
  value: string;
  /** Show the whole text (wrapped) instead of its start and end. */
  full?: boolean;
  copy?: boolean;
  head?: number;
  tail?: number;
  className?: string;
}

/** An address, id or key in the monospaced face, with its start and end visible and one-click copy. */
export function AddressText({ value, full = false, copy = true, head, tail, className }: AddressTextProps) {
  return (
    <span className={['address', className ?? ''].join(' ')}>
      <span className={['mono', full ? 'address-full' : 'address-short'].join(' ')} title={value}>
        {full ? value : shortenMiddle(value, head, tail)}
      </span>
      {copy && <CopyButton text={value} label="Copy" />}
    </span>
  );
}

/** An amount in tabular figures with its unit; text comes from the amount helpers. */
export function AmountText({ text, unit = 'NOCK', tone, className }: { text: string; unit?: string; tone?: 'positive' | 'negative'; className?: string }) {
  return (
    <span className={['amount', tone ? `amount-${tone}` : '', className ?? ''].join(' ')}>
      <span className="amount-value">{text}</span>
      {unit && <span className="amount-unit"> {unit}</span>}
    </span>
  );
}
