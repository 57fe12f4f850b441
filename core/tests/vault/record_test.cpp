/*
 * Creates vaults, turns them into records and JSON, and opens them again, checking both the round
 * trip and the error text of each refusal. A password and the stored salt and cost give a KEK, the
 * KEK unwraps the VMK, and the VMK decrypts the padding and wallets. The VMK can be passed as
 * bytes or looked up by key in a VmkSlots table, so a key means something only together with the
 * table that issued it. Most tests start from a fixture filled by build and then damage a copy of
 * its record. Error strings are compared literally, so rewording a message means changing it here
 * too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"
#include "pellacor/vault/record.hpp"

using namespace pellacor;
using namespace pellacor::vault;

namespace {

// The order is m in KiB, then t, then p. 256 KiB is well above the Argon2 minimum of 8 KiB per
// lane, yet small enough that the many derivations below stay quick.
constexpr Argon2Cost kCheap{256, 1, 1};

// The slots hold the VMK that key refers to, while the record carries only its wrapped form. The
// padding is copied at creation so that tests can tell whether decryption gives back the same
// bytes.
struct Fixture {
    VmkSlots slots;
    // Zero until build sets it; a new slot table issues 1 first, as DefaultCostForNewVaults
    // checks.
    VaultKey key = 0;
    VaultRecord record;
    std::array<std::uint8_t, 32> padding{};
};

// A vault built with a cheap cost (the default cost is exercised once below).
void build(Fixture& f, std::string_view password = "hunter2") {
    // The fixture is filled through a reference because ASSERT_ macros need a function returning
    // void. They leave only this function, so after a failed build the calling test still runs on
    // with a partly filled fixture.
    auto created = create_vault(as_bytes(password), KdfType::Argon2id, f.slots, kCheap);
    ASSERT_TRUE(created.ok()) << created.error();
    f.key = created->vault_key;
    f.padding = created->vault.data.padding;
    // Making the record encrypts the vault data under the VMK in the slot, so the key must still
    // be live here; SlotErrors covers a freed one.
    auto rec = from_vault(created->vault, f.key, f.slots);
    ASSERT_TRUE(rec.ok()) << rec.error();
    f.record = std::move(rec).value();
}

Json record_json(const Fixture& f) { return vault_record_to_json(f.record); }

// Gives a marker for success instead of reading an error that is not there, so an unexpected
// success shows up as a plain mismatch in the comparison.
std::string expect_error(const Result<SecretBytes>& r) { return r.ok() ? "<ok>" : r.error(); }

}  // namespace

TEST(VaultRecord, NewRecordShape) {
    Fixture f;
    build(f);
    Json j = record_json(f);
    ASSERT_TRUE(j.is_object());
    // The exact count makes the test fail when a member is added to the stored format, not only
    // when one is lost.
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(j["kdf"]["kdfType"], "Argon2id");
    EXPECT_EQ(j["kdf"]["m"], 256);
    EXPECT_EQ(j["kdf"]["t"], 1);
    EXPECT_EQ(j["kdf"]["p"], 1);
    EXPECT_EQ(base64_decode(j["kdf"]["salt"].get<std::string>())->size(), 32u);
    EXPECT_EQ(base64_decode(j["wrappedVmk"]["nonce"].get<std::string>())->size(), 12u);
    // The ciphertext is as long as the 32-byte VMK because the tag is kept in its own member. In
    // the data blob, by contrast, nonce, ciphertext and tag are joined in one string.
    EXPECT_EQ(base64_decode(j["wrappedVmk"]["ct"].get<std::string>())->size(), 32u);
    EXPECT_EQ(base64_decode(j["wrappedVmk"]["tag"].get<std::string>())->size(), 16u);
    ASSERT_EQ(j["log"].size(), 1u);
    EXPECT_EQ(j["log"][0]["operation"], "BUILD_VAULT");
    // Timestamps are whole seconds, so this allows five seconds between creation and the check.
    EXPECT_NEAR(j["log"][0]["timestamp"].get<double>(), static_cast<double>(now_timestamp()), 5.0);
    // Empty wallet list: nonce + {"padding":[...],"wallets":{}} + tag.
    auto blob = base64_decode(j["data"].get<std::string>());
    ASSERT_TRUE(blob.ok());
    VaultData expected;
    expected.padding = f.padding;
    // The expected length has to come from this vault's own padding. Its bytes are written as
    // decimal numbers, so 7 takes one character and 200 takes three, and the length differs from
    // vault to vault.
    SecretBytes plain = serialize_vault_data(expected).value();
    EXPECT_EQ(blob->size(), 12 + plain.size() + 16);

    // Reading it back gives the same record.
    auto back = parse_vault_record(j.dump());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, f.record);
}

TEST(VaultRecord, DefaultCostForNewVaults) {
    VmkSlots slots;
    // No cost is passed, so the default applies: 131072 KiB is 128 MiB, with three passes and one
    // lane. This makes the test slower than those using the cheap cost.
    auto created = create_vault(as_bytes("pw"), KdfType::Argon2id, slots);
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(created->vault_key, 1u);
    auto rec = from_vault(created->vault, created->vault_key, slots);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(rec->kdf.kdf_type, KdfType::Argon2id);
    EXPECT_EQ(rec->kdf.m, 131072u);
    EXPECT_EQ(rec->kdf.t, 3u);
    EXPECT_EQ(rec->kdf.p, 1u);
}

TEST(VaultRecord, PasswordOpensVmkAndWrongPasswordFails) {
    Fixture f;
    build(f, "right password");
    auto vmk = open_vmk(as_bytes("right password"), f.record);
    ASSERT_TRUE(vmk.ok()) << vmk.error();
    // The bytes unwrapped with the password must be the ones held in the slot since creation; hex
    // keeps a failure readable.
    EXPECT_EQ(hex_encode(vmk->span()), hex_encode(f.slots.export_vmk(f.key)->span()));

    // These differ by a missing last letter, by case, by being empty and by a trailing blank, so
    // any trimming or case folding of passwords would be noticed.
    for (const char* wrong : {"right passwor", "Right password", "", "right password "}) {
        auto r = open_vmk(as_bytes(wrong), f.record);
        ASSERT_FALSE(r.ok()) << wrong;
        EXPECT_EQ(r.error(), "failed to unwrap VMK") << wrong;
    }
    // Opening the VMK, whether it works or fails, adds no log entry; the one entry is from
    // creation. Callers log through append_log.
    EXPECT_EQ(f.record.log.size(), 1u);

    // Data decrypts with the VMK and with the slot.
    auto data = decrypt_vault_data(f.record.data, vmk->span());
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->padding, f.padding);
    EXPECT_EQ(data->wallets, Json::object());
    // Both overloads must give the same result: the first takes the raw VMK, this one finds it by
    // key in the slots.
    auto via_slot = decrypt_vault_data(f.record.data, f.key, f.slots);
    ASSERT_TRUE(via_slot.ok());
    EXPECT_EQ(via_slot->padding, f.padding);
}

TEST(VaultRecord, WrappedVmkAndSaltAreBoundTogether) {
    Fixture f;
    build(f);
    // Any one-bit change of the wrapped key or the salt (the associated data)
    // is caught by the tag, with the KEK derived from the unchanged salt.
    KdfParams params = decode_kdf(f.record.kdf).value();
    // Derived once, so the loop runs no Argon2 per flip. It also means a changed salt acts only as
    // changed associated data; with a new derivation the KEK itself would differ and hide whether
    // the salt is authenticated.
    SecretBytes kek = derive_kek(as_bytes("hunter2"), params).value();
    struct Member {
        const char* name;
        std::string* text;
    };
    VaultRecord r = f.record;
    // The pointers lead into r, a copy, so the flips reach what unwrap_vmk reads while the
    // fixture's record stays as it was.
    const Member members[] = {{"nonce", &r.wrapped_vmk.nonce}, {"ct", &r.wrapped_vmk.ct},
                              {"tag", &r.wrapped_vmk.tag}, {"salt", &r.kdf.salt}};
    for (const auto& m : members) {
        std::string original = *m.text;
        Bytes bytes = base64_decode(original).value();
        // A step of 7 is less than a byte, so every byte is hit at least once, and the bit
        // position shifts from byte to byte. Bit 14, for example, is byte 1 with mask 0x40, and
        // bit 21 is byte 2 with mask 0x20.
        for (std::size_t bit = 0; bit < bytes.size() * 8; bit += 7) {
            Bytes flipped = bytes;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            *m.text = base64_encode(flipped);
            // The flipped bytes are encoded again at the same length, so decoding and length
            // checks pass and the failure comes from the tag.
            auto res = unwrap_vmk(kek.span(), r.wrapped_vmk, r.kdf);
            ASSERT_FALSE(res.ok()) << m.name << " bit " << bit;
            EXPECT_EQ(res.error(), "failed to unwrap VMK") << m.name << " bit " << bit;
        }
        *m.text = original;
    }
    // With every member restored the key unwraps again, so the failures above came from the flips
    // and not from a wrong KEK.
    EXPECT_TRUE(unwrap_vmk(kek.span(), r.wrapped_vmk, r.kdf).ok());
}

TEST(VaultRecord, MemberDecodingErrors) {
    Fixture f;
    build(f);
    // Gives valid Base64 of n bytes, so that only the decoded length can be wrong.
    auto b64 = [](std::size_t n) { return base64_encode(Bytes(n, 0x11)); };
    // Each edit is paired with the full error expected from open_vmk. In "ab-d" the hyphen is
    // character 45 at offset 2. In "Zh==" the h has value 33, binary 100001, and its low four bits
    // lie beyond the single decoded byte and must be zero. A t of 2^40 is refused as an Argon2
    // parameter, while 1,000,000 is a valid parameter and is stopped only by the wallet's own cost
    // limit.
    const std::vector<std::pair<std::string, std::pair<std::function<void(VaultRecord&)>, std::string>>> cases = {
        {"salt of 31 bytes", {[&](VaultRecord& r) { r.kdf.salt = b64(31); }, "kdf.salt has invalid length"}},
        {"salt of 33 bytes", {[&](VaultRecord& r) { r.kdf.salt = b64(33); }, "kdf.salt has invalid length"}},
        {"salt not base64",
         {[&](VaultRecord& r) { r.kdf.salt = "not base64!"; }, "failed to decode kdf.salt: Invalid input length."}},
        {"salt bad symbol",
         {[&](VaultRecord& r) { r.kdf.salt = "ab-d"; }, "failed to decode kdf.salt: Invalid symbol 45, offset 2."}},
        {"nonce of 11 bytes", {[&](VaultRecord& r) { r.wrapped_vmk.nonce = b64(11); }, "wrappedVmk.nonce has invalid length"}},
        {"nonce unpadded",
         {[&](VaultRecord& r) { r.wrapped_vmk.nonce = "AAAAAAAAAAAAAAA"; },
          "failed to decode wrappedVmk.nonce: Invalid input length."}},
        {"ct of 31 bytes", {[&](VaultRecord& r) { r.wrapped_vmk.ct = b64(31); }, "wrappedVmk.ct has invalid length"}},
        {"ct non-canonical",
         {[&](VaultRecord& r) { r.wrapped_vmk.ct = "Zh=="; }, "failed to decode wrappedVmk.ct: Invalid last symbol 104, offset 1."}},
        {"tag of 17 bytes", {[&](VaultRecord& r) { r.wrapped_vmk.tag = b64(17); }, "wrappedVmk.tag has invalid length"}},
        {"tag empty", {[&](VaultRecord& r) { r.wrapped_vmk.tag = ""; }, "wrappedVmk.tag has invalid length"}},
        {"Argon2d is read but never derived", {[&](VaultRecord& r) { r.kdf.kdf_type = KdfType::Argon2d; }, "unsupported KDF type"}},
        {"m = 4", {[&](VaultRecord& r) { r.kdf.m = 4; }, "argon2 params: memory cost is too small"}},
        {"p = 0", {[&](VaultRecord& r) { r.kdf.m = 131072; r.kdf.p = 0; }, "argon2 params: not enough threads"}},
        {"t too large", {[&](VaultRecord& r) { r.kdf.t = std::uint64_t{1} << 40; }, "argon2 time cost is too large"}},
        // Refused before anything is derived (deriving would take minutes).
        {"m = 4 GiB",
         {[&](VaultRecord& r) { r.kdf.m = 4194304; },
          "unsupported vault key-derivation cost: m = 4194304 KiB, t = 1, p = 1 (this wallet reads at most m = 1048576 "
          "KiB, t = 24, p = 8 and m x t = 3145728)"}},
        {"t = 1,000,000",
         {[&](VaultRecord& r) { r.kdf.t = 1000000; },
          "unsupported vault key-derivation cost: m = 256 KiB, t = 1000000, p = 1 (this wallet reads at most m = 1048576 "
          "KiB, t = 24, p = 8 and m x t = 3145728)"}},
    };
    for (const auto& [name, c] : cases) {
        // Each case edits its own copy, so no change carries over to the next one.
        VaultRecord r = f.record;
        c.first(r);
        // Through JSON, as the record arrives at the boundary.
        auto read = read_vault_record(vault_record_to_json(r));
        // Reading must succeed even for these records: the reader checks only structure and types,
        // and lengths, encodings and costs are judged when the VMK is opened.
        ASSERT_TRUE(read.ok()) << name << ": " << read.error();
        EXPECT_EQ(expect_error(open_vmk(as_bytes("hunter2"), *read)), c.second) << name;
    }
}

// Every cost this wallet writes (new vaults, and the cheap costs of tests and
// benchmarks) stays readable; costs far beyond them are refused.
TEST(VaultRecord, StoredCostIsBounded) {
    struct Case {
        std::uint64_t m, t, p;
        bool ok;
    };
    // The limits are inclusive, and m times t is limited as well. 1048576 x 3 and 131072 x 24 both
    // give exactly 3145728 and pass, while 1048576 x 4 gives 4194304 and fails. p has its own
    // limit of 8 and takes no part in the product.
    const std::vector<Case> cases = {
        {DEFAULT_ARGON2_M, DEFAULT_ARGON2_T, DEFAULT_ARGON2_P, true},
        {256, 1, 1, true},
        {8, 1, 1, true},
        {1048576, 3, 1, true},
        {131072, 24, 1, true},
        {131072, 3, 8, true},
        {1048577, 1, 1, false},
        {131072, 25, 1, false},
        {1048576, 4, 1, false},  // each within its bound, too much together
        {131072, 3, 9, false},
        {4194304, 3, 1, false},
        {131072, 1000000, 1, false},
    };
    for (const Case& c : cases) {
        // The salt is left unset, since this check looks at the type and cost alone.
        KdfDescription kdf;
        kdf.kdf_type = KdfType::Argon2id;
        kdf.m = c.m;
        kdf.t = c.t;
        kdf.p = c.p;
        const Status r = check_stored_cost(kdf);
        EXPECT_EQ(r.ok(), c.ok) << c.m << "/" << c.t << "/" << c.p;
        if (!r.ok()) {
            // A search that starts at position 0 and can match only there works as a starts-with
            // test; the same form is used for the other prefixes below.
            EXPECT_EQ(r.error().rfind("unsupported vault key-derivation cost: ", 0), 0u) << r.error();
        }
    }
}

TEST(VaultRecord, ReaderRejectsMalformedRecords) {
    Fixture f;
    build(f);
    const Json good = record_json(f);
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
    };
    // Each edit breaks one thing in an otherwise valid record: a missing member, a wrong type, a
    // number that is not an unsigned integer, or an unknown name.
    const Case cases[] = {
        {"not an object", [](Json& j) { j = Json::array(); }},
        {"missing kdf", [](Json& j) { j.erase("kdf"); }},
        {"missing wrappedVmk", [](Json& j) { j.erase("wrappedVmk"); }},
        {"missing log", [](Json& j) { j.erase("log"); }},
        {"missing data", [](Json& j) { j.erase("data"); }},
        {"kdf not an object", [](Json& j) { j["kdf"] = "x"; }},
        {"unknown kdfType", [](Json& j) { j["kdf"]["kdfType"] = "Argon2i"; }},
        {"salt a number", [](Json& j) { j["kdf"]["salt"] = 5; }},
        {"m negative", [](Json& j) { j["kdf"]["m"] = -1; }},
        {"m fractional", [](Json& j) { j["kdf"]["m"] = 1.5; }},
        {"t a string", [](Json& j) { j["kdf"]["t"] = "3"; }},
        {"p missing", [](Json& j) { j["kdf"].erase("p"); }},
        {"nonce missing", [](Json& j) { j["wrappedVmk"].erase("nonce"); }},
        {"ct null", [](Json& j) { j["wrappedVmk"]["ct"] = nullptr; }},
        {"log an object", [](Json& j) { j["log"] = Json::object(); }},
        {"log entry unknown operation", [](Json& j) { j["log"][0]["operation"] = "REWRAP"; }},
        {"log entry negative timestamp", [](Json& j) { j["log"][0]["timestamp"] = -5; }},
        {"log entry without timestamp", [](Json& j) { j["log"][0].erase("timestamp"); }},
        {"data a list", [](Json& j) { j["data"] = Json::array(); }},
    };
    for (const auto& c : cases) {
        Json j = good;
        c.edit(j);
        auto r = read_vault_record(j);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().rfind("failed to deserialize vault: ", 0), 0u) << c.name << ": " << r.error();
        // The message must go on after the prefix, so that the caller learns what was wrong.
        EXPECT_GT(r.error().size(), std::string("failed to deserialize vault: ").size()) << c.name;
    }
    // Text that is not complete JSON is reported under the same prefix as a wrong structure, so
    // callers handle one kind of error.
    auto text = parse_vault_record("{\"kdf\":");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().rfind("failed to deserialize vault: ", 0), 0u);

    // Extra members are ignored; every operation name reads back.
    Json extra = good;
    extra["note"] = "kept elsewhere";
    for (const char* op : {"BUILD_VAULT", "UNLOCK", "UNLOCK_SESSION", "LOCK", "CHECK_PASSWORD", "IMPORT_WALLET",
                           "RENAME_WALLET", "DELETE_WALLET", "GET_PUBKEY", "GET_WALLETS", "EXPORT_WALLET"})
        extra["log"].push_back(Json{{"timestamp", 0}, {"operation", op}});
    auto r = read_vault_record(extra);
    ASSERT_TRUE(r.ok()) << r.error();
    // The entry from creation plus the eleven added above.
    EXPECT_EQ(r->log.size(), 12u);
    // Writing the log again must give the same names, timestamps and order, which checks the
    // operation names in both directions.
    EXPECT_EQ(vault_record_to_json(*r)["log"], extra["log"]);
}

TEST(VaultData, EncryptionUsesFreshNonceAndKeepsPadding) {
    Fixture f;
    build(f);
    VaultData data = decrypt_vault_data(f.record.data, f.key, f.slots).value();
    data.wallets["main"] = Json{{"publicKey", "pk"}, {"seedphrase", "abandon ability"}};
    auto a = encrypt_vault_data(data, f.key, f.slots);
    auto b = encrypt_vault_data(data, f.key, f.slots);
    ASSERT_TRUE(a.ok() && b.ok());
    // Data and key are the same for both calls, so only a new nonce can make the texts differ.
    EXPECT_NE(*a, *b);
    for (const auto* text : {&*a, &*b}) {
        auto back = decrypt_vault_data(*text, f.key, f.slots);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->padding, f.padding);
        EXPECT_EQ(back->wallets, data.wallets);
    }
}

TEST(VaultData, SerializedFormIsCompactPaddingThenWallets) {
    VaultData data;
    // Values from 0 to 248 cover numbers of one, two and three digits.
    for (std::size_t i = 0; i < 32; ++i) data.padding[i] = static_cast<std::uint8_t>(i * 8);
    data.wallets["w\u00e9"] = Json{{"depth", 0}, {"seedphrase", "a \"quoted\" word"}};
    SecretBytes s = serialize_vault_data(data).value();
    // The text is compared byte for byte: no blanks, padding before wallets, and the accented
    // letter as raw UTF-8 instead of an escape.
    EXPECT_EQ(s.view(),
              "{\"padding\":[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,128,136,144,152,160,168,176,184,192,"
              "200,208,216,224,232,240,248],\"wallets\":{\"w\xC3\xA9\":{\"depth\":0,\"seedphrase\":\"a \\\"quoted\\\" "
              "word\"}}}");
    // Invalid UTF-8 in a wallet entry cannot be serialized.
    data.wallets["bad"] = std::string("\xff");
    // The byte 0xFF occurs nowhere in valid UTF-8. The failure must come back as an error result
    // and not as an exception from the JSON library.
    auto bad = serialize_vault_data(data);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("failed to serialize vault data: ", 0), 0u) << bad.error();
}

TEST(VaultData, DecryptionErrors) {
    Fixture f;
    build(f);
    // Exported so that the test can seal its own blobs under the very key the vault uses.
    SecretBytes vmk = f.slots.export_vmk(f.key).value();
    Bytes blob = base64_decode(f.record.data).value();

    // Every byte altered (one bit each) is rejected by the tag.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        Bytes altered = blob;
        // The loop runs over nonce, ciphertext and tag alike, and the bit moves with the index:
        // byte 10 is changed by 0x04.
        altered[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        auto r = decrypt_vault_data(base64_encode(altered), vmk.span());
        ASSERT_FALSE(r.ok()) << "byte " << i;
        EXPECT_EQ(r.error(), "failed to decrypt vault data") << "byte " << i;
    }

    // A blob sealed under the right key whose plaintext is not vault data.
    auto seal = [&](std::string_view plain) {
        Bytes out(12 + plain.size() + 16, 0x42);
        AeadTag tag{};
        EXPECT_TRUE(aead_encrypt(std::span(out).subspan(12, plain.size()), tag, vmk.span(), std::span(out).first(12),
                                 as_bytes("vault-data"), as_bytes(plain))
                        .ok());
        std::copy(tag.begin(), tag.end(), out.end() - 16);
        return base64_encode(out);
    };
    const std::string pad32 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
    struct Case {
        const char* name;
        std::string data;
        std::string prefix;
        bool exact;
    };
    // Rows follow the order of the checks: Base64, length, tag, then JSON content. 28 bytes is the
    // shortest blob that reaches decryption, being a nonce and tag around no ciphertext, so 27 is
    // too short and 28 zeros fail at the tag.
    const Case cases[] = {
        {"not base64", "@@@@", "failed to decode vault data: Invalid symbol 64, offset 0.", true},
        {"bad length", "AAA", "failed to decode vault data: Invalid input length.", true},
        {"empty", "", "vault data blob too short", true},
        {"27 bytes", base64_encode(Bytes(27)), "vault data blob too short", true},
        {"28 bytes of zeros", base64_encode(Bytes(28)), "failed to decrypt vault data", true},
        {"wrong aad", [&] {
             Bytes out(12 + 2 + 16);
             AeadTag tag{};
             // Key and layout are right and only the associated data differs. If it were ignored,
             // the plaintext {} would get through to the JSON checks and give a different message.
             EXPECT_TRUE(aead_encrypt(std::span(out).subspan(12, 2), tag, vmk.span(), std::span(out).first(12),
                                      as_bytes("other"), as_bytes("{}")).ok());
             std::copy(tag.begin(), tag.end(), out.end() - 16);
             return base64_encode(out);
         }(), "failed to decrypt vault data", true},
        {"not JSON", seal("not json"), "failed to deserialize vault data: ", false},
        {"empty plaintext", seal(""), "failed to deserialize vault data: ", false},
        {"no padding", seal("{\"wallets\":{}}"), "failed to deserialize vault data: ", false},
        {"no wallets", seal("{\"padding\":" + pad32 + "}"), "failed to deserialize vault data: ", false},
        {"31-byte padding", seal("{\"padding\":[0],\"wallets\":{}}"), "failed to deserialize vault data: ", false},
        {"padding value 256",
         seal("{\"padding\":[256,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],\"wallets\":{}}"),
         "failed to deserialize vault data: ", false},
        {"wallets a list", seal("{\"padding\":" + pad32 + ",\"wallets\":[]}"), "failed to deserialize vault data: ", false},
    };
    for (const auto& c : cases) {
        auto r = decrypt_vault_data(c.data, vmk.span());
        ASSERT_FALSE(r.ok()) << c.name;
        // Errors from the JSON stage end in a detail that is not fixed here, so only their
        // beginning is compared.
        if (c.exact)
            EXPECT_EQ(r.error(), c.prefix) << c.name;
        else
            EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << c.name << ": " << r.error();
    }
    // A complete plaintext sealed the same way opens, so the rows above fail because of their
    // content and not because of the helper.
    auto ok = decrypt_vault_data(seal("{\"padding\":" + pad32 + ",\"wallets\":{}}"), vmk.span());
    EXPECT_TRUE(ok.ok()) << ok.error();
}

TEST(VaultData, SlotErrors) {
    Fixture f;
    build(f);
    // From here on the key is stale, and every operation that needs the VMK must report that
    // instead of using another slot.
    ASSERT_TRUE(f.slots.free(f.key).ok());
    VaultData data;
    auto e = encrypt_vault_data(data, f.key, f.slots);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), "vmk slot not found");
    auto d = decrypt_vault_data(f.record.data, f.key, f.slots);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "vmk slot not found");
    // An empty vault is enough, because the missing slot is what gets reported.
    Vault v;
    auto r = from_vault(v, f.key, f.slots);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "vmk slot not found");
}

TEST(VaultCreate, UnsupportedTypeCreatesNoSlot) {
    VmkSlots slots;
    auto r = create_vault(as_bytes("pw"), KdfType::Argon2d, slots, kCheap);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unsupported KDF type");
    // A failed creation must leave no VMK behind in the table; the same holds below for a cost
    // that Argon2 refuses, as 4 KiB is under its minimum of 8.
    EXPECT_EQ(slots.size(), 0u);
    auto bad = create_vault(as_bytes("pw"), KdfType::Argon2id, slots, Argon2Cost{4, 1, 1});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "argon2 params: memory cost is too small");
    EXPECT_EQ(slots.size(), 0u);
    // Two vaults: keys 1 and 2, different salts and VMKs.
    Fixture a, b;
    build(a);
    build(b);
    EXPECT_NE(a.record.kdf.salt, b.record.kdf.salt);
    EXPECT_NE(hex_encode(a.slots.export_vmk(a.key)->span()), hex_encode(b.slots.export_vmk(b.key)->span()));
    EXPECT_NE(a.padding, b.padding);
}

TEST(VaultLog, TimestampsAndAppend) {
    // Milliseconds are cut down to whole seconds, never rounded up: 999 gives 0 and 1700000000999
    // gives 1700000000. Times before the epoch become 0, since the result is unsigned.
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {-1, 0}, {-999999, 0}, {0, 0}, {999, 0}, {1000, 1}, {1700000000999, 1700000000}};
    for (auto [ms, s] : cases) EXPECT_EQ(timestamp_from_millis(ms), s) << ms;
    VaultRecord r;
    // Taken before the first entry so that both entries lie between two clock readings. The bounds
    // include equality because everything usually happens within one second.
    std::uint64_t before = now_timestamp();
    append_log(r, VaultOp::Unlock);
    append_log(r, VaultOp::Lock);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0].operation, VaultOp::Unlock);
    EXPECT_EQ(r.log[1].operation, VaultOp::Lock);
    EXPECT_GE(r.log[0].timestamp, before);
    EXPECT_LE(r.log[1].timestamp, now_timestamp());
}

TEST(VaultData, WipeJsonClearsSecrets) {
    // The JSON library reads a braced list as an object only when each element is a pair starting
    // with a string. So "nested" becomes an object and "list" an array, which covers both kinds of
    // container.
    Json j = {{"seedphrase", "abandon abandon"}, {"nested", {{"k", "secret"}, {"n", 42}}}, {"list", {"x", 7}}};
    // Strings become empty and numbers zero at every depth, while keys and structure stay, so the
    // members can still be looked up afterwards.
    wipe_json(j);
    EXPECT_EQ(j["seedphrase"], "");
    EXPECT_EQ(j["nested"]["k"], "");
    EXPECT_EQ(j["nested"]["n"], 0);
    EXPECT_EQ(j["list"][0], "");
    EXPECT_EQ(j["list"][1], 0);
}
