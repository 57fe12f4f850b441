/*
 * Derives the key-encryption key from a password with Argon2id, and maps the KDF types to and from
 * their names. The cost parameters are checked in 64-bit form before they are narrowed for
 * libargon2, so that bad values end in an error rather than in a different cost.
 */
#include "pellacor/vault/kdf.hpp"

#include <argon2.h>

#include <algorithm>
#include <thread>

namespace pellacor::vault {

std::string_view kdf_type_name(KdfType type) {
    return type == KdfType::Argon2id ? "Argon2id" : "Argon2d";
}

// The match is exact, including case. Argon2d is a known name, yet derive_kek refuses it.
Result<KdfType> kdf_type_from_name(std::string_view name) {
    if (name == "Argon2id") return KdfType::Argon2id;
    if (name == "Argon2d") return KdfType::Argon2d;
    return Err("unknown variant `" + std::string(name) + "`, expected `Argon2id` or `Argon2d`");
}

Result<SecretBytes> derive_kek(std::span<const std::uint8_t> password, const KdfParams& kdf) {
    if (kdf.type != KdfType::Argon2id) return Err("unsupported KDF type");
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    const Argon2Cost& c = kdf.cost;
    // These limits must come before the casts to 32 bits below, where a cost of 2^32 + 1 would
    // turn into 1.
    if (c.m >= kLimit) return Err("argon2 mem cost is too large");
    if (c.t >= kLimit) return Err("argon2 time cost is too large");
    if (c.p >= kLimit) return Err("argon2 lanes count is too large");
    // Argon2 needs 8 blocks of memory per lane: 4 lanes need m of at least 32. The lane limit
    // above keeps 8 * c.p below 2^35. Zero lanes can pass this test and are caught further down.
    if (c.m < 8 || c.m < 8 * c.p) return Err("argon2 params: memory cost is too small");
    if (c.t == 0) return Err("argon2 params: time cost is too small");
    if (c.p == 0) return Err("argon2 params: not enough threads");
    if (c.p > ARGON2_MAX_LANES) return Err("argon2 params: too many threads");
    if (password.size() > ARGON2_MAX_PWD_LENGTH) return Err("failed to derive KEK: Password is too long");

    SecretBytes kek(KEK_SIZE);
    // The output does not depend on the number of threads; bound them so a
    // record with many lanes cannot start thousands.
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // Zero-filled, so the optional secret and associated data are absent and libargon2 uses its
    // default allocator.
    argon2_context ctx{};
    ctx.out = kek.data();
    ctx.outlen = static_cast<std::uint32_t>(kek.size());
    // libargon2 only reads the password unless ARGON2_FLAG_CLEAR_PASSWORD is set.
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(kdf.salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(kdf.salt.size());
    ctx.t_cost = static_cast<std::uint32_t>(c.t);
    ctx.m_cost = static_cast<std::uint32_t>(c.m);
    // Lanes are part of the hash input and must keep the value from the record; just the thread
    // count may be lowered to suit the machine.
    ctx.lanes = static_cast<std::uint32_t>(c.p);
    ctx.threads = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.p, hw));
    // Version and variant both affect the output, so changing either gives another key for the
    // same password.
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return Err(std::string("failed to derive KEK: ") + argon2_error_message(rc));
    return kek;
}

}  // namespace pellacor::vault
