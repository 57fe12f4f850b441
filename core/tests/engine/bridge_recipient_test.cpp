/*
 * Checks how a bridge deposit is formed, from its constants up to a composed transaction. Fixture
 * files pin the lock root, the bridge addresses, the threshold and the encoding of a destination.
 * A recipient with an EVM address is then turned into an output that is locked to that root and
 * holds the encoded destination, and faulty recipients are refused with exact messages. The last
 * test decodes a composed transaction to see that the deposit and the change kept their own locks
 * and note data.
 */
#include "engine/bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "pellacor/common/base64.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/noun/jam.hpp"

namespace pellacor::engine {
namespace {

using namespace pellacor::engine::testing;

const std::string kEvm = "0x52908400098527886E0F7030069857D2E4169EE7";

TEST(BridgeRecipient, LockRootIsTheCanonicalRoot) {
    Json data = load_json("bridge_lock.json");
    EXPECT_EQ(std::string(BRIDGE_LOCK_ROOT_B58), data["lockRoot"].get<std::string>());
    // The sizes must agree before the loop, which indexes the fixture by the constant's length.
    ASSERT_EQ(data["addresses"].size(), DEZE_BRIDGE_ADDRESSES.size());
    for (std::size_t i = 0; i < DEZE_BRIDGE_ADDRESSES.size(); ++i)
        EXPECT_EQ(std::string(DEZE_BRIDGE_ADDRESSES[i]), data["addresses"][i].get<std::string>()) << i;
    EXPECT_EQ(DEZE_BRIDGE_THRESHOLD, data["threshold"].get<std::uint64_t>());
    // The constant text is tied to the lock itself: hashing the lock must give the root, and the
    // root's base58 form must give the constant back. A change to the lock without a new constant
    // fails here.
    EXPECT_EQ(bridge_lock().to_hash(), bridge_lock_root());
    EXPECT_EQ(bridge_lock_root().to_b58(), BRIDGE_LOCK_ROOT_B58);
    Json settings = DUVUDE_TX_ENGINE_SETTINGS();
    // JSON equality tells text from numbers, so the two fee values must stay strings while the
    // version, patch and divisor stay numbers.
    EXPECT_EQ(settings, (Json{{"tx_engine_version", 1}, {"tx_engine_patch", 1}, {"min_fee", "256"},
                              {"cost_per_word", "16384"}, {"witness_word_div", 4}}));
}

// The expected noun is built by hand as a five-part tuple, with the cord "base" in second place
// and three numbers last. The encoder is thus checked against fixture values and not against
// itself.
TEST(BridgeRecipient, DestinationEncodingVectors) {
    Json data = load_json("bridge_destinations.json");
    for (const Json& v : data["vectors"]) {
        const std::string addr = v["address"].get<std::string>();
        NounSlab slab;
        auto n = encode_bridge_destination(addr, slab);
        ASSERT_TRUE(n.ok()) << addr << ": " << n.error();
        NounSlab expect;
        // The parts are read from text as big integers, so a vector is not limited to 64 bits or
        // to the precision of a JSON number.
        Noun e = expect.tuple({Noun(), expect.cord("base"), expect.atom(mpz_class(v["d0"].get<std::string>())),
                               expect.atom(mpz_class(v["d1"].get<std::string>())),
                               expect.atom(mpz_class(v["d2"].get<std::string>()))});
        EXPECT_EQ(*n, e) << addr;
        EXPECT_EQ(jam(*n), jam(e)) << addr;
    }
    // %base is the cord of "base".
    NounSlab slab;
    // A cord stores its first character in the lowest byte: b, a, s, e are 0x62, 0x61, 0x73, 0x65,
    // which read from the top byte down give 0x65736162.
    EXPECT_EQ(slab.cord("base"), slab.atom(0x65736162));
}

TEST(BridgeRecipient, DepositOutput) {
    // The minimum itself is accepted; the error table below refuses one nick less, so the bound is
    // inclusive.
    auto out = bridge_deposit_output(BRIDGE_LOCK_ROOT_B58, BRIDGE_MIN_DEPOSIT, kEvm);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->lock_root, bridge_lock_root());
    EXPECT_EQ(out->amount, 6'553'600'000u);
    // One entry means that the deposit carries its destination and no lock entry, unlike a public
    // payment or change.
    ASSERT_EQ(out->note_data.size(), 1u);
    ASSERT_NE(out->note_data.get("bridge"), nullptr);
    NounSlab slab;
    auto dest = encode_bridge_destination(kEvm, slab);
    ASSERT_TRUE(dest.ok());
    EXPECT_EQ(*out->note_data.get("bridge"), UntypedNoun(*dest));
    // Mixed case, lower case and no prefix give the same destination.
    std::string lower = kEvm;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lower case and the missing prefix are tried together; substr(2) removes the "0x".
    auto out2 = bridge_deposit_output(BRIDGE_LOCK_ROOT_B58, BRIDGE_MIN_DEPOSIT, lower.substr(2));
    ASSERT_TRUE(out2.ok()) << out2.error();
    EXPECT_EQ(out2->note_data, out->note_data);
}

// These recipients are all readable, so the refusals come from conversion. The order of checks
// shows in the answers: a gift of 0 gets the general gift error, not the one about the minimum
// deposit.
TEST(BridgeRecipient, ConversionErrors) {
    const std::string root = BRIDGE_LOCK_ROOT_B58;
    auto bridge = [](const std::string& address, std::uint64_t gift, const std::string& evm) {
        return Json{{"address", address}, {"gift", gift}, {"bridgeEvmAddress", evm}};
    };
    // The 38 letters and the two bytes of the last character make 40, so the length check passes
    // and the ASCII check has to answer.
    const std::string non_ascii = "0x" + std::string(38, 'a') + "\xc3\xa9";  // 40 bytes, one non-ASCII letter
    struct Case {
        const char* label;
        Json recipients;
        std::string error;
    };
    // Lengths are counted after a lower-case "0x" is removed. "0X" stays, so 2 + 40 gives "got
    // 42". Positions in the hex error start at 0: after 39 times 'a', the 'g' is at position 39.
    const std::vector<Case> cases = {
        {"second recipient", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT, kEvm), recipient(some_hash(1).to_b58(), 5)}),
         "bridge transactions require one deposit and no additional recipients"},
        {"two deposits", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT, kEvm), bridge(root, BRIDGE_MIN_DEPOSIT, kEvm)}),
         "bridge transactions require one deposit and no additional recipients"},
        {"gift 0", Json::array({bridge(root, 0, kEvm)}), "recipient gift must be a positive safe integer"},
        {"gift 2^53", Json::array({bridge(root, MAX_SAFE_INTEGER + 1, kEvm)}), "recipient gift must be a positive safe integer"},
        {"not the canonical root", Json::array({bridge(some_hash(1).to_b58(), BRIDGE_MIN_DEPOSIT, kEvm)}),
         "bridge recipient must use the canonical bridge lock root"},
        {"below the minimum", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT - 1, kEvm)}), "bridge deposit requires at least 100,000 NOCK"},
        {"short address", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT, "0x1234")}),
         "invalid EVM address '0x1234': expected 40 hex characters, got 4"},
        {"upper-case prefix is not stripped", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT, "0X" + kEvm.substr(2))}),
         "invalid EVM address '0X" + kEvm.substr(2) + "': expected 40 hex characters, got 42"},
        {"not ASCII", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT, non_ascii)}), "EVM address must be hexadecimal ASCII"},
        {"not hex", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT, "0x" + std::string(39, 'a') + "g")}),
         "invalid EVM address '0x" + std::string(39, 'a') + "g': Invalid character 'g' at position 39"},
        {"zero address", Json::array({bridge(root, BRIDGE_MIN_DEPOSIT, "0x" + std::string(40, '0'))}),
         "bridge destination cannot be the zero address"},
    };
    for (const Case& c : cases) {
        auto rs = read_recipients(c.recipients);
        ASSERT_TRUE(rs.ok()) << c.label << ": " << rs.error();
        auto r = convert_recipients(*rs);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
}

