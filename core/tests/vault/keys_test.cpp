/*
 * Follows key material through its forms: phrase or seed to master key, master key to the "zprv"
 * and "zpub" texts, and those texts back to keys. Wallet::from_key is the entry point for user
 * input and chooses between extended key and phrase, while ExtendedKey does the lower-level
 * reading and writing. Expected values come from JSON files where bytes must match other
 * implementations, and from independent recomputation of the public key and address elsewhere. A
 * last group covers storing wallets as JSON and generating new phrases.
 */
#include "pellacor/vault/keys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/common/bytes.hpp"
#include "pellacor/crypto/address.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/vault/base58.hpp"
#include "pellacor/vault/bip39.hpp"

namespace pellacor::vault {
namespace {

nlohmann::json load(const char* name) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/" + name);
    return nlohmann::json::parse(in);
}

// Its keys and seed are also in master_keys.json, so results derived from this constant can be
// checked against that file.
const std::string kPhrase =
    "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage merge "
    "menu certain dynamic aim trip fantasy master unveil";

std::string hex_of(std::span<const std::uint8_t> b) { return hex_encode(b); }

// Google Test's ASSERT macros need a function returning void, so a failure is recorded with EXPECT
// and an empty wallet is returned. The calling test then carries on, and its later checks may fail
// too; the first message is the one to read.
Wallet wallet_of(std::string_view text) {
    auto w = Wallet::from_key(text);
    EXPECT_TRUE(w.ok()) << w.error();
    return w.ok() ? std::move(w).value() : Wallet{};
}

TEST(ExtendedKey, MasterKeysFromSeeds) {
    auto data = load("master_keys.json");
    // Collects the different retry counts found in the file. Some seeds do not give a usable key
    // on the first hash and must be hashed again, and the vectors are of use for that rule only if
    // several counts occur.
    std::set<int> retries;
    for (const auto& v : data["seed_vectors"]) {
        SCOPED_TRACE(v["seed"].get<std::string>());
        auto seed = hex_decode(v["seed"].get<std::string>());
        ASSERT_TRUE(seed.ok());
        auto key = ExtendedKey::from_seed(*seed, 1);
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_EQ(hex_of(key->secret.span()), v["secret"].get<std::string>());
        EXPECT_EQ(hex_of(key->chain_code), v["chain_code"].get<std::string>());
        // A master key has no parent, so depth, index and parent fingerprint are all zero,
        // whatever the seed.
        EXPECT_EQ(key->version, 1);
        EXPECT_EQ(key->depth, 0);
        EXPECT_EQ(key->index, 0u);
        EXPECT_EQ(hex_of(key->parent_fingerprint), "00000000");
        // The public key is the generator times the scalar.
        std::array<std::uint8_t, 32> sk{};
        // The curve function takes a fixed 32-byte array, so the secret is copied out of its own
        // storage first.
        std::copy(key->secret.span().begin(), key->secret.span().end(), sk.begin());
        EXPECT_EQ(key->public_key, SchnorrPubkey{cheetah_pub_from_sk_affine(sk)}.to_bytes97());
        retries.insert(v["retries"].get<int>());
    }
    EXPECT_GE(retries.size(), 3u) << "vectors must cover the re-hash rule";
}

// Versions 0 and 1 are accepted, and larger ones are refused. The largest 32-bit value must appear
// in full in the message, so the check has to see the number before it is narrowed to a smaller
// field.
TEST(ExtendedKey, ProtocolVersion) {
    std::vector<std::uint8_t> seed(64, 7);
    auto v0 = ExtendedKey::from_seed(seed, 0);
    ASSERT_TRUE(v0.ok());
    EXPECT_EQ(v0->version, 0);
    for (std::uint32_t version : {2u, 255u, 4294967295u}) {
        auto r = ExtendedKey::from_seed(seed, version);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "unsupported slip10 protocol version " + std::to_string(version));
    }
}

TEST(Wallet, PhraseMatchesReferenceWalletOutput) {
    auto v = load("master_keys.json")["phrase_vector"];
    Wallet w = wallet_of(v["mnemonic"].get<std::string>());
    EXPECT_EQ(w.private_key.view(), v["private_key"].get<std::string>());
    // The wallet holds the chain code as raw bytes but the private key as Base58 text, so just the
    // former is encoded for the comparison.
    EXPECT_EQ(base58_encode(w.chain_code).view(), v["chain_code_b58"].get<std::string>());
    // Uses the constant instead of the file's phrase on purpose of comparison: the seeds agree
    // only if both hold the same words, and the passphrase is empty as in wallet creation.
    auto seed = mnemonic_to_seed(kPhrase, "");
    ASSERT_TRUE(seed.ok());
    EXPECT_EQ(hex_of(seed->span()), v["seed"].get<std::string>());
}

