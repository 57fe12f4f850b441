/*
 * Checks authenticated encryption against the RFC 8439 example and against damaged or wrongly
 * sized input. The published vector is loaded from JSON, encrypted and compared, then decrypted
 * again; the same vector is the starting point for the bit-flip and length tests. A separate round
 * trip uses a random key and nonce over several lengths. Failed decryption must give one fixed
 * error text whatever the cause, and failed encryption must leave the output buffer zeroed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/common/bytes.hpp"
#include "pellacor/vault/aead.hpp"

using namespace pellacor;
using namespace pellacor::vault;

namespace {

struct AeadVector {
    // The loader fills these by position, so a change of order here has to be repeated there.
    Bytes key, nonce, aad, plaintext, ciphertext, tag;
};

AeadVector load_rfc8439() {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/rfc8439_aead.json");
    auto j = nlohmann::json::parse(in);
    auto hex = [&](const char* name) { return hex_decode(j[name].get<std::string>()).value(); };
    // The plaintext is stored as readable text, the other fields as hex, so it is copied byte for
    // byte instead of being decoded.
    std::string text = j["plaintext_ascii"].get<std::string>();
    return {hex("key"), hex("nonce"), hex("aad"), Bytes(text.begin(), text.end()), hex("ciphertext"), hex("tag")};
}

Result<SecretBytes> decrypt(const AeadVector& v) { return aead_decrypt(v.key, v.nonce, v.aad, v.ciphertext, v.tag); }

}  // namespace

TEST(Aead, Rfc8439Vector) {
    AeadVector v = load_rfc8439();
    // The ciphertext buffer has exactly the plaintext's length, because the tag is returned
    // separately and not appended.
    Bytes ct(v.plaintext.size());
    AeadTag tag{};
    ASSERT_TRUE(aead_encrypt(ct, tag, v.key, v.nonce, v.aad, v.plaintext).ok());
    EXPECT_EQ(hex_encode(ct), hex_encode(v.ciphertext));
    EXPECT_EQ(hex_encode(tag), hex_encode(v.tag));

    auto pt = decrypt(v);
    ASSERT_TRUE(pt.ok()) << pt.error();
    EXPECT_EQ(hex_encode(pt->span()), hex_encode(v.plaintext));
}

TEST(Aead, EveryOneBitFlipIsRejected) {
    const AeadVector good = load_rfc8439();
    struct Field {
        const char* name;
        // A pointer to member lets one loop alter any of the fields in a copy of the vector.
        Bytes AeadVector::*member;
    };
    // The plaintext is missing because decrypt() does not take it.
    const Field fields[] = {{"key", &AeadVector::key},         {"nonce", &AeadVector::nonce},
                            {"aad", &AeadVector::aad},         {"ciphertext", &AeadVector::ciphertext},
                            {"tag", &AeadVector::tag}};
    for (const auto& f : fields) {
        const std::size_t bits = (good.*f.member).size() * 8;
        for (std::size_t bit = 0; bit < bits; ++bit) {
            // Starts from a fresh copy each time so that exactly one bit differs. Bit 13, for
            // example, is byte 1 with mask 0x20.
            AeadVector v = good;
            (v.*f.member)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            auto r = decrypt(v);
            ASSERT_FALSE(r.ok()) << f.name << " bit " << bit;
            // The text is the same for every field, so the error does not reveal which input was
            // wrong.
            EXPECT_EQ(r.error(), "aead authentication failed") << f.name << " bit " << bit;
        }
    }
}

TEST(Aead, RoundTripsAtSeveralLengths) {
    Bytes key(32), nonce(12);
    ASSERT_TRUE(random_fill(key).ok());
    ASSERT_TRUE(random_fill(nonce).ok());
    const std::string aad = "vault-data";
    // Covers empty input, both sides of the 64-byte ChaCha20 block and messages of many blocks.
    for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 1000u, 70000u}) {
        Bytes pt(n);
        // A varying pattern that wraps at 256 (7, 138, 13 and so on), so misplaced bytes would
        // show up.
        for (std::size_t i = 0; i < n; ++i) pt[i] = static_cast<std::uint8_t>(i * 131 + 7);
        Bytes ct(n);
        AeadTag tag{};
        ASSERT_TRUE(aead_encrypt(ct, tag, key, nonce, as_bytes(aad), pt).ok()) << n;
        auto back = aead_decrypt(key, nonce, as_bytes(aad), ct, tag);
        ASSERT_TRUE(back.ok()) << n;
        EXPECT_TRUE(std::equal(pt.begin(), pt.end(), back->data(), back->data() + back->size())) << n;
        // Truncated ciphertext fails too.
        if (n > 0) {
            // The tag belongs to the full ciphertext, so dropping the last byte must fail. For n =
            // 1 this passes an empty ciphertext.
            EXPECT_FALSE(aead_decrypt(key, nonce, as_bytes(aad), std::span(ct).first(n - 1), tag).ok()) << n;
        }
    }
}

TEST(Aead, RejectsWrongLengths) {
    AeadVector v = load_rfc8439();
    struct Case {
        const char* name;
        std::size_t key, nonce, tag;
    };
    const Case cases[] = {{"short key", 31, 12, 16}, {"long key", 33, 12, 16}, {"short nonce", 32, 11, 16},
                          {"long nonce", 32, 24, 16}, {"short tag", 32, 12, 15}, {"empty tag", 32, 12, 0}};
    for (const auto& c : cases) {
        Bytes key(c.key, 0x80), nonce(c.nonce, 0x07), tag(c.tag, 0x1a);
        auto r = aead_decrypt(key, nonce, v.aad, v.ciphertext, tag);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), "aead authentication failed") << c.name;
        // Encryption writes its tag into an AeadTag, whose size does not come from the case, so
        // the two tag-length cases apply to decryption alone.
        if (c.tag == 16) {
            // Filled with a non-zero byte so that clearing can be seen; a buffer of zeros would
            // pass even if it were left untouched.
            Bytes ct(v.plaintext.size(), 0xAA);
            AeadTag out{};
            out.fill(0xAA);
            auto e = aead_encrypt(ct, out, key, nonce, v.aad, v.plaintext);
            ASSERT_FALSE(e.ok()) << c.name;
            EXPECT_EQ(e.error(), "aead encryption failed") << c.name;
            EXPECT_EQ(ct, Bytes(ct.size(), 0)) << c.name << ": output must be cleared on failure";
        }
    }
}
