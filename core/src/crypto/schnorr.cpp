// Keys, signatures and their encodings; deterministic Schnorr over Tip5.

#include <cstdio>
#include <cstring>

#include "curve_internal.hpp"
#include "common/declassify.hpp"
#include "scalar.hpp"
#include "u64_tuple.hpp"

namespace pellacor {
namespace {

// Signs and verifies Schnorr signatures over the Cheetah curve, and converts keys, scalars and
// signatures between limbs, bytes, big integers and nouns. Signing goes through sign_with, which
// derives a nonce k from key and message, hashes the point k*G into a challenge e and returns e
// with s = k + e*x mod n. Verifying goes through verify_with, which rebuilds that point from s, e
// and the public key and expects the same challenge. Each takes the point arithmetic as a
// callable, so the fast and affine entry points share every other step. Both sides must hash
// identical words, so they share canonical and challenge_hash.
constexpr const char* ERR_ORDER = "Secret key must be less than curve order";
constexpr const char* ERR_NONCE = "Generated nonce is zero";
constexpr const char* ERR_CHAL = "Generated challenge is zero";
constexpr const char* ERR_SIG = "Generated signature is zero";

// Seventeen chars hold the sixteen hex digits of the largest 64-bit value and the terminating
// zero.
std::string limb_error(int i, std::uint64_t v) {
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(v));
    return "Secret key T8 component " + std::to_string(i) + " (" + hex + ") must be less than 2^32";
}

// T8 (limbs below 2^32) to four 64-bit words.
scalar::U256 t8_words(const T8& t) {
    // Limb 2i is the low half of word i and limb 2i+1 the high half: limbs 1, 2 give the word
    // 0x200000001. Bits at or above 2^32 in a limb are dropped, so sign_with checks the limbs
    // before calling this.
    scalar::U256 r;
    for (int i = 0; i < 4; ++i) r[i] = (t.limbs[2 * i] & 0xFFFFFFFFULL) | (t.limbs[2 * i + 1] << 32);
    return r;
}

T8 words_t8(const scalar::U256& w) {
    T8 t;
    for (int i = 0; i < 4; ++i) {
        t.limbs[2 * i] = w[i] & 0xFFFFFFFFULL;
        t.limbs[2 * i + 1] = w[i] >> 32;
    }
    return t;
}

// R.x, R.y, P.x, P.y, m: 29 words, on the stack.
Hash challenge_hash(const CheetahPoint& r, const SchnorrPubkey& pk, const Hash& m) {
    // The count is 4 * 6 coordinate words plus 5 digest words. Signer and verifier both hash
    // through here, so a change of order or offsets makes existing signatures fail. The points'
    // inf flags are not part of the input.
    std::array<std::uint64_t, 29> in;
    std::memcpy(&in[0], r.x.c.data(), 48);
    std::memcpy(&in[6], r.y.c.data(), 48);
    std::memcpy(&in[12], pk.point.x.c.data(), 48);
    std::memcpy(&in[18], pk.point.y.c.data(), 48);
    std::memcpy(&in[24], m.d.data(), 40);
    return hash_varlen(in);
}

// Adds no 2^32 limit of its own on the limbs; sign_with and t8_scalar each deal with larger ones.
Result<T8> decode_tuple8(Noun n) {
    T8 t;
    PELLACOR_TRY(read_u64_tuple(n, t.limbs));
    return t;
}

Noun f6_noun(const F6Element& e, NounSlab& slab) {
    Noun items[6];
    for (int i = 0; i < 6; ++i) items[i] = slab.atom(e.c[i]);
    return slab.tuple(std::span<const Noun>(items, 6));
}

Result<F6Element> f6_from_noun(Noun n) {
    F6Element e;
    PELLACOR_TRY(read_u64_tuple(n, e.c));
    return e;
}

}  // namespace

// ---- T8 ---------------------------------------------------------------------

T8 T8::from_be32(std::span<const std::uint8_t, 32> be) {
    // The value may be a secret key, so the intermediate words are wiped once the limbs are
    // filled.
    scalar::U256 w = scalar::from_be32(be);
    T8 t = words_t8(w);
    secure_wipe(w.data(), sizeof(w));
    return t;
}

std::array<std::uint8_t, 32> T8::to_be32() const {
    scalar::U256 w = t8_words(*this);
    auto out = scalar::to_be32(w);
    secure_wipe(w.data(), sizeof(w));
    return out;
}

// Horner's rule from the top limb down. Limbs are added, not masked, so one above 2^32 carries
// into the next position, unlike in to_be32. mpz_import takes all 64 bits whatever the width of
// unsigned long on the platform.
mpz_class T8::to_mpz() const {
    mpz_class v = 0;
    for (int i = 7; i >= 0; --i) {
        mpz_class limb;
        std::uint64_t l = limbs[i];
        mpz_import(limb.get_mpz_t(), 1, -1, 8, 0, 0, &l);
        v = (v << 32) + limb;
    }
    return v;
}

