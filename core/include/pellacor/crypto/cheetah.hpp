#pragma once
// The Cheetah curve over F_p^6 and Schnorr signatures over Tip5 digests.
//
//   std::array<std::uint8_t, 32> sk_be = ...;            // secret scalar, big-endian
//   SchnorrPubkey pk{cheetah_pub_from_sk(sk_be)};
//   T8 sk = T8::from_be32(sk_be);
//   Result<SchnorrSignature> sig = schnorr_sign_digest(sk, pk, digest);
//   bool ok = schnorr_verify_digest(pk, digest, *sig);
//   sk.wipe();
//
// Signing and the public key from a secret run in constant time: no branch
// and no memory index depends on secret bits (fixed-base comb with masked
// table selection, complete projective formulas). Verification works on
// public data only and takes the fastest path. `CheetahPoint::scalar_mul` is
// the plain affine right-to-left double-and-add and defines the results every
// faster path must reproduce.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include <gmpxx.h>

#include "pellacor/common/bytes.hpp"
#include "pellacor/common/result.hpp"
#include "pellacor/crypto/belt.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor {

// ---- F_p^6 = F_p[u]/(u^6 - 7) -----------------------------------------------

struct F6Element {
    std::array<Belt, 6> c{};  // c0 + c1 u + … + c5 u^5, each below p

    static constexpr F6Element zero() { return {}; }
    static constexpr F6Element one() { return F6Element{{1, 0, 0, 0, 0, 0}}; }

    bool is_zero() const { return (c[0] | c[1] | c[2] | c[3] | c[4] | c[5]) == 0; }
    friend bool operator==(const F6Element&, const F6Element&) = default;

    F6Element operator+(const F6Element& o) const {
        F6Element r;
        // a + b = a - (p - b), canonical for canonical a, b.
        for (int i = 0; i < 6; ++i) r.c[i] = belt::sub(c[i], belt::P - o.c[i]);
        return r;
    }
    F6Element operator-(const F6Element& o) const {
        F6Element r;
        for (int i = 0; i < 6; ++i) r.c[i] = belt::sub(c[i], o.c[i]);
        return r;
    }
    F6Element operator-() const {
        F6Element r;
        for (int i = 0; i < 6; ++i) r.c[i] = belt::sub(0, c[i]);
        return r;
    }
    // Product modulo u^6 - 7: each output coefficient's six products are
    // summed exactly and reduced once (constant time, like every operation
    // here).
    F6Element operator*(const F6Element& o) const;
    F6Element square() const;
    F6Element mul_scalar(Belt s) const;
    // The multiplicative inverse through the norm to F_p (constant time);
    // zero maps to zero.
    F6Element inverse() const;
};

// Plain schoolbook product modulo u^6 - 7 (reference for tests).
F6Element f6_mul_schoolbook(const F6Element& a, const F6Element& b);

// ---- points -----------------------------------------------------------------

// Affine point of y^2 = x^3 + x + B; the identity is x = 0, y = 1, inf.
struct CheetahPoint {
    F6Element x = F6Element::zero();
    F6Element y = F6Element::one();
    bool inf = true;

    static CheetahPoint identity() { return {}; }
    static const CheetahPoint& generator();

    friend bool operator==(const CheetahPoint&, const CheetahPoint&) = default;

    CheetahPoint add(const CheetahPoint& o) const;
    CheetahPoint doubled() const;
    CheetahPoint neg() const;
    // Right-to-left binary method on affine points, one inversion per step.
    CheetahPoint scalar_mul(const mpz_class& k) const;
    // The same point computed with Jacobian coordinates and windows
    // (variable time: public points and scalars only). A point used again
    // gets a precomputed table (a few recent points are kept). Falls back to
    // scalar_mul for a point that is not on the curve, so results always
    // agree.
    CheetahPoint scalar_mul_fast(const mpz_class& k) const;

    // y^2 == x^3 + x + B.
    bool on_curve() const;
};

// The curve constant B (derived from the generator).
const F6Element& cheetah_b();
// The group order n of G.
const mpz_class& cheetah_order();
// n as 32 bytes big-endian.
const std::array<std::uint8_t, 32>& cheetah_order_be32();

// G times (32-byte big-endian scalar mod n). Constant time.
CheetahPoint cheetah_pub_from_sk(std::span<const std::uint8_t, 32> sk_be);
// The same through the plain affine method (reference for tests/benchmarks).
CheetahPoint cheetah_pub_from_sk_affine(std::span<const std::uint8_t, 32> sk_be);

