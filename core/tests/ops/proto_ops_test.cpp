// The network's submission messages: the schema against the published field
// tables, blob -> WalletSendTransactionRequest -> the devnet's reading of it
// (same noun, same id), and what a WalletSendTransactionResponse says.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <google/protobuf/descriptor.h>

#include "../engine/signing_test_util.hpp"
#include "pellacor/common/base64.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/proto/convert.hpp"

using namespace pellacor;
using namespace pellacor::engine::sigtest;
namespace gp = google::protobuf;

namespace {

// Goes through the process-wide operation table, so the tests see the same success/data/error
// answer as any other caller. Each call gets a new OpContext, so nothing in the context carries
// over from one call to the next.
Json call(const char* op, const Json& args) {
    OpContext ctx;
    return operation_table().call(op, args, ctx);
}

// A decoding failure is recorded with EXPECT and yields an empty string, because gtest's fatal
// assertions cannot be used in a function that returns a value. The caller therefore keeps running
// after a failure here.
std::string bytes_of(const std::string& b64) {
    auto b = base64_decode(b64);
    EXPECT_TRUE(b.ok()) << b.error();
    return b.ok() ? std::string(b->begin(), b->end()) : std::string();
}

// True when neither the message nor any message inside it kept fields its
// schema does not know.
bool no_unknown_fields(const gp::Message& m) {
    // Protobuf keeps unknown fields separately in each message, so checking the outermost one is
    // not enough; the function calls itself for each message field that is set. ListFields reports
    // set fields only, and an unset submessage has nothing to check.
    const gp::Reflection* r = m.GetReflection();
    if (!r->GetUnknownFields(m).empty()) return false;
    std::vector<const gp::FieldDescriptor*> fields;
    r->ListFields(m, &fields);
    for (const auto* f : fields) {
        // Only message fields can hold unknown fields of their own, and the reflection getters
        // used below are valid for no other kind of field.
        if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (f->is_repeated()) {
            for (int i = 0; i < r->FieldSize(m, f); ++i)
                if (!no_unknown_fields(r->GetRepeatedMessage(m, f, i))) return false;
        } else if (!no_unknown_fields(r->GetMessage(m, f))) {
            return false;
        }
    }
    return true;
}

SchnorrPubkey pubkey_of(std::uint8_t k) { return test_signer(k).public_key; }

// A signature entry per signer (the values need not verify for conversion).
void add_signatures(tx::SpendsV1& spends, const std::vector<std::uint8_t>& signers) {
    // The spend is copied, given its signatures and then put back under the same name. Editing the
    // copy alone would leave the fixture unsigned.
    for (auto& [name, spend] : spends.tap()) {
        tx::SpendV1 s = *spend.as_v1();
        for (std::uint8_t k : signers) {
            tx::PkhSignatureValue v{pubkey_of(k), SchnorrSignature{}};
            // Each signer gets different numbers, set at opposite ends of the two values: signer 3
            // has 3 in the first limb of chal and 1003 in the last limb of sig. A conversion that
            // swaps signers, swaps the two halves or reverses the limbs therefore changes the
            // resulting noun.
            v.signature.chal.limbs[0] = k;
            v.signature.sig.limbs[7] = 1000 + k;
            EXPECT_TRUE(s.witness.pkh_signatures.put(test_signer(k).pkh, v).ok());
        }
        EXPECT_TRUE(spends.put(name, tx::Spend::v1(std::move(s))).ok());
    }
}

struct Fixture {
    const char* name;
    tx::SpendsV1 spends;
};

// Builds one set of spends for each shape the conversion has to carry. The round-trip test runs
// the same checks on every entry, so a new shape needs only another push_back here, with a name
// that identifies it in failure messages.
std::vector<Fixture> fixtures() {
    const Hash a = test_signer(1).pkh, b = test_signer(2).pkh, c = test_signer(3).pkh;
    const tx::SpendCondition dest = multi_lock(1, {digest_of(900)});
    std::vector<Fixture> out;

    out.push_back({"one spend", make_spends({{multi_lock(1, {a}), {seed_to(dest, 1000, 1)}, 300, 0}})});
    // The signatures go into the element already stored in the vector. back() is fetched anew each
    // time because a later push_back may move the elements and leave an older reference dangling.
    add_signatures(out.back().spends, {1});

    // Four spends with different amounts, one of them with two seeds, so that a spend or seed that
    // is lost, merged or attached to the wrong entry shows up in the noun. No signatures are added
    // by add_signatures here.
    out.push_back({"many spends", make_spends({
                                      {multi_lock(1, {a}), {seed_to(dest, 10, 1)}, 100, 0},
                                      {multi_lock(1, {b}), {seed_to(dest, 20, 2), seed_to(dest, 5, 3)}, 200, 1},
                                      {multi_lock(1, {c}), {seed_to(dest, 30, 4)}, 300, 2},
                                      {multi_lock(1, {a}), {seed_to(dest, 40, 5)}, 400, 3},
                                  })});

    out.push_back({"multisig, two of three signed",
                   make_spends({{multi_lock(2, {a, b, c}), {seed_to(dest, 1000, 6), seed_to(multi_lock(1, {a}), 50, 7)}, 300, 0}})});
    // Signers 1 and 3 sign and 2 is left out, so the signed keys are not simply the first ones
    // listed in the lock.
    add_signatures(out.back().spends, {1, 3});

    {
        // The same digest serves in the lock and as the key of the witness entry, so the preimage
        // is filed under the hash that the lock names.
        const Hash preimage_hash = digest_of(4242);
        tx::SpendCondition hax_lock{{tx::LockPrimitive::hax({preimage_hash}), tx::LockPrimitive::pkh(1, {a})}};
        tx::SpendsV1 spends = make_spends({{hax_lock, {seed_to(dest, 77, 8)}, 300, 0}});
        for (auto& [name, spend] : spends.tap()) {
            tx::SpendV1 s = *spend.as_v1();
            NounSlab slab;
            // The value is a cell of two atoms, not a plain atom, so the conversion has to carry a
            // structured noun through unchanged.
            EXPECT_TRUE(s.witness.hax.put(preimage_hash, UntypedNoun(slab.cell(slab.atom(7), slab.atom(99)))).ok());
            EXPECT_TRUE(spends.put(name, tx::Spend::v1(std::move(s))).ok());
        }
        out.push_back({"hash-lock preimage", std::move(spends)});
    }

    {
        // Note data holds a free-form noun under a text key. The value mixes a cord with a number
        // inside a cell, and the round trip has to return both the key and the exact shape.
        tx::SeedV1 memo = seed_to(dest, 500, 9);
        NounSlab slab;
        EXPECT_TRUE(memo.note_data.put("memo", UntypedNoun(slab.cell(slab.cord("hello"), slab.atom(3)))).ok());
        out.push_back({"note data", make_spends({{multi_lock(1, {a}), {memo}, 300, 0}})});
    }

    {
        // The three seeds cover each state of the optional source: absent, present with a false
        // flag and present with a true flag. A reading that turned absence into a default source,
        // or dropped a false flag, would produce another noun. The amounts 1, 2 and 3 keep the
        // seeds apart.
        tx::SeedV1 coinbase = seed_to(dest, 1, 10, false);  // no output_source at all
        tx::SeedV1 sourced = seed_to(dest, 2, 11, false);
        sourced.output_source = tx::Source{digest_of(555), false};
        tx::SeedV1 sourced_coinbase = seed_to(dest, 3, 12, false);
        sourced_coinbase.output_source = tx::Source{digest_of(556), true};
        out.push_back({"seeds with and without output_source",
                       make_spends({{multi_lock(1, {b}), {coinbase, sourced, sourced_coinbase}, 300, 0}})});
    }

    {
        // The stub form of the proof carries no version marker.
        tx::SpendsV1 spends = make_spends({{multi_lock(1, {a}), {seed_to(dest, 9, 13)}, 300, 0},
                                           {multi_lock(1, {c}), {seed_to(dest, 9, 14)}, 300, 1}});
        // Only the first entry is changed; the second keeps the proof that make_spends gave it.
        // One request thus holds both forms, and the marker has to be decided for each spend, not
        // once for the whole transaction.
        auto entries = spends.tap();
        tx::SpendV1 s = *entries.at(0).second.as_v1();
        s.witness.lock_merkle_proof.full = false;
        EXPECT_TRUE(spends.put(entries.at(0).first, tx::Spend::v1(std::move(s))).ok());
        out.push_back({"stub and full proofs", std::move(spends)});
    }
    return out;
}

}  // namespace

