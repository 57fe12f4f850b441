/*
 * Ties key derivation from a password to the Argon2 library in two steps. First the linked library
 * itself is checked against a published vector, then derive_kek is compared with the library's own
 * output for the same password, salt and cost. The remaining tests cover what derive_kek adds:
 * limits on the parameters, a fixed order in which they are checked, and exact error texts. Costs
 * are mostly tiny, because each accepted case really runs Argon2.
 */
#include <gtest/gtest.h>

#include <argon2.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/common/bytes.hpp"
#include "pellacor/vault/kdf.hpp"

using namespace pellacor;
using namespace pellacor::vault;

// The published vector pins the library this module links against (it uses a
// secret and associated data, which vault keys never do).
TEST(Argon2, Rfc9106Argon2idVectorThroughLibrary) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/rfc9106_argon2id.json");
    auto j = nlohmann::json::parse(in);
    auto hex = [&](const char* name) { return hex_decode(j[name].get<std::string>()).value(); };
    Bytes pwd = hex("password"), salt = hex("salt"), secret = hex("secret"), ad = hex("associated_data");
    // The library writes exactly outlen bytes and also mixes that length into the hash, so the
    // buffer size must come from the vector.
    Bytes out(j["tag_length"].get<std::size_t>());
    // Zero initialisation matters: null allocation callbacks make the library use its own
    // allocator, and zero flags leave the input buffers unwiped.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = pwd.data();
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = salt.data();
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = secret.data();
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = ad.data();
    ctx.adlen = static_cast<std::uint32_t>(ad.size());
    ctx.t_cost = j["passes"].get<std::uint32_t>();
    ctx.m_cost = j["memory_kib"].get<std::uint32_t>();
    // Lanes change the resulting tag, while threads just limit how many run at once. Setting both
    // alike gives each lane its own thread.
    ctx.lanes = ctx.threads = j["lanes"].get<std::uint32_t>();
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(hex_encode(out), j["tag"].get<std::string>());
}

// derive_kek is plain Argon2id v0x13 without secret or associated data: it
// must agree with the library's one-call interface for the same inputs.
TEST(DeriveKek, MatchesLibraryForSeveralCosts) {
    // Costs are listed as memory in KiB, passes and lanes. The last row sits exactly on the lower
    // memory limit of 8 KiB per lane, 8 * 8 = 64.
    const Argon2Cost costs[] = {{8, 1, 1}, {256, 1, 1}, {256, 2, 2}, {512, 3, 4}, {64, 1, 8}};
    // The empty password is accepted, and the third one shows that non-ASCII text is hashed as its
    // plain UTF-8 bytes.
    const std::string passwords[] = {"", "correct horse battery staple", "p\xC3\xA4ssw\xC3\xB6rd"};
    KdfParams kdf;
    // Each salt byte gets a different value, so a salt that was reordered or cut short on its way
    // to the library would change the key.
    for (std::size_t i = 0; i < kdf.salt.size(); ++i) kdf.salt[i] = static_cast<std::uint8_t>(i);
    for (const auto& cost : costs) {
        for (const auto& pw : passwords) {
            kdf.cost = cost;
            auto kek = derive_kek(as_bytes(pw), kdf);
            std::string label = "m=" + std::to_string(cost.m) + " t=" + std::to_string(cost.t) +
                                " p=" + std::to_string(cost.p) + " pw='" + pw + "'";
            ASSERT_TRUE(kek.ok()) << label << ": " << kek.error();
            ASSERT_EQ(kek->size(), 32u) << label;
            Bytes expected(32);
            // The library takes passes before memory, the reverse of the order in Argon2Cost. Its
            // parameters are 32 bits wide, hence the casts, and the costs above fit easily.
            ASSERT_EQ(argon2id_hash_raw(static_cast<std::uint32_t>(cost.t), static_cast<std::uint32_t>(cost.m),
                                        static_cast<std::uint32_t>(cost.p), pw.data(), pw.size(), kdf.salt.data(),
                                        kdf.salt.size(), expected.data(), expected.size()),
                      ARGON2_OK)
                << label;
            EXPECT_EQ(hex_encode(kek->span()), hex_encode(expected)) << label;
        }
    }
}

