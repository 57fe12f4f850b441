/*
 * Builds wallets from a seed phrase or an extended private key and converts them to and from JSON.
 * A phrase passes through parse_mnemonic, mnemonic_to_seed and ExtendedKey::from_seed; a zprv text
 * is decoded straight into an ExtendedKey. Both paths meet in wallet_from_extended_key, which
 * fills in the address, the key texts and the derivation fields. The payload writers and the
 * extended key parser share one byte layout, so a change to one needs the same change in the
 * other.
 */
#include "pellacor/common/declassify.hpp"
#include "pellacor/vault/keys.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "pellacor/common/bytes.hpp"
#include "pellacor/crypto/address.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/vault/base58.hpp"
#include "pellacor/vault/bip39.hpp"
#include "text.hpp"

namespace pellacor::vault {

namespace {

using Json = nlohmann::json;

// The HMAC key for the master key derivation. A different text would give different keys for the
// same seed phrase.
constexpr std::string_view kSeedKey = "Nockchain seed";

// True when 0 < value < n, for a 32-byte big-endian value. Runs over all bytes.
bool is_valid_scalar(const std::uint8_t* value) {
    const auto& order = cheetah_order_be32();
    int less = 0, greater = 0;
    unsigned nonzero = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        nonzero |= value[i];
        int lt = value[i] < order[i];
        int gt = value[i] > order[i];
        // Only the first byte that differs may decide the order. Later bytes are still read, but
        // this flag masks their result out, so the loop does the same work for any value.
        int undecided = !(less | greater);
        less |= undecided & lt;
        greater |= undecided & gt;
    }
    // Equal values leave both less and greater at 0, so the group order itself is rejected, as is
    // zero.
    return nonzero != 0 && less;
}

void put_u32_be(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// Writes version, depth, fingerprint, index and chain code at out[4..45].
void put_common_fields(std::uint8_t* out, const ExtendedKey& key) {
    out[4] = key.version;
    out[5] = key.depth;
    for (std::size_t i = 0; i < 4; ++i) out[6 + i] = key.parent_fingerprint[i];
    put_u32_be(out + 10, key.index);
    for (std::size_t i = 0; i < CHAIN_CODE_SIZE; ++i) out[14 + i] = key.chain_code[i];
}

std::string text_of(const SecretBytes& s) { return std::string(s.view()); }

Json byte_list(std::span<const std::uint8_t> bytes) {
    Json list = Json::array();
    for (auto b : bytes) list.push_back(b);
    return list;
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> read_byte_list(const Json& j, const char* name) {
    auto it = j.find(name);
    // The length must be exactly N; a shorter or longer array is an error rather than padded or
    // cut.
    if (it == j.end() || !it->is_array() || it->size() != N)
        return Err(std::string("invalid wallet entry: ") + name);
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const Json& v = (*it)[i];
        // Rejects negative numbers and fractions as well as values above 255, which the cast below
        // would silently reduce: 256 would become 0.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255)
            return Err(std::string("invalid wallet entry: ") + name);
        out[i] = static_cast<std::uint8_t>(v.get<std::uint64_t>());
    }
    return out;
}

// Callers pass the largest value of the target type as max, which makes their later narrowing
// casts lossless.
Result<std::uint64_t> read_uint(const Json& j, const char* name, std::uint64_t max) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > max)
        return Err(std::string("invalid wallet entry: ") + name);
    return it->get<std::uint64_t>();
}

// The pointer refers to the string inside j, so it is good just as long as j lives and that entry
// is not changed.
Result<const std::string*> read_text(const Json& j, const char* name) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return Err(std::string("invalid wallet entry: ") + name);
    return it->get_ptr<const std::string*>();
}

