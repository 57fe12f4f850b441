import { describe, expect, it } from 'vitest';
import {
  BASE_ADDRESS_CHECKSUM_ERROR,
  BASE_ADDRESS_FORMAT_ERROR,
  BASE_ADDRESS_ZERO_ERROR,
  checksumDigits,
  parseBaseAddress,
} from './base-address';

// The published examples of the mixed-case checksum (EIP-55).
const CHECKSUMMED = [
  '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed',
  '0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359',
  '0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB',
  '0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb',
];
const ALL_CAPS = ['0x52908400098527886E0F7030069857D2E4169EE7', '0x8617E340B3D01FA5F11F306F4090FD50E238070D'];
const ALL_LOWER = ['0xde709f2102306220921060314715629080e2fb77', '0x27b1fdb04752bbc536007a920d24acb045561c26'];

function flipCase(address: string, index: number): string {
  const c = address[index];
  const flipped = c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase();
  return address.slice(0, index) + flipped + address.slice(index + 1);
}

describe('parseBaseAddress', () => {
  it.each([...CHECKSUMMED, ...ALL_CAPS, ...ALL_LOWER])('accepts %s and returns it in lower case', (address) => {
    expect(parseBaseAddress(address)).toBe('0x' + address.slice(2).toLowerCase());
  });

  it.each(CHECKSUMMED)('computes the published checksum of %s', (address) => {
    expect(checksumDigits(address.slice(2).toLowerCase())).toBe(address.slice(2));
  });

  it('refuses every one-letter case flip of a checksummed address', () => {
    for (const address of CHECKSUMMED) {
      for (let i = 2; i < address.length; i++) {
        if (!/[a-fA-F]/.test(address[i])) continue;
        const flipped = flipCase(address, i);
        // Flipping the only letter of one case can turn the text all-lower or all-upper,
        // which carries no checksum; none of the published examples is that close.
        expect(() => parseBaseAddress(flipped), `${address} flipped at ${i}`).toThrow(BASE_ADDRESS_CHECKSUM_ERROR);
      }
    }
  });

  it('trims surrounding spaces', () => {
    expect(parseBaseAddress(`  ${CHECKSUMMED[0]}\n`)).toBe(CHECKSUMMED[0].toLowerCase());
  });

  it.each([
    ['', BASE_ADDRESS_FORMAT_ERROR],
    ['0x', BASE_ADDRESS_FORMAT_ERROR],
    ['5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed', BASE_ADDRESS_FORMAT_ERROR],
    ['0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed', BASE_ADDRESS_FORMAT_ERROR],
    ['0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe', BASE_ADDRESS_FORMAT_ERROR],
    ['0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAedd', BASE_ADDRESS_FORMAT_ERROR],
    ['0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg', BASE_ADDRESS_FORMAT_ERROR],
    ['0x5aAeb6053F3E94C9b9A09f3366 435E7Ef1BeAed', BASE_ADDRESS_FORMAT_ERROR],
    ['0x' + '0'.repeat(40), BASE_ADDRESS_ZERO_ERROR],
    [' 0x' + '0'.repeat(40) + ' ', BASE_ADDRESS_ZERO_ERROR],
  ])('refuses %j', (text, error) => {
    expect(() => parseBaseAddress(text)).toThrow(error);
  });

  it('accepts the smallest non-zero address', () => {
    expect(parseBaseAddress('0x' + '0'.repeat(39) + '1')).toBe('0x' + '0'.repeat(39) + '1');
  });
});