// ---- scalars and keys -------------------------------------------------------

// A 256-bit scalar as eight 32-bit limbs in 64-bit fields, limb 0 least
// significant. A value from outside may hold limbs of 2^32 or more.
struct T8 {
    std::array<std::uint64_t, 8> limbs{};

    static T8 from_be32(std::span<const std::uint8_t, 32> be);
    // Precondition: every limb below 2^32.
    std::array<std::uint8_t, 32> to_be32() const;
    mpz_class to_mpz() const;  // Σ limb_i 2^(32 i), any limb values
    static T8 from_mpz(const mpz_class& v);  // precondition 0 <= v < 2^256

    Noun to_noun(NounSlab& slab) const;
    // An 8-tuple of atoms below 2^64; the record decoding error texts.
    static Result<T8> from_noun(Noun n);

    void wipe();
    friend bool operator==(const T8&, const T8&) = default;
};

// Public key: a point. Noun [[x0..x5] [y0..y5] inf] with inf a loobean.
struct SchnorrPubkey {
    CheetahPoint point;

    Noun to_noun(NounSlab& slab) const;
    static Result<SchnorrPubkey> from_noun(Noun n);
    // 0x01, then y5 … y0, x5 … x0, each 8 bytes big-endian.
    std::array<std::uint8_t, 97> to_bytes97() const;
    // Error for a wrong length or first byte: "Invalid extended key string".
    static Result<SchnorrPubkey> from_bytes97(std::span<const std::uint8_t> bytes);
    // The public-key hash: hash_noun_varlen of the noun (zero digest if that
    // cannot be computed).
    Hash to_hash() const;

    friend bool operator==(const SchnorrPubkey&, const SchnorrPubkey&) = default;
};

// Schnorr signature: challenge and response. Noun [chal sig].
struct SchnorrSignature {
    T8 chal;
    T8 sig;

    Noun to_noun(NounSlab& slab) const;
    static Result<SchnorrSignature> from_noun(Noun n);
    // hash_noun_varlen of the noun [chal sig], from the limbs directly.
    Hash to_hash() const;
    friend bool operator==(const SchnorrSignature&, const SchnorrSignature&) = default;
};

// ---- Schnorr ----------------------------------------------------------------

// hash_varlen of the concatenated lists.
Hash hash_transcript_list(std::initializer_list<std::span<const std::uint64_t>> lists);
// (d0 + d1 p + d2 p^2 + d3 p^3) mod n, 32 bytes big-endian.
std::array<std::uint8_t, 32> trunc_g_order_to_be32(const Hash& d);

// Deterministic Schnorr signature of a digest. Errors, in check order:
//   "Secret key T8 component <i> (<hex>) must be less than 2^32"
//   "Secret key must be less than curve order"
//   "Generated nonce is zero", "Generated challenge is zero",
//   "Generated signature is zero"
Result<SchnorrSignature> schnorr_sign_digest(const T8& sk, const SchnorrPubkey& pk, const Hash& m);
// True exactly when the signature verifies. Never fails.
bool schnorr_verify_digest(const SchnorrPubkey& pk, const Hash& m, const SchnorrSignature& sig);

// The same two operations computed with the plain affine method throughout
// (reference for tests and benchmarks; signing is not constant time).
Result<SchnorrSignature> schnorr_sign_digest_affine(const T8& sk, const SchnorrPubkey& pk, const Hash& m);
bool schnorr_verify_digest_affine(const SchnorrPubkey& pk, const Hash& m, const SchnorrSignature& sig);

// ---- shared key-handling error texts ----------------------------------------

namespace crypto_error {
inline constexpr const char* INVALID_SEED = "Invalid seed";
inline constexpr const char* INVALID_PRIVATE_KEY = "Invalid private key";
inline constexpr const char* INVALID_PUBLIC_KEY = "Invalid public key";
inline constexpr const char* INVALID_SIGNATURE = "Invalid signature";
inline constexpr const char* KEY_DERIVATION_FAILED = "Key derivation failed";
inline constexpr const char* BIP39_PREFIX = "BIP39 error: ";
inline constexpr const char* PBKDF2_ERROR = "PBKDF2 error";
inline constexpr const char* INVALID_EXTENDED_KEY = "Invalid extended key string";
inline constexpr const char* BASE58_DECODE_PREFIX = "Base58 decode error: ";
}  // namespace crypto_error

}  // namespace pellacor
