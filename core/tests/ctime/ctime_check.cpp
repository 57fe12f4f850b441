// Constant-time check: key derivation and signing run under valgrind's
// memcheck with the secret marked undefined. Memcheck then reports every
// conditional jump and every memory index that depends on the secret; the
// run must report none. Only the outcomes of the validity and zero checks
// are declassified, on purpose, where they are made (declassify.hpp).
//
// Run: valgrind --error-exitcode=42 --track-origins=yes pellacor-ctime-check
// Outside valgrind it only checks that the operations succeed.

#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/vault/keys.hpp"

using namespace pellacor;

namespace {

template <class T>
void secret(T* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
template <class T>
void published(T* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

int fail(const char* what) {
    std::fprintf(stderr, "ctime check: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    // Key derivation from a seed: HMAC-SHA512, the validity loop, the public key.
    std::array<std::uint8_t, 64> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 37 + 11);
    secret(seed.data(), seed.size());
    auto master = vault::ExtendedKey::from_seed(seed, 1);
    published(&master, sizeof(master));
    if (!master.ok()) return fail("from_seed failed");
    published(master->public_key.data(), master->public_key.size());

    // The public key of a secret scalar.
    std::array<std::uint8_t, 32> sk_be{};
    std::memcpy(sk_be.data(), master->secret.data(), 32);
    published(sk_be.data(), sk_be.size());  // a copy for the checks below
    std::array<std::uint8_t, 32> sk_secret = sk_be;
    secret(sk_secret.data(), sk_secret.size());
    CheetahPoint p = cheetah_pub_from_sk(sk_secret);
    published(&p, sizeof(p));
    SchnorrPubkey pk{p};
    if (!(pk.point == cheetah_pub_from_sk_affine(sk_be))) return fail("public key differs from the reference");

    // Signing: the nonce from the secret, k·G, the response.
    T8 sk = T8::from_be32(sk_be);
    secret(sk.limbs.data(), sizeof(sk.limbs));
    Hash m{{1, 2, 3, 4, 5}};
    auto sig = schnorr_sign_digest(sk, pk, m);
    published(&sig, sizeof(sig));
    if (!sig.ok()) return fail("signing failed");
    published(&*sig, sizeof(*sig));
    if (!schnorr_verify_digest(pk, m, *sig)) return fail("signature does not verify");
    std::puts("ctime check: done");
    return 0;
}