TEST(DeriveKek, DifferentSaltOrPasswordGivesDifferentKey) {
    KdfParams a;
    a.cost = {256, 1, 1};
    KdfParams b = a;
    // Changing just the last byte shows that the whole salt is used. The third key differs from
    // the first by the case of one password letter.
    b.salt[31] = 1;
    auto ka = derive_kek(as_bytes("pw"), a), kb = derive_kek(as_bytes("pw"), b), kc = derive_kek(as_bytes("pW"), a);
    ASSERT_TRUE(ka.ok() && kb.ok() && kc.ok());
    EXPECT_NE(hex_encode(ka->span()), hex_encode(kb->span()));
    EXPECT_NE(hex_encode(ka->span()), hex_encode(kc->span()));
}

TEST(DeriveKek, ParameterChecksInOrder) {
    // One more than a 32-bit field can hold. Narrowed without a check, it would turn into 0.
    constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
    struct Case {
        const char* name;
        KdfType type;
        Argon2Cost cost;
        const char* error;
    };
    // Most rows break several rules at once, and the expected text shows which check comes first:
    // type, then the upper limits of m, t and p, then the lower limits. For {15, 1, 2} the minimum
    // is 8 * 2 = 16, so 15 is refused. The last row keeps m at exactly 8p so that the thread count
    // is its one fault; the error has to come before any memory is reserved, as that m means 128
    // GiB.
    const Case cases[] = {
        {"Argon2d before anything else", KdfType::Argon2d, {4, 0, 0}, "unsupported KDF type"},
        {"m too large first", KdfType::Argon2id, {k32, k32, k32}, "argon2 mem cost is too large"},
        {"t too large before p", KdfType::Argon2id, {131072, k32, k32}, "argon2 time cost is too large"},
        {"p too large", KdfType::Argon2id, {131072, 3, k32}, "argon2 lanes count is too large"},
        {"m = 4", KdfType::Argon2id, {4, 3, 1}, "argon2 params: memory cost is too small"},
        {"m = 7 before t = 0", KdfType::Argon2id, {7, 0, 0}, "argon2 params: memory cost is too small"},
        {"m below 8p", KdfType::Argon2id, {15, 1, 2}, "argon2 params: memory cost is too small"},
        {"t = 0 before p = 0", KdfType::Argon2id, {131072, 0, 0}, "argon2 params: time cost is too small"},
        {"p = 0", KdfType::Argon2id, {131072, 3, 0}, "argon2 params: not enough threads"},
        {"p above 16777215", KdfType::Argon2id, {8 * 16777216ull, 1, 16777216}, "argon2 params: too many threads"},
    };
    KdfParams kdf;
    for (const auto& c : cases) {
        kdf.type = c.type;
        kdf.cost = c.cost;
        auto r = derive_kek(as_bytes("password"), kdf);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(DeriveKek, BoundaryCostsAreAccepted) {
    KdfParams kdf;
    // Both rows have m equal to 8p, the smallest memory accepted. With two lanes 16 passes here,
    // while 15 is refused in the test above.
    const Argon2Cost costs[] = {{8, 1, 1}, {16, 1, 2}};
    for (const auto& cost : costs) {
        kdf.cost = cost;
        auto r = derive_kek(as_bytes("x"), kdf);
        EXPECT_TRUE(r.ok()) << cost.m << "/" << cost.p << ": " << (r.ok() ? "" : r.error());
    }
}

// Names are matched with case. Argon2d has a name that can be read and written even though
// derive_kek refuses that type.
TEST(KdfType, Names) {
    EXPECT_EQ(kdf_type_name(KdfType::Argon2id), "Argon2id");
    EXPECT_EQ(kdf_type_name(KdfType::Argon2d), "Argon2d");
    EXPECT_EQ(kdf_type_from_name("Argon2d").value(), KdfType::Argon2d);
    EXPECT_FALSE(kdf_type_from_name("argon2id").ok());
    EXPECT_FALSE(kdf_type_from_name("Argon2i").ok());
}
