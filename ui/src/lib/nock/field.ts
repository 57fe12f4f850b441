// The Goldilocks prime field, p = 2^64 − 2^32 + 1, on BigInts. Plain modular
// arithmetic: this module is a second implementation for cross-checking, and
// favours obviousness over speed.

export const P = (1n << 64n) - (1n << 32n) + 1n;
const R = (1n << 64n) % P; // 2^64 mod p: the Montgomery factor
const R_INVERSE = (1n << 128n) % P; // 2^−64 mod p, since 2^192 ≡ 1

export function add(a: bigint, b: bigint): bigint {
  return (a + b) % P;
}

export function mul(a: bigint, b: bigint): bigint {
  return (a * b) % P;
}

export function pow(base: bigint, exponent: bigint): bigint {
  let result = 1n;
  let b = base % P;
  for (let e = exponent; e > 0n; e >>= 1n) {
    if (e & 1n) result = (result * b) % P;
    b = (b * b) % P;
  }
  return result;
}

/** Into Montgomery form: v·2^64 mod p (any 64-bit v is taken modulo p). */
export function toMontgomery(v: bigint): bigint {
  return ((v % P) * R) % P;
}

/** Out of Montgomery form: y·2^−64 mod p. */
export function fromMontgomery(y: bigint): bigint {
  return (y * R_INVERSE) % P;
}