TEST(Wallet, FromPhrase) {
    Wallet a = wallet_of(kPhrase);
    Wallet b = wallet_of("  " + kPhrase + "\n");
    // Same words, same keys.
    EXPECT_EQ(a.public_key, b.public_key);
    EXPECT_EQ(a.extended_public_key, b.extended_public_key);
    EXPECT_EQ(a.private_key.view(), b.private_key.view());
    EXPECT_EQ(a.extended_private_key.view(), b.extended_private_key.view());

    // The lengths are fixed for these two forms. KeyTextErrors relies on the 112 when it expects a
    // bad character appended to a "zprv" at position 112.
    EXPECT_EQ(a.extended_private_key.size(), 112u);
    EXPECT_EQ(a.extended_private_key.view().substr(0, 4), "zprv");
    EXPECT_EQ(a.extended_public_key.size(), 200u);
    EXPECT_EQ(a.extended_public_key.substr(0, 4), "zpub");
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.depth, 0);
    EXPECT_EQ(a.index, 0u);
    EXPECT_EQ(hex_of(a.parent_fingerprint), "00000000");
    ASSERT_TRUE(a.seedphrase.has_value());
    // The stored phrase is the one the wallet was made from, kept so that it can be shown to the
    // user again.
    EXPECT_EQ(a.seedphrase->view(), kPhrase);

    // The address is the pkh of the public key of the private key.
    auto secret = decode_private_key_bytes(a.private_key.view());
    ASSERT_TRUE(secret.ok());
    std::array<std::uint8_t, 32> sk{};
    std::copy(secret->span().begin(), secret->span().end(), sk.begin());
    SchnorrPubkey pk{cheetah_pub_from_sk(sk)};
    // Despite its name, the wallet's public_key holds the address, a hash of the key. The full
    // 97-byte key is found in ExtendedKey::public_key, which is compared below.
    EXPECT_EQ(a.public_key, pubkey_address(pk));

    // The "zpub" carries that public key and the chain code.
    auto zpub = ExtendedKey::from_extended_key_string(a.extended_public_key);
    ASSERT_TRUE(zpub.ok()) << zpub.error();
    // A key read from a "zpub" has no secret part, so code that needs to sign must ask has_secret
    // first.
    EXPECT_FALSE(zpub->has_secret());
    EXPECT_EQ(zpub->public_key, pk.to_bytes97());
    EXPECT_EQ(zpub->chain_code, a.chain_code);
    EXPECT_EQ(zpub->version, 1);
    EXPECT_EQ(zpub->to_zpub_string(), a.extended_public_key);
}

// The extended private key alone restores every key, the address and the chain code. The words
// cannot be recovered from it, so an imported wallet has no seedphrase, and its "zprv" must come
// back unchanged.
TEST(Wallet, ZprvOfPhraseWalletImportsToSameKeys) {
    Wallet phrase = wallet_of(kPhrase);
    const std::string zprv(phrase.extended_private_key.view());
    Wallet imported = wallet_of(zprv);
    EXPECT_EQ(imported.public_key, phrase.public_key);
    EXPECT_EQ(imported.extended_public_key, phrase.extended_public_key);
    EXPECT_EQ(imported.private_key.view(), phrase.private_key.view());
    EXPECT_EQ(imported.extended_private_key.view(), zprv);
    EXPECT_EQ(imported.chain_code, phrase.chain_code);
    EXPECT_EQ(imported.version, 1);
    EXPECT_FALSE(imported.seedphrase.has_value());
}

TEST(ExtendedKey, FieldsAreReadFromTheEnd) {
    // Each entry in this list has to be a private key text: its secret is compared, and wallet_of
    // would treat a text without the "zprv" prefix as a phrase.
    for (const auto& c : load("extended_key_layouts.json")["read"]) {
        const std::string name = c["name"], text = c["text"];
        auto key = ExtendedKey::from_extended_key_string(text);
        ASSERT_TRUE(key.ok()) << name << ": " << key.error();
        EXPECT_EQ(key->version, c["version"].get<int>()) << name;
        EXPECT_EQ(key->depth, c["depth"].get<int>()) << name;
        EXPECT_EQ(key->index, c["index"].get<std::uint32_t>()) << name;
        EXPECT_EQ(hex_of(key->parent_fingerprint), c["parent_fingerprint"].get<std::string>()) << name;
        EXPECT_EQ(hex_of(key->chain_code), c["chain_code"].get<std::string>()) << name;
        EXPECT_EQ(hex_of(key->secret.span()), c["secret"].get<std::string>()) << name;
        // An imported text is kept exactly as entered.
        Wallet w = wallet_of(text);
        EXPECT_EQ(w.extended_private_key.view(), text) << name;
        EXPECT_EQ(w.version, c["version"].get<int>()) << name;
    }
}

