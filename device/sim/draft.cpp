// Draft signing inside the simulated signer, with the core's transaction code.

#include "pellacor/common/base64.hpp"
#include "pellacor/engine/blob.hpp"
#include "pellacor/vault/bip39.hpp"
#include "pellacor/vault/keys.hpp"
#include "signer_sim.hpp"

namespace pellacor::sim {

// Exactly 128 hex digits are read as a raw 64-byte seed; any other text, hex of another length
// included, goes to the mnemonic parser. Both ways end in a seed that feeds the same key
// derivation below.
Result<SimSlot> make_slot(const std::string& seed_or_phrase) {
    SimSlot slot;
    bool hex = seed_or_phrase.size() == 128 &&
               seed_or_phrase.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (hex) {
        slot.seed = SecretBytes(64);
        for (std::size_t i = 0; i < 64; ++i) {
            auto nib = [](char c) -> std::uint8_t {
                if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
                if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
                return static_cast<std::uint8_t>(c - 'A' + 10);
            };
            // Two digits make one byte, high half first: "a7" gives 10 << 4 | 7, which is 0xA7.
            slot.seed[i] = static_cast<std::uint8_t>(nib(seed_or_phrase[2 * i]) << 4 | nib(seed_or_phrase[2 * i + 1]));
        }
    } else {
        PELLACOR_ASSIGN(vault::Mnemonic m, vault::parse_mnemonic(seed_or_phrase));
        // A phrase of another length that parses is still refused, with its word count in the
        // message.
        if (m.word_count != 24) return Err("expected 24 mnemonic words, received " + std::to_string(m.word_count));
        PELLACOR_ASSIGN(slot.seed, vault::mnemonic_to_seed(m.phrase.view(), ""));
    }
    PELLACOR_ASSIGN(vault::ExtendedKey key, vault::ExtendedKey::from_seed(slot.seed.span(), 1));
    PELLACOR_ASSIGN(slot.pub, SchnorrPubkey::from_bytes97(key.public_key));
    slot.secret = std::move(key.secret);
    return slot;
}

// The engine works on base64 text while the upload and the answer are raw bytes, so the draft is
// encoded on the way in and the result decoded on the way out.
Result<Bytes> sign_draft_blob(const Bytes& draft, const SecretBytes& secret, const SchnorrPubkey&) {
    PELLACOR_ASSIGN(engine::JamSignResult r, engine::sign_tx_jam_with_key(secret, base64_encode(draft), std::nullopt));
    return base64_decode(r.base64_tx);
}

}  // namespace pellacor::sim
