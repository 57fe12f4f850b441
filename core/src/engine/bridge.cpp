// Bridge deposits: constants, the Base destination noun and the deposit output.

#include "engine/bridge.hpp"

#include <gmpxx.h>

#include "pellacor/common/bytes.hpp"
#include "pellacor/noun/jam.hpp"

namespace pellacor::engine {

nlohmann::json DUVUDE_TX_ENGINE_SETTINGS() {
    return nlohmann::json{{"tx_engine_version", tx::TX_ENGINE_VERSION},
                          {"tx_engine_patch", tx::TX_ENGINE_PATCH},
                          {"min_fee", std::to_string(tx::MIN_NETWORK_FEE)},
                          {"cost_per_word", std::to_string(tx::BASE_FEE_PER_WORD)},
                          {"witness_word_div", tx::WITNESS_WORD_DIVISOR}};
}

tx::SpendCondition bridge_lock() {
    std::vector<Hash> signers;
    // The addresses are constants of the program, not input, so a decoding failure is not passed
    // on as an error. They are added in the order of the array.
    for (const char* a : DEZE_BRIDGE_ADDRESSES) signers.push_back(Hash::from_b58(a).value());
    return tx::SpendCondition{{tx::LockPrimitive::pkh(DEZE_BRIDGE_THRESHOLD, signers)}};
}

const Hash& bridge_lock_root() {
    // Decoded once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid.
    static const Hash root = Hash::from_b58(BRIDGE_LOCK_ROOT_B58).value();
    return root;
}

Result<Noun> encode_bridge_destination(std::string_view evm_address, NounSlab& slab) {
    std::string_view digits = evm_address;
    // Only a lower-case prefix is removed. With "0X" the text keeps 42 characters and fails the
    // length test below.
    if (digits.substr(0, 2) == "0x") digits.remove_prefix(2);
    const std::string text(evm_address);
    if (digits.size() != 40)
        return Err("invalid EVM address '" + text + "': expected 40 hex characters, got " + std::to_string(digits.size()));
    // Runs before the digits are parsed, so a non-ASCII byte gets its own text instead of being
    // quoted alone as an invalid character.
    for (char c : digits)
        if (static_cast<unsigned char>(c) >= 0x80) return Err(bridge_error::EVM_NOT_ASCII);
    mpz_class n = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int v = hex_digit_value(digits[i]);
        if (v < 0)
            return Err("invalid EVM address '" + text + "': Invalid character '" + std::string(1, digits[i]) +
                       "' at position " + std::to_string(i));
        // Horner's rule, most significant digit first: "1f" gives 1 and then 1 * 16 + 15 = 31.
        n = n * 16 + v;
    }
    if (n == 0) return Err(bridge_error::ZERO_DESTINATION);
    // Splits n into base-p digits, least significant first, so that n = d0 + d1 * p + d2 * p * p
    // and each fits a field element. For n = p + 5 the digits are 5, 1 and 0.
    const mpz_class p(std::to_string(GOLDILOCKS_P));
    const mpz_class d0 = n % p;
    const mpz_class q1 = n / p;
    const mpz_class d1 = q1 % p;
    const mpz_class d2 = q1 / p;
    if (d2 >= p) return Err("EVM address " + text + " is too large for based encoding");
    return slab.tuple({Noun(), slab.cord("base"), slab.atom(d0), slab.atom(d1), slab.atom(d2)});
}

Result<Output> bridge_deposit_output(std::string_view address, std::uint64_t gift, std::string_view evm_address) {
    if (address != BRIDGE_LOCK_ROOT_B58) return Err(bridge_error::CANONICAL_ROOT_REQUIRED);
    if (gift < BRIDGE_MIN_DEPOSIT) return Err(bridge_error::MIN_DEPOSIT);
    NounSlab slab;
    PELLACOR_ASSIGN(Noun destination, encode_bridge_destination(evm_address, slab));
    Output out;
    out.lock_root = bridge_lock_root();
    out.amount = gift;
    PELLACOR_TRY(out.note_data.put(BRIDGE_NOTE_DATA_KEY, UntypedNoun(destination)));
    return out;
}

}  // namespace pellacor::engine
