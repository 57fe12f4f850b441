// The module's operations: cheetahPkhB58 and the diagnostic "dev." entries.

#include <gtest/gtest.h>

#include "pellacor/common/ops.hpp"
#include "pellacor/crypto/address.hpp"
#include "pellacor/crypto/cheetah.hpp"

namespace pellacor {
namespace {

// Runs the registered operations by name with JSON arguments and compares their replies with
// direct calls to the library underneath. The table is filled once by register_crypto_ops and then
// shared read-only by the tests, while call builds a new context for each request. Field elements
// and limbs travel as decimal strings in both directions, and a reply carries success and data or
// an error text, which the tests compare word for word.
const OpTable& table() {
    static const OpTable t = [] {
        OpTable x;
        register_crypto_ops(x);
        return x;
    }();
    return t;
}

// The context lives only for this one request, so no test can depend on state left in it by an
// earlier call.
Json call(const std::string& name, const Json& args) {
    OpContext ctx;
    return table().call(name, args, ctx);
}

// Limbs go out as decimal text, which keeps all 64 bits; a reader that stores JSON numbers as
// doubles would lose digits above 2^53.
Json strings(const std::array<std::uint64_t, 6>& v) {
    Json out = Json::array();
    for (auto x : v) out.push_back(std::to_string(x));
    return out;
}

TEST(CryptoOps, Groups) {
    // Looking the group up by name also requires the operation to be registered under exactly that
    // name.
    EXPECT_EQ(table().find("cheetahPkhB58")->group, OpGroup::Stateless);
    for (const char* n : {"dev.hashVarlen", "dev.hash10", "dev.hashNoun", "dev.permute", "dev.b58ToHash",
                          "dev.cheetahPub", "dev.schnorrSign", "dev.schnorrVerify"})
        EXPECT_EQ(table().find(n)->group, OpGroup::Diagnostic) << n;
}

TEST(CheetahPkhB58, AddressOfAKey) {
    CheetahPoint p = CheetahPoint::generator().scalar_mul(31337);
    // The address is the base58 text of the public key's hash, computed here without going through
    // the operation.
    std::string expect = SchnorrPubkey{p}.to_hash().to_b58();
    Json r = call("cheetahPkhB58", {{"x", strings(p.x.c)}, {"y", strings(p.y.c)}});
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    EXPECT_EQ(r["data"], expect);
    // Changing any single limb changes the address.
    for (int i = 0; i < 12; ++i) {
        // Starts from the unchanged point each round. Rounds 0 to 5 flip the low bit of an x limb
        // and 6 to 11 that of a y limb, so i = 7 changes y1.
        CheetahPoint q = p;
        (i < 6 ? q.x.c[i] : q.y.c[i - 6]) ^= 1;
        Json r2 = call("cheetahPkhB58", {{"x", strings(q.x.c)}, {"y", strings(q.y.c)}});
        EXPECT_NE(r2["data"], expect) << i;
    }
}

TEST(CheetahPkhB58, LimbRules) {
    std::vector<std::string> ok = {"1", "2", "3", "4", "5", "6"};
    // Returns a changed copy, so every case differs from the valid list in one place only.
    auto with = [&](int i, const std::string& v) {
        auto l = ok;
        l[i] = v;
        return l;
    };
    struct Case {
        const char* name;
        std::vector<std::string> x, y;
        const char* error;  // nullptr: accepted
    };
    std::vector<std::string> five(ok.begin(), ok.begin() + 5), seven = ok;
    seven.push_back("7");
    // The rows also fix the order of the checks: the limb counts come first, then x, then y. That
    // is why five y limbs with a bad x report the count, and why x is named when both lists are
    // bad. The upper limit is 2^64 - 1, so 18446744073709551615 passes and the next integer fails.
    const Case cases[] = {
        {"plus sign accepted", with(4, "+5"), ok, nullptr},
        {"largest value", with(0, "18446744073709551615"), ok, nullptr},
        {"leading zeros", with(0, "0005"), ok, nullptr},
        {"empty", with(0, ""), ok, "invalid u64 limb in x"},
        {"minus", with(1, "-5"), ok, "invalid u64 limb in x"},
        {"space", with(2, " 5"), ok, "invalid u64 limb in x"},
        {"2^64", with(3, "18446744073709551616"), ok, "invalid u64 limb in x"},
        {"only plus", with(3, "+"), ok, "invalid u64 limb in x"},
        {"hex", with(3, "0x10"), ok, "invalid u64 limb in x"},
        {"bad y", ok, with(5, "1e3"), "invalid u64 limb in y"},
        {"x read before y", with(0, "x"), with(0, "y"), "invalid u64 limb in x"},
        {"five x", five, ok, "expected 6 limbs for x and y"},
        {"seven y", ok, seven, "expected 6 limbs for x and y"},
        {"five y with bad x", with(0, "-1"), five, "expected 6 limbs for x and y"},
    };
    for (const auto& c : cases) {
        auto r = cheetah_pkh_b58(c.x, c.y);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok()) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
            // Sends the rejected lists through the JSON operation as well, which has to pass the
            // library's message on unchanged.
            Json j = call("cheetahPkhB58", {{"x", c.x}, {"y", c.y}});
            EXPECT_EQ(j["error"], c.error) << c.name;
        }
    }
    // "+5" stands where the valid list has "5", so equal addresses show that the sign is dropped
    // before hashing.
    EXPECT_EQ(*cheetah_pkh_b58(with(4, "+5"), ok), *cheetah_pkh_b58(ok, ok));
    // A bare string in place of a list is reported as a wrong limb count, not as a type error.
    EXPECT_EQ(call("cheetahPkhB58", {{"x", "1"}, {"y", ok}})["error"], "expected 6 limbs for x and y");
}