T8 T8::from_mpz(const mpz_class& v) {
    std::array<std::uint8_t, 32> be{};
    std::size_t count = 0;
    std::uint8_t buf[32] = {};
    // Exports big-endian bytes without leading zeros, so the copy below right-aligns them: 0x1234
    // gives count 2 and lands in bytes 30 and 31. Zero gives count 0 and leaves all 32 bytes zero.
    mpz_export(buf, &count, 1, 1, 1, 0, v.get_mpz_t());
    std::memcpy(be.data() + (32 - count), buf, count);
    return from_be32(be);
}

Noun T8::to_noun(NounSlab& slab) const {
    Noun items[8];
    for (int i = 0; i < 8; ++i) items[i] = slab.atom(limbs[i]);
    return slab.tuple(std::span<const Noun>(items, 8));
}

Result<T8> T8::from_noun(Noun n) { return decode_tuple8(n); }

void T8::wipe() { secure_wipe(limbs.data(), sizeof(limbs)); }

// ---- public keys ------------------------------------------------------------

Noun SchnorrPubkey::to_noun(NounSlab& slab) const {
    // The last item is 0 for the point at infinity and 1 otherwise; from_noun reads it back the
    // same way.
    return slab.tuple({f6_noun(point.x, slab), f6_noun(point.y, slab), Noun::direct(point.inf ? 0 : 1)});
}

Result<SchnorrPubkey> SchnorrPubkey::from_noun(Noun n) {
    // A three-item tuple nests to the right as [x [y flag]], so both the noun and its tail must be
    // cells before their parts are read.
    if (!n.is_cell() || !n.tail().is_cell()) return Err("Expected cell, found atom");
    PELLACOR_ASSIGN(F6Element x, f6_from_noun(n.head()));
    PELLACOR_ASSIGN(F6Element y, f6_from_noun(n.tail().head()));
    Noun flag = n.tail().tail();
    if (!flag.is_atom()) return Err("Expected atom, found cell");
    auto f = flag.as_u64();
    if (!f || *f > 1) return Err("Custom error: not a loobean");
    return SchnorrPubkey{CheetahPoint{x, y, *f == 0}};
}

// Layout: a 0x01 byte, then y, then x, each from coefficient 5 down to 0 in big-endian words. So
// y.c[5] fills bytes 1 to 8 and x.c[0] bytes 89 to 96. from_bytes97 must read in this same order.
std::array<std::uint8_t, 97> SchnorrPubkey::to_bytes97() const {
    std::array<std::uint8_t, 97> out{};
    out[0] = 0x01;
    std::size_t pos = 1;
    auto put = [&](std::uint64_t v) {
        for (int b = 7; b >= 0; --b) out[pos++] = static_cast<std::uint8_t>(v >> (8 * b));
    };
    for (int i = 5; i >= 0; --i) put(point.y.c[i]);
    for (int i = 5; i >= 0; --i) put(point.x.c[i]);
    return out;
}

Result<SchnorrPubkey> SchnorrPubkey::from_bytes97(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 97 || bytes[0] != 0x01) return Err(crypto_error::INVALID_EXTENDED_KEY);
    std::size_t pos = 1;
    auto get = [&] {
        std::uint64_t v = 0;
        for (int b = 0; b < 8; ++b) v = (v << 8) | bytes[pos++];
        return v;
    };
    SchnorrPubkey pk;
    // The 97 bytes carry no infinity flag, so a decoded key is always marked finite.
    pk.point.inf = false;
    for (int i = 5; i >= 0; --i) pk.point.y.c[i] = get();
    for (int i = 5; i >= 0; --i) pk.point.x.c[i] = get();
    return pk;
}

// Hashes the noun form, infinity flag included, in a slab that lives only for this call. If the
// noun hash reports an error, the result is the default Hash.
Hash SchnorrPubkey::to_hash() const {
    NounSlab slab;
    auto h = hash_noun_varlen(to_noun(slab));
    return h.ok() ? *h : Hash{};
}

// ---- signatures -------------------------------------------------------------

Noun SchnorrSignature::to_noun(NounSlab& slab) const { return slab.cell(chal.to_noun(slab), sig.to_noun(slab)); }

