// The developer panel's recipient parsing for its transaction sandbox.

export interface SandboxRecipient {
  address: string;
  gift: number;
}

export type ParseResult = { ok: true; recipients: SandboxRecipient[] } | { ok: false; error: string };

export function parseSandboxRecipients(text: string): ParseResult {
  if (text.trim() === '') return { ok: false, error: 'Recipients JSON cannot be empty.' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, error: 'Failed to parse recipients JSON.' };
  }
  if (!Array.isArray(value)) return { ok: false, error: 'Recipients JSON must be an array of { address, gift } objects.' };
  if (value.length === 0) return { ok: false, error: 'Provide at least one recipient.' };
  const out: SandboxRecipient[] = [];
  for (let i = 0; i < value.length; i++) {
    const n = i + 1;
    const r = value[i] as unknown;
    if (!r || typeof r !== 'object' || Array.isArray(r)) return { ok: false, error: `Recipient #${n} must be an object.` };
    const { address, gift } = r as Record<string, unknown>;
    if (typeof address !== 'string' || address.trim() === '') return { ok: false, error: `Recipient #${n} is missing an address.` };
    const g = Number(gift);
    if (typeof gift === 'boolean' || !Number.isFinite(g) || Math.floor(g) <= 0) {
      return { ok: false, error: `Recipient #${n} must have a positive gift amount.` };
    }
    out.push({ address: address.trim(), gift: Math.floor(g) });
  }
  return { ok: true, recipients: out };
}

const SECRET_FIELDS = new Set(['privateKey', 'extendedPrivateKey', 'seedphrase', 'mnemonic', 'chainCode', 'password', 'key']);

/** A reply with every secret field replaced, for showing and keeping in the results list. */
export function redact(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === 'object') {
    return Object.fromEntries(
      Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, SECRET_FIELDS.has(k) ? '[hidden]' : redact(v)]),
    );
  }
  return value;
}