TEST(SendTransactionRequest, BlobsRoundTripThroughTheRequest) {
    for (const auto& f : fixtures()) {
        const std::string raw_blob = raw_v1_blob(f.spends);
        // The expected id is computed from the spends themselves, not taken from an operation's
        // answer, so both the request and the devnet's reading are held to an independent value.
        const std::string expect_id = id_of(f.spends).to_b58();
        Json from_raw = call("toSendTransactionRequest", {{"base64Jam", raw_blob}});
        // The wallet form is wrapped in a space and newlines, as pasted text may be, so the
        // operation must ignore white space around the payload.
        Json from_wallet = call("toSendTransactionRequest", {{"base64Jam", "\n " + wallet_blob(f.spends) + "\n"}});
        // These are fatal because everything after them reads the data member, which a failed
        // answer is not expected to have. The default of false makes an answer with no success
        // member fail as well.
        ASSERT_TRUE(from_raw.value("success", false)) << f.name << ": " << from_raw.dump();
        ASSERT_TRUE(from_wallet.value("success", false)) << f.name << ": " << from_wallet.dump();
        EXPECT_EQ(from_raw["data"]["txId"], expect_id) << f.name;
        // Both forms become the same raw transaction, so the same request.
        EXPECT_EQ(from_wallet["data"], from_raw["data"]) << f.name;

        const std::string request = bytes_of(from_raw["data"]["request"]);
        // A fresh parse keeps nothing its schema does not know.
        nockchain::public_::v2::WalletSendTransactionRequest parsed;
        ASSERT_TRUE(parsed.ParseFromString(request)) << f.name;
        EXPECT_TRUE(no_unknown_fields(parsed)) << f.name;
        EXPECT_EQ(parsed.raw_tx().spends_size(), static_cast<int>(f.spends.size())) << f.name;

        // The full-proof marker exactly where the proof is full.
        for (const auto& entry : parsed.raw_tx().spends()) {
            // Rebuilds the first half of the spend's name from its five numbers, so that the
            // message entry can be matched to the fixture's spend without relying on the order of
            // either list. The match uses that half alone, so the spends within one fixture must
            // differ in it.
            Hash first{{entry.name().first().belt_1().value(), entry.name().first().belt_2().value(),
                        entry.name().first().belt_3().value(), entry.name().first().belt_4().value(),
                        entry.name().first().belt_5().value()}};
            const tx::SpendV1* held = nullptr;
            for (const auto& [name, spend] : f.spends.tap())
                if (name.first() == first) held = spend.as_v1();
            ASSERT_NE(held, nullptr) << f.name;
            const auto& lmp = entry.spend().witness().witness().lock_merkle_proof();
            // Presence is compared, not just the value: a stub proof must leave the field unset,
            // since a field that is set to any number would still count as a marker.
            EXPECT_EQ(lmp.has_lmp_version(), held->witness.lock_merkle_proof.full) << f.name;
            if (lmp.has_lmp_version()) {
                EXPECT_EQ(lmp.lmp_version(), 1819047270u) << f.name;
            }
        }

        // The devnet's reading of the request: the same noun and id.
        auto back = proto::read_send_request(request);
        ASSERT_TRUE(back.ok()) << f.name << ": " << back.error();
        NounSlab slab;
        EXPECT_EQ(base64_encode(jam(back->to_noun(slab))), raw_blob) << f.name;
        EXPECT_EQ(back->id.to_b58(), expect_id) << f.name;
    }
}

