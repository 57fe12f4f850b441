/*
 * Checks the BIP-39 code in each direction: entropy to phrase, typed text to a normalised phrase
 * with its word count, and phrase plus passphrase to seed. Known answers come from a JSON file
 * that load_vectors reads afresh for each test that needs it, while the error texts are written
 * out here and compared exactly. The word list is pinned by digest, because phrases and entropy
 * map to each other through a word's position in that list. The tests share no mutable state, so
 * they can run in any order.
 */
#include "pellacor/vault/bip39.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/common/bytes.hpp"

namespace pellacor::vault {
namespace {

// A missing or malformed file makes parse throw, which fails the calling test instead of handing
// it an empty set of vectors.
nlohmann::json load_vectors() {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/bip39_vectors.json");
    return nlohmann::json::parse(in);
}

TEST(Bip39WordList, MatchesPublishedListDigest) {
    auto words = bip39_english_words();
    std::string joined;
    for (auto w : words) {
        joined += w;
        // The newline follows the last word as well. The expected digest is that of a text ending
        // in a line break, so joining the words without the final one would not match.
        joined += '\n';
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    EXPECT_EQ(hex_encode({digest, sizeof digest}),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    EXPECT_EQ(words.front(), "abandon");
    EXPECT_EQ(words.back(), "zoo");
}

TEST(Bip39, PublishedVectors) {
    auto data = load_vectors();
    const std::string passphrase = data["passphrase"];
    // A truncated vector list would let the loop below pass while checking little or nothing, so a
    // minimum size is required first.
    ASSERT_GE(data["vectors"].size(), 24u);
    for (const auto& v : data["vectors"]) {
        const std::string entropy_hex = v["entropy"], phrase = v["mnemonic"], seed_hex = v["seed"];
        SCOPED_TRACE(entropy_hex);
        auto entropy = hex_decode(entropy_hex);
        ASSERT_TRUE(entropy.ok());

        auto made = mnemonic_from_entropy(*entropy);
        ASSERT_TRUE(made.ok()) << made.error();
        EXPECT_EQ(made->view(), phrase);

        auto parsed = parse_mnemonic(phrase);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->phrase.view(), phrase);
        // A word carries 11 bits and the checksum adds one bit per 32 bits of entropy, which works
        // out at three words for every four bytes: 16 bytes give 12 words and 32 bytes give 24.
        EXPECT_EQ(parsed->word_count, entropy->size() * 3 / 4);

        auto seed = mnemonic_to_seed(phrase, passphrase);
        ASSERT_TRUE(seed.ok());
        EXPECT_EQ(hex_encode(seed->span()), seed_hex);
    }
}

// An empty passphrase is valid input with known seeds of its own, not an error. These vectors sit
// in a separate part of the file from those that use the shared passphrase.
TEST(Bip39, EmptyPassphraseSeeds) {
    auto data = load_vectors();
    for (const auto& v : data["empty_passphrase"]["vectors"]) {
        const std::string phrase = v["mnemonic"];
        SCOPED_TRACE(phrase);
        auto seed = mnemonic_to_seed(phrase, "");
        ASSERT_TRUE(seed.ok());
        EXPECT_EQ(hex_encode(seed->span()), v["seed"].get<std::string>());
    }
}

// A valid phrase in normal form, one space between words. It serves as the expected result after
// white space is cleaned up, and as the base text that error cases extend.
const std::string kPhrase24 =
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel "
    "tennis maple dilemma loan word shrug inflict delay length";

TEST(Bip39, WhiteSpaceIsTrimmedAndCollapsed) {
    // The literal with the no-break space is split before "diagram" because a hex escape swallows
    // every hex digit that follows it, and the d would become part of the escape. The ideographic
    // space needs no split, since p is not a hex digit.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"leading and trailing spaces", "   " + kPhrase24 + "  "},
        {"trailing newline", kPhrase24 + "\n"},
        {"tabs and newlines between words",
         "hamster\tdiagram\nprivate  dutch cause delay private meat slide toddler razor book happy fancy gospel "
         "tennis maple dilemma loan word shrug inflict delay length"},
        {"no-break space and ideographic space",
         "hamster\xC2\xA0" "diagram\xE3\x80\x80private dutch cause delay private meat slide toddler razor book "
         "happy fancy gospel tennis maple dilemma loan word shrug inflict delay length"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_mnemonic(c.text);
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->phrase.view(), kPhrase24) << c.name;
        EXPECT_EQ(parsed->word_count, 24u) << c.name;
    }
}

// The rows fix the order of the checks: word count, then word lookup, then checksum. "notaword
// zoo" therefore reports a count of 2, not an unknown word. Word positions in the messages start
// at 0, so "Private" as the third word is word 2. Twelve times "abandon" encodes all-zero entropy,
// whose checksum needs "about" as the last word, so the words are known but the phrase is refused.
TEST(Bip39, ParseErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty text", "", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"},
        {"only white space", " \n\t ",
         "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"},
        {"13 words", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                     "abandon about",
         "mnemonic has an invalid word count: 13. Word count must be 12, 15, 18, 21, or 24"},
        {"25 words", kPhrase24 + " zoo",
         "mnemonic has an invalid word count: 25. Word count must be 12, 15, 18, 21, or 24"},
        {"27 words", kPhrase24 + " zoo zoo zoo",
         "mnemonic has an invalid word count: 27. Word count must be 12, 15, 18, 21, or 24"},
        {"word in capitals",
         "hamster diagram Private dutch cause delay private meat slide toddler razor book happy fancy gospel "
         "tennis maple dilemma loan word shrug inflict delay length",
         "mnemonic contains an unknown word (word 2)"},
        {"first word unknown",
         "hamsters diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel "
         "tennis maple dilemma loan word shrug inflict delay length",
         "mnemonic contains an unknown word (word 0)"},
        {"prefix of a word",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abou",
         "mnemonic contains an unknown word (word 11)"},
        {"unknown word before bad count is still a count error", "notaword zoo",
         "mnemonic has an invalid word count: 2. Word count must be 12, 15, 18, 21, or 24"},
        {"bad checksum, 12 words",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
         "the mnemonic has an invalid checksum"},
        {"bad checksum, 24 words",
         "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel "
         "tennis maple dilemma loan word shrug inflict delay zoo",
         "the mnemonic has an invalid checksum"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_mnemonic(c.text);
        ASSERT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(Bip39, EntropyLengthIsChecked) {
    // Valid lengths are 16 to 32 bytes in steps of four. 15, 17 and 33 miss by one byte, while 12
    // and 64 are multiples of four that lie outside the range, so a check on divisibility alone
    // would let them through.
    for (std::size_t n : {0u, 12u, 15u, 17u, 33u, 64u}) {
        Bytes entropy(n, 0x5a);
        auto r = mnemonic_from_entropy(entropy);
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.error(), "invalid entropy length: " + std::to_string(n) + " bytes");
    }
}

}  // namespace
}  // namespace pellacor::vault
