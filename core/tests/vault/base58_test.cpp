/*
 * Checks Base58 and Base58Check conversion in both directions. Known pairs come from a JSON file
 * and are encoded, decoded and compared; further tests fix the exact error texts for bad
 * characters, wrong checksums and texts too short to hold one.
 */
#include "pellacor/vault/base58.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/common/bytes.hpp"

namespace pellacor::vault {
namespace {

nlohmann::json load_vectors() {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/base58_vectors.json");
    return nlohmann::json::parse(in);
}

TEST(Base58, PublishedPairs) {
    for (const auto& pair : load_vectors()["base58"]) {
        const std::string hex = pair[0], text = pair[1];
        SCOPED_TRACE(text);
        auto bytes = hex_decode(hex);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(base58_encode(*bytes).view(), text);
        auto back = base58_decode(text);
        ASSERT_TRUE(back.ok()) << back.error();
        // Compared as hex text, so the data file has to use the same letter case as hex_encode.
        EXPECT_EQ(hex_encode(back->span()), hex);
    }
}

TEST(Base58, CheckedTexts) {
    for (const auto& v : load_vectors()["base58check"]) {
        const std::string text = v["text"];
        SCOPED_TRACE(text);
        auto payload = base58check_decode(text);
        ASSERT_TRUE(payload.ok()) << payload.error();
        // A vector gives either the whole payload or, failing that, its length and first four
        // bytes.
        if (v.contains("payload")) {
            EXPECT_EQ(hex_encode(payload->span()), v["payload"].get<std::string>());
        } else {
            EXPECT_EQ(payload->size(), v["payload_length"].get<std::size_t>());
            EXPECT_EQ(hex_encode(payload->span().first(4)), v["payload_prefix"].get<std::string>());
        }
        // Encoding again must restore the whole text, which also covers payload bytes that a
        // prefix check leaves out.
        EXPECT_EQ(base58check_encode(payload->span()).view(), text);
    }
}

TEST(Base58, DecodeErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"zero digit", "2g0", "invalid character '0' at position 2"},
        {"capital O", "O", "invalid character 'O' at position 0"},
        {"capital I", "1I", "invalid character 'I' at position 1"},
        {"lower-case l", "abl", "invalid character 'l' at position 2"},
        {"space", " 2g", "invalid character ' ' at position 0"},
        {"newline", "2g\n", "invalid character 0x0A at position 2"},
        {"non-ASCII byte", "2\xC3\xA9", "invalid character 0xC3 at position 1"},
    };
    for (const auto& c : cases) {
        auto r = base58_decode(c.text);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(Base58, ChecksumRejectsEveryOneCharacterChange) {
    const std::string good = "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L";
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        // Both substitutes are in the alphabet and the result always differs from the original
        // character, so the failure has to come from the checksum and not from an invalid
        // character.
        bad[i] = bad[i] == 'z' ? 'y' : 'z';
        auto r = base58check_decode(bad);
        ASSERT_FALSE(r.ok()) << "position " << i;
        EXPECT_EQ(r.error(), "invalid checksum") << "position " << i;
    }
    // "2g" is valid Base58 for the single byte 0x61 (1 * 58 + 39 = 97), fewer than the four bytes
    // a checksum takes.
    auto short_text = base58check_decode("2g");
    ASSERT_FALSE(short_text.ok());
    EXPECT_EQ(short_text.error(), "too short for a checksum");
}

}  // namespace
}  // namespace pellacor::vault
