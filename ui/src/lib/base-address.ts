// Base (EVM) destination addresses: shape, zero address and the mixed-case
// checksum, which guards against a mistyped deposit destination.
import { keccak_256 } from '@noble/hashes/sha3.js';

export const BASE_ADDRESS_FORMAT_ERROR = 'Enter a Base address: 0x followed by 40 hexadecimal characters';
export const BASE_ADDRESS_ZERO_ERROR = 'The Base destination cannot be the zero address';
export const BASE_ADDRESS_CHECKSUM_ERROR = 'Base address checksum does not match. Check the receiving address';

const ADDRESS_PATTERN = /^0x[0-9a-fA-F]{40}$/;

/**
 * Checks a typed Base address and returns it as "0x" + 40 lower-case digits.
 * Mixed-case input must carry a valid checksum (Keccak-256 of the lower-case
 * digits; a letter is upper case exactly where the hash nibble is 8 or more).
 * All-lower and all-upper input carries no checksum and is accepted as is.
 * Throws an Error with the text to show.
 */
export function parseBaseAddress(text: string): string {
  const trimmed = text.trim();
  if (!ADDRESS_PATTERN.test(trimmed)) throw new Error(BASE_ADDRESS_FORMAT_ERROR);
  const digits = trimmed.slice(2);
  const lower = digits.toLowerCase();
  if (/^0{40}$/.test(digits)) throw new Error(BASE_ADDRESS_ZERO_ERROR);
  const mixed = digits !== lower && digits !== digits.toUpperCase();
  if (mixed && !hasValidChecksum(digits)) throw new Error(BASE_ADDRESS_CHECKSUM_ERROR);
  return '0x' + lower;
}

/** The checksummed (mixed-case) form of 40 hexadecimal digits, without "0x". */
export function checksumDigits(digits: string): string {
  const lower = digits.toLowerCase();
  const hash = keccak_256(new TextEncoder().encode(lower));
  let out = '';
  for (let i = 0; i < lower.length; i++) {
    const byte = hash[i >> 1];
    const nibble = i % 2 === 0 ? byte >> 4 : byte & 0x0f;
    out += nibble >= 8 ? lower[i].toUpperCase() : lower[i];
  }
  return out;
}

function hasValidChecksum(digits: string): boolean {
  return checksumDigits(digits) === digits;
}
