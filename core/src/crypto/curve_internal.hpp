#pragma once
// Projective point arithmetic shared by the curve and Schnorr code.
// Internal to the crypto module.

#include "pellacor/common/secret.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "scalar.hpp"

namespace pellacor::f6 {

// Scale (x y) + K1 c1 + K2 c2 and Scale x^2 + K1 c1 + K2 c2 (Scale 1, 2 or
// 4; |K| <= 16; c canonical, null where K is 0), with one reduction per
// coefficient: the small multiples join the exact sums of products.
// Canonical results; like every F6 operation, no branch or memory index
// depends on the values (signing uses them). Instantiated in f6.cpp for the
// forms the point formulas use.
template <int Scale, int K1 = 0, int K2 = 0>
F6Element mul_lin(const F6Element& x, const F6Element& y, const F6Element* c1 = nullptr,
                  const F6Element* c2 = nullptr);
template <int Scale, int K1 = 0, int K2 = 0>
F6Element sqr_lin(const F6Element& x, const F6Element* c1 = nullptr, const F6Element* c2 = nullptr);

// x y + S2 z w (S2 = 1, -1 or -2) with one reduction per coefficient,
// canonical, constant time.
template <int S2>
F6Element mul2(const F6Element& x, const F6Element& y, const F6Element& z, const F6Element& w);

}  // namespace pellacor::f6

namespace pellacor::curve {

// Homogeneous projective point (X/Z, Y/Z); the identity is (0 : 1 : 0).
struct Proj {
    F6Element X, Y, Z;
};

Proj proj_add(const Proj& p, const Proj& q);
CheetahPoint proj_to_affine(const Proj& p);
Proj affine_to_proj(const CheetahPoint& a);

// p, 3 p, …, (2 count - 1) p in affine form for an affine p on the curve
// (not the identity), count <= 8, with one inversion. False, and `out`
// left as it was, when p has y = 0 or a step meets equal x-coordinates (a
// point of small order); the caller then takes the general method.
bool odd_multiples_coz(const CheetahPoint& p, CheetahPoint* out, std::size_t count);

// Comb over signed 6-bit digits d_w in [-32, 32): k = Σ d_w 2^(6w).
// table[w][j - 1] = j * 2^(6w) * G in affine coordinates, j = 1 … 32.
inline constexpr int COMB_BITS = 6;
inline constexpr int COMB_HALF = 1 << (COMB_BITS - 1);
inline constexpr int COMB_WINDOWS = (256 + COMB_BITS - 1) / COMB_BITS;
struct CombEntry {
    F6Element x, y;
};
struct Comb {
    CombEntry table[COMB_WINDOWS][COMB_HALF];
};
const Comb& generator_comb();

// k * G for k < 2^256: every window's entry is picked by a masked scan of the
// whole row and added with the complete formulas.
Proj comb_mul_ct(const scalar::U256& k);

// k * G for a public k < 2^256 (width-8 NAF over precomputed multiples of
// 2^(32 i) G, 32 doublings).
CheetahPoint generator_mul_vartime(const scalar::U256& k);

// k * P for public P and k >= 0, as CheetahPoint::scalar_mul would give it
// (that method itself for a point off the curve). Keys seen more than once
// get a table of odd multiples of the sub-bases 2^(32 i) P (kept for the most
// recent keys), which cuts the doublings from 256 to 32.
CheetahPoint scalar_mul_public_key(const CheetahPoint& p, const mpz_class& k);

// s G + (-(c P)) for public s, c < 2^256, exactly as the affine add/neg
// would give it (the identity included): one shared chain of doublings with
// width-NAF digits for both scalars (or the key's table when it has one). A
// point off the curve takes the affine method for its part; an identity P
// (inf set) contributes nothing.
CheetahPoint verify_point(const scalar::U256& s, const CheetahPoint& p, const scalar::U256& c);

}  // namespace pellacor::curve