TEST(SendTransactionRequest, RefusesWhatIsNoTransaction) {
    // The expected texts are prefixes. The last one ends in a colon and a space because the
    // decoder's own detail follows it, and that detail is left open here.
    const std::pair<Json, const char*> cases[] = {
        {Json::object(), "Missing argument: base64Jam"},
        {Json{{"base64Jam", "   "}}, "transaction payload is missing"},
        {Json{{"base64Jam", "not base64!"}}, "failed to decode base64 jam: "},
    };
    for (const auto& [args, text] : cases) {
        Json a = call("toSendTransactionRequest", args);
        // The default here is true, the reverse of the success checks, so an answer without a
        // success member also fails the test.
        EXPECT_FALSE(a.value("success", true)) << args.dump();
        // rfind with position 0 can match only at the start of the string, which makes this a
        // prefix test that returns 0 on a match and npos otherwise.
        EXPECT_EQ(a.value("error", "").rfind(text, 0), 0u) << args.dump() << ": " << a.dump();
    }
}

TEST(SendTransactionResponse, AckErrorMemberAndGarbage) {
    nockchain::public_::v2::WalletSendTransactionResponse ack;
    // The acknowledgement has no fields of its own. Calling mutable_ack is what marks it as
    // present, and that presence is all the parser has to go on.
    ack.mutable_ack();
    nockchain::public_::v2::WalletSendTransactionResponse refused;
    refused.mutable_error()->set_code(nockchain::common::v1::ERROR_CODE_INVALID_REQUEST);
    refused.mutable_error()->set_message("note is already spent");
    // The details are filled in although the expected data below has only accepted, code and
    // message. The exact comparison thus also checks that details are not passed on.
    refused.mutable_error()->set_details("height 12");
    nockchain::public_::v2::WalletSendTransactionResponse bare_error;
    // With no message set, the answer must build its text from the name of the error code, so a
    // refusal still says something readable.
    bare_error.mutable_error()->set_code(nockchain::common::v1::ERROR_CODE_TIMEOUT);
    auto b64 = [](const std::string& s) { return base64_encode(as_bytes(s)); };

    // A null error pointer marks a case that must succeed, and only then is data compared. A
    // refusal by the node counts as success here: the response was understood, and accepted says
    // false. Errors are kept for responses that cannot be read.
    struct Case {
        const char* name;
        std::string base64;
        Json data;           // expected data, or null for an error
        const char* error;   // expected error prefix
    } cases[] = {
        {"ack", b64(ack.SerializeAsString()), Json{{"accepted", true}}, nullptr},
        {"error member", b64(refused.SerializeAsString()),
         Json{{"accepted", false}, {"code", 1}, {"message", "note is already spent"}}, nullptr},
        {"error member without a message", b64(bare_error.SerializeAsString()),
         Json{{"accepted", false}, {"code", 6}, {"message", "Transaction refused (ERROR_CODE_TIMEOUT)"}}, nullptr},
        {"neither ack nor error", "", Json(), "invalid WalletSendTransactionResponse"},
        {"garbage bytes", b64(std::string("\xff\xff\xff\xff\x0f", 5)), Json(), "invalid WalletSendTransactionResponse"},
        {"not base64", "%%%", Json(), "failed to decode base64 response: "},
    };
    for (const auto& c : cases) {
        Json a = call("parseSendTransactionResponse", {{"base64", c.base64}});
        if (c.error == nullptr) {
            ASSERT_TRUE(a.value("success", false)) << c.name << ": " << a.dump();
            EXPECT_EQ(a["data"], c.data) << c.name;
        } else {
            EXPECT_FALSE(a.value("success", true)) << c.name;
            EXPECT_EQ(a.value("error", "").rfind(c.error, 0), 0u) << c.name << ": " << a.dump();
        }
    }
}