TEST(BridgeRecipient, DepositTransaction) {
    const Hash owner = some_hash(21);
    // The first note covers the deposit and leaves 7,000,000,000 - 6,553,600,000 = 446,400,000
    // nicks for fee and change, so a change output is expected beside the deposit.
    Json notes = Json::array({std_note(owner, 7'000'000'000, 1), std_note(owner, 500'000, 2)});
    Json rs = Json::array({Json{{"address", BRIDGE_LOCK_ROOT_B58}, {"gift", BRIDGE_MIN_DEPOSIT}, {"bridgeEvmAddress", kEvm}}});
    auto r = compose_unsigned_tx(owner.to_b58(), notes, rs, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    auto bytes = base64_decode(r->base64_tx);
    ASSERT_TRUE(bytes.ok());
    auto d = cue(*bytes);
    ASSERT_TRUE(d.ok());
    // The blob is a cell with the transaction id in its head and the spends in its tail.
    auto spends = tx::SpendsV1::from_noun(d->root().tail());
    ASSERT_TRUE(spends.ok());
    // Gifts are summed because a deposit may be spread over the seeds of several spends; the total
    // is what must equal the requested amount.
    std::uint64_t to_bridge = 0;
    for (auto& [name, spend] : spends->tap())
        for (const tx::SeedV1& seed : spend.as_v1()->seeds.tap()) {
            if (seed.lock_root == bridge_lock_root()) {
                to_bridge += seed.gift;
                EXPECT_EQ(seed.note_data.size(), 1u);
                EXPECT_NE(seed.note_data.get("bridge"), nullptr);
            } else {
                EXPECT_EQ(seed.lock_root, pkh_lock(owner).to_hash());  // change only
                EXPECT_NE(seed.note_data.get("lock"), nullptr);
            }
        }
    EXPECT_EQ(to_bridge, BRIDGE_MIN_DEPOSIT);
    // Private outputs are refused for a deposit.
    BuildOptions priv{true, std::nullopt};
    // The recipients are the same ones that composed above, so the private option alone causes the
    // refusal.
    auto refused = plan_transaction(notes, rs, owner, priv);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "bridge transactions require public outputs");
}

}  // namespace
}  // namespace pellacor::engine