TEST(DevOps, Hashing) {
    // Includes 2^64 - 1, the largest value a 64-bit element can take, which must reach hash_varlen
    // exactly as ~0ULL does.
    Json r = call("dev.hashVarlen", {{"belts", {"1", "2", "18446744073709551615"}}});
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    Hash h = hash_varlen(std::vector<std::uint64_t>{1, 2, ~0ULL});
    EXPECT_EQ(r["data"]["b58"], h.to_b58());
    EXPECT_EQ(r["data"]["digest"][0], std::to_string(h.d[0]));

    EXPECT_EQ(call("dev.hash10", {{"belts", {"1", "2"}}})["error"], "hash_10 expects exactly 10 elements, got 2");
    Json ten = Json::array();
    for (int i = 0; i < 10; ++i) ten.push_back(std::to_string(i));
    EXPECT_EQ(call("dev.hash10", {{"belts", ten}})["data"]["b58"],
              hash_10({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}).to_b58());

    // A JSON list becomes a tuple noun, so ["1", "2", "3"] has to hash like the tuple built by
    // hand below.
    Json n = call("dev.hashNoun", {{"noun", {"1", "2", "3"}}});
    NounSlab slab;
    Noun noun = slab.tuple({Noun::direct(1), Noun::direct(2), Noun::direct(3)});
    EXPECT_EQ(n["data"]["b58"], hash_noun_varlen(noun)->to_b58()) << n.dump();
    // 2^64 is one more than a 64-bit leaf can hold. The hash reports this as an error of its own,
    // so the text is compared with the shared constant.
    Json big = call("dev.hashNoun", {{"noun", "18446744073709551616"}});
    EXPECT_EQ(big["error"], HASH_ATOM_TOO_LARGE);

    Json state = Json::array();
    tip5::State s{};
    for (int i = 0; i < 16; ++i) {
        s[i] = 1000u + i;
        // The text copy must be taken before permute runs, because permute overwrites s in place
        // and s then serves as the expected output.
        state.push_back(std::to_string(s[i]));
    }
    tip5::permute(s);
    Json p = call("dev.permute", {{"state", state}});
    ASSERT_TRUE(p["success"].get<bool>()) << p.dump();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p["data"]["state"][i], std::to_string(s[i]));
}

TEST(DevOps, DigestText) {
    // In base58 the character 1 is the digit zero, so this text decodes to the all-zero digest.
    // The character 0 is not in the alphabet and is rejected below with its position.
    Json z = call("dev.b58ToHash", {{"text", "1"}});
    EXPECT_EQ(z["data"]["digest"], Json({"0", "0", "0", "0", "0"}));
    EXPECT_EQ(call("dev.b58ToHash", {{"text", "0"}})["error"],
              "Invalid base58: Invalid base58: invalid character '0' at byte 0");
}

TEST(DevOps, KeysAndSignatures) {
    // 64 hex digits, most significant first, so the value is 0xff = 255 and the expected key is
    // 255 G.
    std::string sk = "00000000000000000000000000000000000000000000000000000000000000ff";
    Json pub = call("dev.cheetahPub", {{"sk", sk}});
    ASSERT_TRUE(pub["success"].get<bool>()) << pub.dump();
    CheetahPoint p = CheetahPoint::generator().scalar_mul(255);
    EXPECT_EQ(pub["data"]["x"], strings(p.x.c));
    EXPECT_EQ(pub["data"]["y"], strings(p.y.c));
    EXPECT_EQ(pub["data"]["pkh"], SchnorrPubkey{p}.to_hash().to_b58());
    EXPECT_EQ(pub["data"]["bytes97"].get<std::string>().substr(0, 2), "01");
    // 97 bytes make 194 hex digits, the first two being the prefix byte 01.
    EXPECT_EQ(pub["data"]["bytes97"].get<std::string>().size(), 194u);
    // A short secret is refused and not padded with zeros on the left.
    EXPECT_EQ(call("dev.cheetahPub", {{"sk", "12"}})["error"], "Argument sk must be 64 hex digits");

    Json digest = {"1", "2", "3", "4", "5"};
    Json sig = call("dev.schnorrSign", {{"sk", sk}, {"digest", digest}});
    ASSERT_TRUE(sig["success"].get<bool>()) << sig.dump();
    // Passes the key and signature back just as the operations returned them, so the output format
    // of one has to be accepted as input by the other.
    Json args = {{"x", pub["data"]["x"]}, {"y", pub["data"]["y"]}, {"digest", digest},
                 {"chal", sig["data"]["chal"]}, {"sig", sig["data"]["sig"]}};
    EXPECT_EQ(call("dev.schnorrVerify", args)["data"]["valid"], true);
    // Only the last element changes, from 5 to 6. A signature that does not match is an ordinary
    // result with valid set to false, not a failed call.
    args["digest"] = Json({"1", "2", "3", "4", "6"});
    EXPECT_EQ(call("dev.schnorrVerify", args)["data"]["valid"], false);

    // The group order itself, the smallest secret that signing refuses; n - 1 would still be below
    // the limit.
    std::string order = "7af2599b3b3f22d0563fbf0f990a37b5327aa72330157722d443623eaed4accf";
    EXPECT_EQ(call("dev.schnorrSign", {{"sk", order}, {"digest", digest}})["error"],
              "Secret key must be less than curve order");
}

}  // namespace
}  // namespace pellacor