// Every row of the published field tables, against the compiled schema:
// name, number, type and label (repeated, proto3 optional, real oneof).
TEST(NetworkSchema, MatchesThePublishedFieldTables) {
    const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
    // Linking the generated code registers it; touch one message of each file.
    (void)nockchain::public_::v2::WalletSendTransactionRequest::descriptor();

    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/public_v2_fields.txt");
    ASSERT_TRUE(in.good());
    std::map<std::string, int> listed;  // message -> rows
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string message, field, type, label;
        int number = 0;
        // Columns are separated by white space. If a row is cut short or its number does not read,
        // the remaining values stay 0 or empty and the comparisons below fail, because protobuf
        // field numbers start at 1.
        s >> message >> field >> number >> type >> label;
        ++rows;
        ++listed[message];
        const gp::Descriptor* d = pool->FindMessageTypeByName(message);
        ASSERT_NE(d, nullptr) << line;
        const gp::FieldDescriptor* f = d->FindFieldByName(field);
        ASSERT_NE(f, nullptr) << line;
        EXPECT_EQ(f->number(), number) << line;
        // Message and enum fields are compared by their full name, so a field that points to a
        // like-named type in another package is caught. Scalars have no such descriptor and fall
        // back to the protobuf type name, such as "string".
        std::string actual_type = f->message_type() ? f->message_type()->full_name()
                                  : f->enum_type()  ? f->enum_type()->full_name()
                                                    : f->type_name();
        EXPECT_EQ(actual_type, type) << line;
        // Protobuf places each proto3 optional field in a synthetic oneof of its own.
        // real_containing_oneof returns null for those, so only a oneof written in the schema
        // gives a "oneof:" label.
        const gp::OneofDescriptor* oneof = f->real_containing_oneof();
        std::string actual_label = f->is_repeated()           ? "repeated"
                                   : f->has_optional_keyword() ? "optional"
                                   : oneof                     ? "oneof:" + oneof->name()
                                                               : "plain";
        EXPECT_EQ(actual_label, label) << line;
    }
    // Guards against a table file that is empty or cut short, with which the loop above would pass
    // without having compared much.
    EXPECT_GT(rows, 90);
    // No field beyond the tables.
    for (const auto& [message, count] : listed)
        EXPECT_EQ(pool->FindMessageTypeByName(message)->field_count(), count) << message;
    // A message without fields has no row in the tables, so the count check above never reaches
    // it. These two are therefore checked by name.
    for (const char* empty : {"nockchain.common.v1.Acknowledged", "nockchain.common.v2.BurnLock"}) {
        ASSERT_NE(pool->FindMessageTypeByName(empty), nullptr) << empty;
        EXPECT_EQ(pool->FindMessageTypeByName(empty)->field_count(), 0) << empty;
    }

    const gp::ServiceDescriptor* service = pool->FindServiceByName("nockchain.public.v2.NockchainService");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->file()->package(), "nockchain.public.v2");
    const std::tuple<const char*, const char*, const char*> methods[] = {
        {"WalletSendTransaction", "nockchain.public.v2.WalletSendTransactionRequest",
         "nockchain.public.v2.WalletSendTransactionResponse"},
        {"TransactionAccepted", "nockchain.public.v2.TransactionAcceptedRequest",
         "nockchain.public.v2.TransactionAcceptedResponse"},
    };
    for (const auto& [name, request, response] : methods) {
        const gp::MethodDescriptor* m = service->FindMethodByName(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->input_type()->full_name(), request) << name;
        EXPECT_EQ(m->output_type()->full_name(), response) << name;
        // Both calls must be unary: one request and one response, with no stream in either
        // direction.
        EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << name;
    }
    const gp::EnumDescriptor* codes = pool->FindEnumTypeByName("nockchain.common.v1.ErrorCode");
    ASSERT_NE(codes, nullptr);
    // The count catches a value that is added or dropped, and the number of
    // ERROR_CODE_KERNEL_ERROR catches a renumbering that leaves the count unchanged.
    EXPECT_EQ(codes->value_count(), 12);
    EXPECT_EQ(codes->FindValueByName("ERROR_CODE_KERNEL_ERROR")->number(), 11);
}