// from_key looks at the first four characters. Exactly "zprv" means an extended key, and anything
// else is parsed as a phrase, which is why a "zpub" or a "zprv" behind a space is reported as a
// phrase of one word. No trimming is done on the extended key path. Phrases of 12 or 18 words
// parse correctly and are refused afterwards by the wallet's own rule of 24 words, so that message
// lacks the "invalid seed phrase" prefix.
TEST(Wallet, KeyTextErrors) {
    const std::string zprv(wallet_of(kPhrase).extended_private_key.view());
    const std::string zpub = wallet_of(kPhrase).extended_public_key;
    const std::string bad_count = "invalid seed phrase: mnemonic has an invalid word count: 1. Word count must be 12, "
                                  "15, 18, 21, or 24";
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    std::vector<Case> cases = {
        {"valid 12-word phrase",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
         "expected 24 mnemonic words, received 12"},
        {"valid 18-word phrase",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon abandon agent",
         "expected 24 mnemonic words, received 18"},
        {"word in capitals",
         "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage "
         "merge menu certain Dynamic aim trip fantasy master unveil",
         "invalid seed phrase: mnemonic contains an unknown word (word 18)"},
        {"bad checksum",
         "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage "
         "merge menu certain dynamic aim trip fantasy master zoo",
         "invalid seed phrase: the mnemonic has an invalid checksum"},
        {"empty text", "", "invalid seed phrase: mnemonic has an invalid word count: 0. Word count must be 12, 15, "
                           "18, 21, or 24"},
        {"zpub is read as a phrase", zpub, bad_count},
        {"zprv after a leading space is read as a phrase", " " + zprv, bad_count},
        {"zprv with a trailing newline", zprv + "\n",
         "invalid extended private key: Base58 decode error: invalid character 0x0A at position 112"},
        {"zprv with a trailing space", zprv + " ",
         "invalid extended private key: Base58 decode error: invalid character ' ' at position 112"},
        {"zprv alone", "zprv", "invalid extended private key: Base58 decode error: too short for a checksum"},
    };
    for (const auto& c : load("extended_key_layouts.json")["errors"]) {
        // The file also lists texts with other prefixes. from_key would send those down the phrase
        // path with a different error, so they are left to ReadErrors. The remaining errors gain
        // the prefix that from_key adds.
        if (c["text"].get<std::string>().substr(0, 4) == "zprv")
            cases.push_back({c["name"], c["text"], "invalid extended private key: " + c["error"].get<std::string>()});
    }
    // Any one-character change after the prefix fails the checksum.
    for (std::size_t i = 4; i < zprv.size(); i += 9) {
        std::string changed = zprv;
        // Both letters belong to the Base58 alphabet, and the choice makes sure that the character
        // really changes. The text therefore passes the character check and fails at the checksum.
        // Positions run 4, 13, 22 and so on up to 103.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        cases.push_back({"zprv changed at " + std::to_string(i), changed,
                         "invalid extended private key: Base58 decode error: invalid checksum"});
    }
    for (const auto& c : cases) {
        auto r = Wallet::from_key(c.text);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(ExtendedKey, ReadErrors) {
    // The prefix is checked before any decoding, so the "xprv" text is refused for its first
    // letters alone. In "zpub0" the bad character is reported at position 4, which means positions
    // count from the start of the whole text, prefix included.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"xprv9s21ZrQH143K3h3fDYiay8mocZ3afhfULfb5GX8kCBdno77K4HiA15Tg23wpbeF1pLfs1c5SPmYHrEpTuuRhxMwvKDwqdKiGJS9XFKzUsAF",
         "Invalid extended key string"},
        {"", "Invalid extended key string"},
        {"zpu", "Invalid extended key string"},
        {"zpub0", "Base58 decode error: invalid character '0' at position 4"},
    };
    // Here the errors appear as the file gives them, without the prefix that Wallet::from_key puts
    // in front.
    for (const auto& c : load("extended_key_layouts.json")["errors"]) cases.push_back({c["text"], c["error"]});
    for (const auto& [text, error] : cases) {
        auto r = ExtendedKey::from_extended_key_string(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

TEST(Wallet, DecodePrivateKeyBytes) {
    Wallet w = wallet_of(kPhrase);
    auto ok = decode_private_key_bytes(w.private_key.view());
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size(), 32u);
    EXPECT_EQ(base58_encode(ok->span()).view(), w.private_key.view());

    // The length check applies to the decoded bytes. "2g" is 1 * 58 + 39 = 97, a single byte. A
    // leading "1" in Base58 stands for one zero byte, so adding it to a good key gives 33 bytes,
    // refused even though the number is the same. An empty text is treated as a missing key, not
    // as a key of 0 bytes.
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "wallet is missing a private key"},
        {"3MoHxVXWAr9qny12Sw8ZZtrgEBFcZegQQVkwYyePb9L0",
         "failed to decode private key: invalid character '0' at position 43"},
        {"2g", "private key must be 32 bytes for signing, got 1"},
        {std::string("1") + std::string(w.private_key.view()), "private key must be 32 bytes for signing, got 33"},
    };
    for (const auto& c : cases) {
        auto r = decode_private_key_bytes(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(Wallet, JsonRoundTrip) {
    // Covers a wallet with words and one without. The view is copied into a string because the
    // temporary wallet behind it is gone before the loop body runs.
    for (const std::string& text : {kPhrase, std::string(wallet_of(kPhrase).extended_private_key.view())}) {
        Wallet w = wallet_of(text);
        nlohmann::json j = w.to_json();
        EXPECT_EQ(j.size(), 10u);
        // Byte fields are written as JSON lists with one number per byte, not as text.
        EXPECT_EQ(j["chainCode"].size(), 32u);
        EXPECT_EQ(j["parentFingerprint"].size(), 4u);
        if (w.seedphrase) {
            ASSERT_TRUE(j["seedphrase"].is_array());
            EXPECT_EQ(j["seedphrase"].size(), 24u);
            EXPECT_EQ(j["seedphrase"][23], "unveil");
        } else {
            EXPECT_TRUE(j["seedphrase"].is_null());
        }
        auto back = Wallet::from_json(j);
        ASSERT_TRUE(back.ok()) << back.error();
        // Comparing the JSON of the restored wallet covers every stored field in one step.
        EXPECT_EQ(back->to_json(), j);
    }
    nlohmann::json broken = wallet_of(kPhrase).to_json();
    // Removing one number leaves a chain code of 31 bytes. The error names the field, not the
    // length.
    broken["chainCode"].erase(0);
    auto r = Wallet::from_json(broken);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid wallet entry: chainCode");
}

TEST(Wallet, FromJsonSeedphraseForms) {
    struct Case {
        const char* name;
        nlohmann::json seedphrase;
        const char* phrase;  // nullptr: no phrase
        const char* error;   // nullptr: success
    };
    // The words are joined with single spaces and not checked: one or three words are accepted,
    // and they need not fit the keys stored beside them. Null means that there is no phrase, while
    // an empty list gives a phrase that is present but empty. One entry that is not text spoils
    // the whole list.
    const Case cases[] = {
        {"null", nullptr, nullptr, nullptr},
        {"empty list", nlohmann::json::array(), "", nullptr},
        {"one word", {"clutch"}, "clutch", nullptr},
        {"three words", {"clutch", "inmate", "mango"}, "clutch inmate mango", nullptr},
        {"a number among the words", {"clutch", 7, "mango"}, nullptr, "invalid wallet entry: seedphrase"},
        {"a text instead of a list", "clutch inmate", nullptr, "invalid wallet entry: seedphrase"},
    };
    const nlohmann::json base = wallet_of(kPhrase).to_json();
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so just the seedphrase differs from a valid entry.
        nlohmann::json j = base;
        j["seedphrase"] = c.seedphrase;
        auto w = Wallet::from_json(j);
        if (c.error != nullptr) {
            ASSERT_FALSE(w.ok()) << c.name;
            EXPECT_EQ(w.error(), c.error) << c.name;
            // A refused entry yields no wallet, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(w.ok()) << c.name << ": " << w.error();
        ASSERT_EQ(w->seedphrase.has_value(), c.phrase != nullptr) << c.name;
        if (c.phrase != nullptr) {
            EXPECT_EQ(w->seedphrase->view(), c.phrase) << c.name;
        }
    }
}

TEST(Wallet, GenerateKey) {
    // Eight generated phrases must all differ, which a fixed or repeated random source would fail.
    // The parse inside the loop also proves that the checksum of each phrase is right.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto phrase = Wallet::generate_key();
        ASSERT_TRUE(phrase.ok()) << phrase.error();
        auto parsed = parse_mnemonic(phrase->view());
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->word_count, 24u);
        seen.insert(std::string(phrase->view()));
        // Every generated phrase makes a wallet.
        auto w = Wallet::from_key(phrase->view());
        EXPECT_TRUE(w.ok());
    }
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace pellacor::vault
