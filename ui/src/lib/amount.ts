// Amounts: counts of nicks, the smallest unit; 1 NOCK = 65,536 nicks.
// Every screen shows and reads amounts through these helpers.

export const NICKS_PER_NOCK = 65_536;
const NICKS_PER_NOCK_N = 65_536n;
const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

/** nicks ÷ 65,536 as a floating-point value. */
export function nicksToNock(nicks: number | bigint): number {
  return Number(nicks) / NICKS_PER_NOCK;
}

const decimalFormats = new Map<number, Intl.NumberFormat>();

/** en-US form with "," thousands separators and exactly `decimals` fraction digits; not finite shows as 0. */
export function formatDecimal(value: number, decimals = 8): string {
  const d = Math.max(0, Math.min(100, Math.trunc(decimals)));
  let f = decimalFormats.get(d);
  if (!f) {
    f = new Intl.NumberFormat('en-US', { minimumFractionDigits: d, maximumFractionDigits: d, useGrouping: true });
    decimalFormats.set(d, f);
  }
  return f.format(Number.isFinite(value) ? value : 0);
}

/** A nick count as NOCK with `decimals` fraction digits. */
export function formatNock(nicks: number | bigint, decimals = 8): string {
  return formatDecimal(nicksToNock(nicks), decimals);
}

/** "1.5 NOCK" from one NOCK up, "1 nick", otherwise "12,345 nicks". */
export function formatNicks(nicks: number | bigint): string {
  const n = Number(nicks);
  if (n >= NICKS_PER_NOCK) {
    const text = nicksToNock(n).toFixed(8).replace(/0+$/, '').replace(/\.$/, '');
    return `${text} NOCK`;
  }
  if (n === 1) return '1 nick';
  return `${n.toLocaleString()} nicks`;
}

const AMOUNT_PATTERN = /^(\d+|\d{1,3}(?:,\d{3})+)(?:\.(\d{1,16}))?$/;

/**
 * Reads a NOCK amount typed by the user ("1,234.5", "0.00001") as a whole
 * number of nicks, rounding half up. Anything else, or a result above
 * 2^53 − 1, gives nothing.
 */
export function parseNockAmount(text: string): number | undefined {
  if (typeof text !== 'string') return undefined;
  const m = AMOUNT_PATTERN.exec(text.trim());
  if (!m) return undefined;
  const integer = BigInt(m[1].replace(/,/g, ''));
  const fractionDigits = m[2] ?? '';
  const scale = 10n ** BigInt(fractionDigits.length);
  const fraction = fractionDigits === '' ? 0n : BigInt(fractionDigits);
  const nicks = ((integer * scale + fraction) * NICKS_PER_NOCK_N + scale / 2n) / scale;
  if (nicks > MAX_SAFE) return undefined;
  return Number(nicks);
}

const usd2 = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const usd3 = new Intl.NumberFormat('en-US', { minimumFractionDigits: 3, maximumFractionDigits: 3 });

/** "~12.34 USD" for a NOCK value at `price`; nothing without a usable value or price. */
export function formatUsdEstimate(value: number, price: number | null | undefined): string | undefined {
  if (!Number.isFinite(value) || value < 0) return undefined;
  if (typeof price !== 'number' || !Number.isFinite(price) || !(price > 0)) return undefined;
  const product = value * price;
  if (!Number.isFinite(product)) return undefined;
  if (product > 0 && product < 0.001) return '<0.001 USD';
  return `~${(product >= 1 ? usd2 : usd3).format(product)} USD`;
}
