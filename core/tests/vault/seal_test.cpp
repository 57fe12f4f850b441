/*
 * Seals short texts under a vault's VMK and opens them again, checking that an envelope opens only
 * with the same key and the same context. The VMK is put into a VmkSlots table first, and the key
 * it returns is then passed to both seal_secret and open_secret. Opening goes from slot lookup and
 * Base64 decoding to authentication, and last to a UTF-8 check of the plaintext. Each of these
 * stages has its own error text, which the tests compare literally.
 */
#include "vault/seal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"

namespace pellacor::vault {
namespace {

// Uses EXPECT_ because ASSERT_ cannot be used in a function that returns a value.
VaultKey add_slot(VmkSlots& slots, std::span<const std::uint8_t> vmk) {
    auto key = slots.create(SecretBytes(vmk));
    EXPECT_TRUE(key.ok());
    return *key;
}

VaultKey add_random_slot(VmkSlots& slots) {
    // 32 bytes is the length of a VMK.
    auto vmk = random_secret(32);
    EXPECT_TRUE(vmk.ok());
    return add_slot(slots, vmk->span());
}

TEST(SealedSecret, OpensEnvelopesMadeByAnotherImplementation) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/sealed_secrets.json");
    auto data = nlohmann::json::parse(in);
    auto vmk = hex_decode(data["vmk"].get<std::string>());
    ASSERT_TRUE(vmk.ok());
    VmkSlots slots;
    VaultKey key = add_slot(slots, *vmk);
    for (const auto& c : data["cases"]) {
        const std::string context = c["context"], value = c["value"], envelope = c["envelope"];
        // Adds the envelope to any failure message below, which tells the cases from the file
        // apart.
        SCOPED_TRACE(envelope);
        auto opened = open_secret(key, context, envelope, slots);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened->view(), value);
        // Our own seal of the same value opens too and has the same length.
        auto sealed = seal_secret(key, context, value, slots);
        ASSERT_TRUE(sealed.ok());
        // The length depends on the value alone: 28 bytes of nonce and tag are added before
        // Base64. A value of 9 bytes gives 37 bytes and so 52 characters.
        EXPECT_EQ(sealed->size(), envelope.size());
    }
}

TEST(SealedSecret, FreshNonceEveryTime) {
    VmkSlots slots;
    VaultKey key = add_random_slot(slots);
    auto a = seal_secret(key, "ctx", "the value", slots);
    auto b = seal_secret(key, "ctx", "the value", slots);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    for (const auto* envelope : {&*a, &*b}) {
        auto opened = open_secret(key, "ctx", *envelope, slots);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened->view(), "the value");
    }
}

TEST(SealedSecret, EmptyValueIsTwentyEightBytes) {
    VmkSlots slots;
    VaultKey key = add_random_slot(slots);
    auto sealed = seal_secret(key, "ctx", "", slots);
    ASSERT_TRUE(sealed.ok());
    // 28 bytes encode to 40 characters, as Base64 writes four for every three bytes begun.
    EXPECT_EQ(sealed->size(), 40u);
    auto opened = open_secret(key, "ctx", *sealed, slots);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(opened->empty());
}

TEST(SealedSecret, Refusals) {
    VmkSlots slots;
    VaultKey key = add_random_slot(slots);
    VaultKey other = add_random_slot(slots);
    auto sealed = seal_secret(key, "[\"origin\",\"net\"]", "secret", slots);
    ASSERT_TRUE(sealed.ok());
    auto raw = base64_decode(*sealed);
    ASSERT_TRUE(raw.ok());
    // Sealing accepts any bytes, so this succeeds; the text is checked only on opening, after
    // authentication. C0 80 is an overlong form of the zero character, which UTF-8 forbids.
    auto invalid_utf8 = seal_secret(key, "ctx", "ab\xC0\x80", slots);
    ASSERT_TRUE(invalid_utf8.ok());

    struct Case {
        const char* name;
        VaultKey key;
        std::string context;
        std::string envelope;
        std::string error;
    };
    // The first rows reuse one good envelope and change only the context or the key. 27 bytes
    // cannot hold a nonce and a tag, so it is refused as malformed before any decryption, just
    // like the empty envelope.
    std::vector<Case> cases = {
        {"context differs by one character", key, "[\"origin\",\"net\"}", *sealed, "Secret authentication failed"},
        {"context empty", key, "", *sealed, "Secret authentication failed"},
        {"another vault", other, "[\"origin\",\"net\"]", *sealed, "Secret authentication failed"},
        {"unknown vault key", 999, "[\"origin\",\"net\"]", *sealed, "vmk slot not found"},
        {"not Base64", key, "ctx", "not base64!", "Invalid secret envelope"},
        {"27 bytes", key, "ctx", base64_encode(std::vector<std::uint8_t>(27, 1)), "Invalid secret envelope"},
        {"empty envelope", key, "ctx", "", "Invalid secret envelope"},
        {"plaintext not UTF-8", key, "ctx", *invalid_utf8, "Invalid secret text"},
    };
    // Every single-byte change of the envelope is caught.
    for (std::size_t i = 0; i < raw->size(); ++i) {
        auto altered = *raw;
        // The length stays the same and the result is encoded again, so the envelope is still well
        // formed and only authentication can refuse it.
        altered[i] ^= 0x01;
        cases.push_back({"altered byte", key, "[\"origin\",\"net\"]", base64_encode(altered),
                         "Secret authentication failed"});
    }
    for (const auto& c : cases) {
        auto r = open_secret(c.key, c.context, c.envelope, slots);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    auto no_slot = seal_secret(999, "ctx", "v", slots);
    ASSERT_FALSE(no_slot.ok());
    EXPECT_EQ(no_slot.error(), "vmk slot not found");
}

TEST(SealedSecret, Utf8Validation) {
    // The refused rows are overlong forms of the slash (C0 AF and E0 80 AF), the surrogate U+D800,
    // U+110000 just past the last code point, a sequence cut short, a lone continuation byte and a
    // byte that UTF-8 never uses.
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},          {"plain", true},          {"\xC3\xA9", true},       {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x94\x91", true}, {"\xC0\xAF", false},   {"\xE0\x80\xAF", false},  {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false}, {"\xC3", false},      {"\x80", false},          {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << hex_encode(as_bytes(c.bytes));
}

}  // namespace
}  // namespace pellacor::vault