// Writes the word sequence directly, without building nouns, so it has to follow the layout of
// to_noun.
Hash SchnorrSignature::to_hash() const {
    // The leaf count, the sixteen limbs, then the shape: a cell gives 0, its
    // head's shape, 1, its tail's; an 8-tuple gives 0 1 seven times.
    std::array<std::uint64_t, 47> words{};
    words[0] = 16;
    for (int i = 0; i < 8; ++i) {
        words[1 + i] = chal.limbs[i];
        words[9 + i] = sig.limbs[i];
    }
    // One count and sixteen limbs fill words 0 to 16. The shape takes 1 + 14 + 1 + 14 = 30 more,
    // which ends exactly at 47.
    std::size_t at = 17;
    words[at++] = 0;
    for (int i = 0; i < 7; ++i) {
        words[at++] = 0;
        words[at++] = 1;
    }
    words[at++] = 1;
    for (int i = 0; i < 7; ++i) {
        words[at++] = 0;
        words[at++] = 1;
    }
    return hash_varlen(words);
}

Result<SchnorrSignature> SchnorrSignature::from_noun(Noun n) {
    if (!n.is_cell()) return Err("Expected cell, found atom");
    PELLACOR_ASSIGN(T8 c, decode_tuple8(n.head()));
    PELLACOR_ASSIGN(T8 s, decode_tuple8(n.tail()));
    return SchnorrSignature{c, s};
}

// ---- Schnorr ----------------------------------------------------------------

Hash hash_transcript_list(std::initializer_list<std::span<const std::uint64_t>> lists) {
    // The lists are joined with no separators, so {1, 2}, {3} and {1}, {2, 3} give the same hash.
    std::vector<std::uint64_t> all;
    for (auto l : lists) all.insert(all.end(), l.begin(), l.end());
    return hash_varlen(all);
}

// Only the first four digest words count, read as base-p digits and reduced modulo n; the fifth is
// ignored.
std::array<std::uint8_t, 32> trunc_g_order_to_be32(const Hash& d) { return scalar::to_be32(scalar::from_digest(d)); }