// The wallet fields that come from the key itself.
Result<Wallet> wallet_from_extended_key(const ExtendedKey& key, SecretBytes extended_private_key) {
    Wallet w;
    PELLACOR_ASSIGN(w.public_key, address_of_public_key(key.public_key));
    w.extended_public_key = key.to_zpub_string();
    // Plain Base58 of the secret with no checksum, the form that decode_private_key_bytes reads
    // back.
    w.private_key = base58_encode(key.secret.span());
    // Supplied by the caller so that an imported zprv text is kept exactly as it was given, not
    // encoded anew.
    w.extended_private_key = std::move(extended_private_key);
    w.chain_code = key.chain_code;
    w.depth = key.depth;
    w.index = key.index;
    w.parent_fingerprint = key.parent_fingerprint;
    w.version = key.version;
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public keys

Result<PublicKeyForm> public_key_from_secret(std::span<const std::uint8_t> secret) {
    // Must precede first<SECRET_KEY_SIZE>(), which requires at least that many bytes.
    if (secret.size() != SECRET_KEY_SIZE) return Err(crypto_error::INVALID_PRIVATE_KEY);
    SchnorrPubkey pk{cheetah_pub_from_sk(secret.first<SECRET_KEY_SIZE>())};
    return pk.to_bytes97();
}

Result<std::string> address_of_public_key(const PublicKeyForm& public_key) {
    PELLACOR_ASSIGN(SchnorrPubkey pk, SchnorrPubkey::from_bytes97(public_key));
    return pubkey_address(pk);
}

// ---------------------------------------------------------------------------
// ExtendedKey

Result<ExtendedKey> ExtendedKey::from_seed(std::span<const std::uint8_t> seed, std::uint32_t version) {
    // Versions 0 and 1 are accepted. The number is stored in the key and does not influence the
    // derivation itself.
    if (version > 1) return Err("unsupported slip10 protocol version " + std::to_string(version));
    SecretBytes i(64);
    unsigned int len = 0;
    if (HMAC(EVP_sha512(), kSeedKey.data(), static_cast<int>(kSeedKey.size()), seed.data(), seed.size(), i.data(),
             &len) == nullptr ||
        len != 64)
        return Err("Key derivation failed");
    // The left 32 bytes must be a scalar between 1 and the group order minus 1. If they are not,
    // all 64 bytes are hashed again under the same key until they are, so a given seed always
    // leads to the same result.
    while (!declassify(is_valid_scalar(i.data()))) {
        SecretBytes next(64);
        if (HMAC(EVP_sha512(), kSeedKey.data(), static_cast<int>(kSeedKey.size()), i.data(), i.size(), next.data(),
                 &len) == nullptr ||
            len != 64)
            return Err("Key derivation failed");
        i = std::move(next);
    }
    ExtendedKey key;
    // The left half becomes the secret and the right half the chain code. Both come from the same
    // final round, so a retry replaces the chain code too.
    key.secret = SecretBytes(i.span().first(32));
    for (std::size_t k = 0; k < CHAIN_CODE_SIZE; ++k) key.chain_code[k] = i[32 + k];
    PELLACOR_ASSIGN(key.public_key, public_key_from_secret(key.secret.span()));
    key.version = static_cast<std::uint8_t>(version);
    return key;
}

Result<ExtendedKey> ExtendedKey::from_extended_key_string(std::string_view text) {
    // substr with position 0 accepts a text shorter than four characters; such a text then matches
    // neither prefix.
    const std::string_view head = text.substr(0, 4);
    std::size_t key_len;
    // The length of the key field: a zero byte plus 32 secret bytes for zprv, or the 97-byte
    // public key form for zpub.
    if (head == "zprv")
        key_len = 33;
    else if (head == "zpub")
        key_len = PUBLIC_KEY_FORM_SIZE;
    else
        return Err("Invalid extended key string");

    auto decoded = base58check_decode(text);
    if (!decoded.ok()) return Err("Base58 decode error: " + decoded.error());
    const SecretBytes& payload = *decoded;
    const std::size_t n = payload.size();
    // key field, chain code (32), index (4), fingerprint (4), depth (1)
    if (n < key_len + 41) return Err("failed to cut payload");

    ExtendedKey key;
    // Fields are located from the end, so the layout also works when the version byte before the
    // depth is absent. For a 79-byte zprv payload the key field starts at 46, the chain code at
    // 14, the index at 10, the fingerprint at 6 and the depth at 5, matching put_common_fields.
    const std::size_t key_at = n - key_len;
    const std::size_t chain_at = key_at - 32;
    const std::size_t index_at = chain_at - 4;
    const std::size_t fingerprint_at = index_at - 4;
    const std::size_t depth_at = fingerprint_at - 1;
    for (std::size_t k = 0; k < CHAIN_CODE_SIZE; ++k) key.chain_code[k] = payload[chain_at + k];
    // The bytes are widened to unsigned before shifting, because a promoted int would overflow for
    // a first byte of 0x80 or more.
    key.index = static_cast<std::uint32_t>(payload[index_at]) << 24 | static_cast<std::uint32_t>(payload[index_at + 1]) << 16 |
                static_cast<std::uint32_t>(payload[index_at + 2]) << 8 | payload[index_at + 3];
    for (std::size_t k = 0; k < 4; ++k) key.parent_fingerprint[k] = payload[fingerprint_at + k];
    key.depth = payload[depth_at];
    // Prefix (4), version (1) and the 41 bytes counted above make 46 before the key field. A
    // payload shorter than that has no version byte and is read as version 0.
    key.version = n >= key_len + 46 ? payload[depth_at - 1] : 0;

    if (key_len == 33) {
        // Takes the last 32 bytes, skipping the zero byte in front. The public key is not stored
        // in a zprv, so it is computed here.
        key.secret = SecretBytes(payload.span().subspan(n - SECRET_KEY_SIZE));
        PELLACOR_ASSIGN(key.public_key, public_key_from_secret(key.secret.span()));
    } else {
        // The public key form must begin with 0x01. On this path the secret is not set, so the key
        // can serve public uses alone.
        if (payload[key_at] != 0x01) return Err("Invalid extended key string");
        for (std::size_t k = 0; k < PUBLIC_KEY_FORM_SIZE; ++k) key.public_key[k] = payload[key_at + k];
    }
    return key;
}

SecretBytes ExtendedKey::zprv_payload() const {
    SecretBytes out(ZPRV_PAYLOAD_SIZE);
    for (std::size_t i = 0; i < 4; ++i) out[i] = ZPRV_PREFIX[i];
    put_common_fields(out.data(), *this);
    // The zero byte pads the private key field to 33 bytes, the length the parser expects for
    // zprv.
    out[46] = 0x00;
    // Bounded by the actual secret size as well, since a key parsed from a zpub has no secret
    // bytes to read.
    for (std::size_t i = 0; i < SECRET_KEY_SIZE && i < secret.size(); ++i) out[47 + i] = secret[i];
    return out;
}

std::array<std::uint8_t, ZPUB_PAYLOAD_SIZE> ExtendedKey::zpub_payload() const {
    std::array<std::uint8_t, ZPUB_PAYLOAD_SIZE> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = ZPUB_PREFIX[i];
    put_common_fields(out.data(), *this);
    for (std::size_t i = 0; i < PUBLIC_KEY_FORM_SIZE; ++i) out[46 + i] = public_key[i];
    return out;
}

SecretBytes ExtendedKey::to_zprv_string() const {
    SecretBytes payload = zprv_payload();
    return base58check_encode(payload.span());
}

std::string ExtendedKey::to_zpub_string() const {
    auto payload = zpub_payload();
    // An extended public key is not secret, so it may leave SecretBytes for an ordinary string;
    // to_zprv_string keeps its text in SecretBytes.
    SecretBytes text = base58check_encode(payload);
    return text_of(text);
}

// ---------------------------------------------------------------------------
// Wallet

Result<Wallet> Wallet::from_key(std::string_view key_text) {
    // Text that starts with "zprv" is treated as an extended key, and anything else as a seed
    // phrase, so a mistyped prefix is reported as a bad phrase.
    if (key_text.substr(0, 4) == "zprv") {
        auto key = ExtendedKey::from_extended_key_string(key_text);
        if (!key.ok()) return Err("invalid extended private key: " + key.error());
        return wallet_from_extended_key(*key, SecretBytes::from_string(key_text));
    }

    auto mnemonic = parse_mnemonic(key_text);
    if (!mnemonic.ok()) return Err("invalid seed phrase: " + mnemonic.error());
    // Shorter phrases are valid mnemonics for parse_mnemonic but are not accepted for wallets. The
    // test follows parsing, so a 12-word phrase with a bad checksum gets the checksum error
    // instead.
    if (mnemonic->word_count != 24)
        return Err("expected 24 mnemonic words, received " + std::to_string(mnemonic->word_count));
    PELLACOR_ASSIGN(SecretBytes seed, mnemonic_to_seed(mnemonic->phrase.view(), ""));
    PELLACOR_ASSIGN(ExtendedKey key, ExtendedKey::from_seed(seed.span(), 1));
    PELLACOR_ASSIGN(Wallet w, wallet_from_extended_key(key, key.to_zprv_string()));
    // The phrase is moved out last, after the seed has been derived from it. Wallets made from a
    // zprv leave this field unset.
    w.seedphrase = std::move(mnemonic->phrase);
    return w;
}

Result<SecretBytes> Wallet::generate_key() {
    // 32 bytes of entropy give 24 words, the one count that from_key accepts.
    auto entropy = random_secret(32);
    if (!entropy.ok()) return Err("entropy rng: " + entropy.error());
    auto phrase = mnemonic_from_entropy(entropy->span());
    if (!phrase.ok()) return Err("mnemonic: " + phrase.error());
    return std::move(phrase).value();
}

// Splits at every single space, unlike split_white_space: "a  b" gives "a", "" and "b", while a
// trailing space adds no empty word.
nlohmann::json Wallet::phrase_words(std::string_view phrase) {
    Json words = Json::array();
    while (!phrase.empty()) {
        std::size_t space = phrase.find(' ');
        words.push_back(Json(phrase.substr(0, space)));
        phrase = space == std::string_view::npos ? std::string_view{} : phrase.substr(space + 1);
    }
    return words;
}

// The result holds the private key, the extended private key and the seed phrase as ordinary JSON
// strings, so whoever receives it must handle it as secret. Field names and types have to agree
// with from_json.
nlohmann::json Wallet::to_json() const {
    Json j = Json::object();
    j["publicKey"] = public_key;
    j["extendedPublicKey"] = extended_public_key;
    j["privateKey"] = private_key.view();
    j["extendedPrivateKey"] = extended_private_key.view();
    j["chainCode"] = byte_list(chain_code);
    j["depth"] = depth;
    j["index"] = index;
    j["parentFingerprint"] = byte_list(parent_fingerprint);
    j["version"] = version;
    if (seedphrase) {
        Json words = Json::array();
        for (auto word : split_white_space(seedphrase->view())) words.push_back(Json(word));
        j["seedphrase"] = std::move(words);
    } else {
        // Written as an explicit null; from_json treats null and a missing field alike.
        j["seedphrase"] = nullptr;
    }
    return j;
}

// Checks the presence, type and range of the fields and copies them. The keys are taken as stored
// and are not derived again or compared with each other.
Result<Wallet> Wallet::from_json(const nlohmann::json& j) {
    if (!j.is_object()) return Err("invalid wallet entry: not an object");
    Wallet w;
    PELLACOR_ASSIGN(const std::string* public_key, read_text(j, "publicKey"));
    PELLACOR_ASSIGN(const std::string* extended_public_key, read_text(j, "extendedPublicKey"));
    PELLACOR_ASSIGN(const std::string* private_key, read_text(j, "privateKey"));
    PELLACOR_ASSIGN(const std::string* extended_private_key, read_text(j, "extendedPrivateKey"));
    w.public_key = *public_key;
    w.extended_public_key = *extended_public_key;
    w.private_key = SecretBytes::from_string(*private_key);
    w.extended_private_key = SecretBytes::from_string(*extended_private_key);
    PELLACOR_ASSIGN(w.chain_code, read_byte_list<CHAIN_CODE_SIZE>(j, "chainCode"));
    PELLACOR_ASSIGN(w.parent_fingerprint, read_byte_list<4>(j, "parentFingerprint"));
    PELLACOR_ASSIGN(std::uint64_t depth, read_uint(j, "depth", 255));
    PELLACOR_ASSIGN(std::uint64_t index, read_uint(j, "index", 0xFFFFFFFFu));
    PELLACOR_ASSIGN(std::uint64_t version, read_uint(j, "version", 255));
    w.depth = static_cast<std::uint8_t>(depth);
    w.index = static_cast<std::uint32_t>(index);
    w.version = static_cast<std::uint8_t>(version);
    auto it = j.find("seedphrase");
    if (it != j.end() && !it->is_null()) {
        if (!it->is_array()) return Err("invalid wallet entry: seedphrase");
        // The joined length first, so the phrase lands in one locked buffer.
        std::size_t length = 0;
        for (const Json& word : *it) {
            if (!word.is_string()) return Err("invalid wallet entry: seedphrase");
            // The extra one makes room for a separator per word, one more than the joined phrase
            // uses.
            length += word.get_ref<const std::string&>().size() + 1;
        }
        SecretBytes phrase;
        phrase.reserve(length);
        for (std::size_t k = 0; k < it->size(); ++k) {
            if (k != 0) phrase.append(" ");
            phrase.append((*it)[k].get_ref<const std::string&>());
        }
        w.seedphrase = std::move(phrase);
    }
    return w;
}

Result<SecretBytes> decode_private_key_bytes(std::string_view private_key) {
    if (private_key.empty()) return Err("wallet is missing a private key");
    auto bytes = base58_decode(private_key);
    if (!bytes.ok()) return Err("failed to decode private key: " + bytes.error());
    // The plain Base58 form has no checksum, so length is the one check after decoding. A secret
    // with leading zero bytes still has 32 bytes, because each is kept as a '1' in the text.
    if (bytes->size() != SECRET_KEY_SIZE)
        return Err("private key must be 32 bytes for signing, got " + std::to_string(bytes->size()));
    return std::move(bytes).value();
}

}  // namespace pellacor::vault