namespace {

// The steps shared by both signing paths. `mul_g` computes k*G.
SchnorrPubkey canonical(const SchnorrPubkey& pk);

// The result verifies only if pk_in is the point x*G for this sk, which the caller must ensure.
// Failures come back as errors, with no retry under another nonce.
template <class MulG>
Result<SchnorrSignature> sign_with(const T8& sk, const SchnorrPubkey& pk_in, const Hash& m, MulG mul_g) {
    SchnorrPubkey pk = canonical(pk_in);
    // Must run before t8_words, which would silently cut an oversized limb down to a different
    // key.
    for (int i = 0; i < 8; ++i)
        if (declassify(sk.limbs[i] > 0xFFFFFFFFULL)) return Err(limb_error(i, sk.limbs[i]));
    scalar::U256 x = t8_words(sk);
    if (!declassify(scalar::less_than_n(x))) {
        secure_wipe(x.data(), sizeof(x));
        return Err(ERR_ORDER);
    }
    // Nonce transcript: P.x, P.y, m, the eight limbs of sk. It holds the
    // secret, so it is hashed with the constant-time permutation.
    std::array<std::uint64_t, 25> tr;
    std::memcpy(&tr[0], pk.point.x.c.data(), 48);
    std::memcpy(&tr[6], pk.point.y.c.data(), 48);
    std::memcpy(&tr[12], m.d.data(), 40);
    std::memcpy(&tr[17], sk.limbs.data(), 64);
    // The nonce depends only on key and message, so signing again gives the same signature. A
    // nonce shared by two different challenges would reveal x as (s1 - s2) / (e1 - e2) mod n,
    // which is why m is in the transcript.
    Hash kd = hash_varlen_ct(tr);
    secure_wipe(tr.data(), sizeof(tr));
    scalar::U256 k = scalar::from_digest(kd);
    secure_wipe(kd.d.data(), sizeof(kd.d));

    // This error stands unless the block below replaces it, so a zero k leaves through the same
    // wipes as every later outcome.
    Result<SchnorrSignature> out = Err(ERR_NONCE);
    if (!declassify(scalar::is_zero(k))) {
        CheetahPoint r = mul_g(k);
        // The nonce point is public: a verifier recomputes it from the
        // signature and the public key (s·G − e·P). Only k stays secret.
        declassify_bytes(&r, sizeof(r));
        scalar::U256 e = scalar::from_digest(challenge_hash(r, pk, m));
        if (declassify(scalar::is_zero(e))) {
            out = Err(ERR_CHAL);
        } else {
            // With k = 5, x = 3 and e = 2, s is 11, and the verifier gets 11*G - 2*(3*G) = 5*G,
            // the nonce point. Both inputs of mul_mod are below n, as it requires: x by the check
            // above, e by from_digest.
            scalar::U256 ex = scalar::mul_mod(e, x);
            scalar::U256 s = scalar::add_mod(k, ex);
            secure_wipe(ex.data(), sizeof(ex));
            if (declassify(scalar::is_zero(s)))
                out = Err(ERR_SIG);
            else
                out = SchnorrSignature{words_t8(e), words_t8(s)};
            secure_wipe(s.data(), sizeof(s));
        }
        secure_wipe(&r, sizeof(r));
    }
    secure_wipe(k.data(), sizeof(k));
    secure_wipe(x.data(), sizeof(x));
    return out;
}

// The value Σ limb_i 2^(32 i) of a T8 (limbs of any size, as received) in
// four words; false when it is not below n.
bool t8_scalar(const T8& t, scalar::U256& out) {
    using belt::u128;
    // The fifth word collects whatever reaches 2^256 or more, so an oversized value is refused
    // instead of wrapping.
    std::uint64_t w[5] = {};
    for (int i = 0; i < 8; ++i) {
        // Odd limbs start halfway into a word. A limb 1 of 2^32 becomes 2^64, adds nothing to w[0]
        // and carries 1 into w[1], just as a limb 2 of 1 would.
        u128 v = static_cast<u128>(t.limbs[i]) << (32 * (i % 2));
        u128 carry = v;
        for (int j = i / 2; j < 5 && carry != 0; ++j) {
            u128 sum = static_cast<u128>(w[j]) + static_cast<std::uint64_t>(carry);
            w[j] = static_cast<std::uint64_t>(sum);
            carry = (carry >> 64) + (sum >> 64);
        }
    }
    out = {w[0], w[1], w[2], w[3]};
    return w[4] == 0 && scalar::less_than_n(out);
}

// Coordinates read from outside may hold values at or above p; the field
// arithmetic and the sponge both take them modulo p.
SchnorrPubkey canonical(const SchnorrPubkey& pk) {
    SchnorrPubkey out = pk;
    for (auto& c : out.point.x.c) c = belt::canon(c);
    for (auto& c : out.point.y.c) c = belt::canon(c);
    return out;
}

// `r_of(s, P, c)` computes s G + (-(c P)).
template <class ROf>
bool verify_with(const SchnorrPubkey& pk_in, const Hash& m, const SchnorrSignature& sig, ROf r_of) {
    SchnorrPubkey pk = canonical(pk_in);
    scalar::U256 c, s;
    // A value of n or more is refused, not reduced, so s + n is not accepted in place of s.
    if (!t8_scalar(sig.chal, c) || !t8_scalar(sig.sig, s)) return false;
    // An infinite key enters the arithmetic as the identity whatever its coordinates hold, while
    // the hash below still takes the coordinates of pk.
    CheetahPoint p = pk.point.inf ? CheetahPoint::identity() : pk.point;
    CheetahPoint r = r_of(s, p, c);
    // Both sides are already below n, so equal words mean equal scalars.
    return scalar::from_digest(challenge_hash(r, pk, m)) == c;
}

mpz_class u256_mpz(const scalar::U256& v) {
    mpz_class out;
    mpz_import(out.get_mpz_t(), 4, -1, 8, 0, 0, v.data());
    return out;
}

}  // namespace

Result<SchnorrSignature> schnorr_sign_digest(const T8& sk, const SchnorrPubkey& pk, const Hash& m) {
    // The projective coordinates depend on how k was processed, not just on the resulting point,
    // so they are wiped after conversion.
    return sign_with(sk, pk, m, [](const scalar::U256& k) {
        curve::Proj r = curve::comb_mul_ct(k);
        CheetahPoint a = curve::proj_to_affine(r);
        secure_wipe(&r, sizeof(r));
        return a;
    });
}

// Differs from schnorr_sign_digest only in the routine that computes k*G.
Result<SchnorrSignature> schnorr_sign_digest_affine(const T8& sk, const SchnorrPubkey& pk, const Hash& m) {
    return sign_with(sk, pk, m, [](const scalar::U256& k) {
        auto be = scalar::to_be32(k);
        return cheetah_pub_from_sk_affine(be);
    });
}

bool schnorr_verify_digest(const SchnorrPubkey& pk, const Hash& m, const SchnorrSignature& sig) {
    return verify_with(pk, m, sig, [](const scalar::U256& s, const CheetahPoint& p, const scalar::U256& c) {
        return curve::verify_point(s, p, c);
    });
}

// Does the same check with plain point operations on big integers: s*G plus the negated c*P.
bool schnorr_verify_digest_affine(const SchnorrPubkey& pk, const Hash& m, const SchnorrSignature& sig) {
    return verify_with(pk, m, sig, [](const scalar::U256& s, const CheetahPoint& p, const scalar::U256& c) {
        return CheetahPoint::generator().scalar_mul(u256_mpz(s)).add(p.scalar_mul(u256_mpz(c)).neg());
    });
}

}  // namespace pellacor
