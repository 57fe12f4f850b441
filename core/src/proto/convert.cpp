// The protobuf form of a raw version-1 transaction and back, and the
// messages of WalletSendTransaction.

#include "pellacor/proto/convert.hpp"

#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/crypto/belt.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::proto {

namespace pb1 = nockchain::common::v1;
namespace pb2 = nockchain::common::v2;
namespace pbp = nockchain::public_::v2;

namespace {

// Limits on what one request may carry.
constexpr int MAX_SPENDS = 2000;
// Checked in seeds_of, so it bounds the seeds of one spend, not of the whole request. MAX_ENTRIES
// likewise bounds the note data of a single seed.
constexpr int MAX_SEEDS = 2000;
constexpr int MAX_ENTRIES = 256;

// belt_1 is element 0; every element must be a field element.
Result<Hash> hash_of(const pb1::Hash& h, const char* what) {
    // Protobuf hands out a default instance for an unset submessage, so a missing belt is read as
    // 0 and not reported as absent.
    Hash out{{h.belt_1().value(), h.belt_2().value(), h.belt_3().value(), h.belt_4().value(), h.belt_5().value()}};
    // Values from belt::P upwards are refused, not reduced: P itself would otherwise be a second
    // spelling of 0, and two different messages could mean the same hash.
    for (auto d : out.d)
        if (d >= belt::P) return Err(std::string(what) + ": hash element exceeds the field");
    return out;
}

// Same range rule as hash_of, for the six coefficients of one curve coordinate. The caller's
// `what` opens the error text, so the user learns which part of the message was bad.
Result<F6Element> six_of(const pb1::SixBelt& s, const char* what) {
    F6Element e{{s.belt_1().value(), s.belt_2().value(), s.belt_3().value(), s.belt_4().value(), s.belt_5().value(),
                 s.belt_6().value()}};
    for (auto c : e.c)
        if (c >= belt::P) return Err(std::string(what) + ": coordinate exceeds the field");
    return e;
}

// Copies the limbs as they come, with no comparison against belt::P. It therefore cannot fail and
// returns a plain value, unlike hash_of and six_of.
T8 eight_of(const pb1::EightBelt& e) {
    return T8{{e.belt_1().value(), e.belt_2().value(), e.belt_3().value(), e.belt_4().value(), e.belt_5().value(),
               e.belt_6().value(), e.belt_7().value(), e.belt_8().value()}};
}

// six_of checks the range of both coordinates; the infinity flag is taken as sent, and x and y
// must be in range even when it is set.
Result<SchnorrPubkey> pubkey_of(const pb1::SchnorrPubkey& pk) {
    PELLACOR_ASSIGN(F6Element x, six_of(pk.value().x(), "public key"));
    PELLACOR_ASSIGN(F6Element y, six_of(pk.value().y(), "public key"));
    return SchnorrPubkey{CheetahPoint{x, y, pk.value().inf()}};
}

SchnorrSignature signature_of(const pb1::SchnorrSignature& s) { return SchnorrSignature{eight_of(s.chal()), eight_of(s.sig())}; }

// A jammed noun from the wire: it must cue and hold only field elements.
Result<UntypedNoun> blob_of(const std::string& bytes, const std::string& what) {
    // The span looks at the string's own bytes without copying them, so `bytes` must stay alive
    // until cue returns.
    auto slab = cue(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!slab.ok()) return Err(what + ": " + slab.error());
    // Cueing comes first because check_based needs a noun to walk. Both errors carry `what`, which
    // for note data includes the entry's key.
    if (auto st = check_based(slab->root()); !st.ok()) return Err(what + ": " + st.error());
    return UntypedNoun(slab->root());
}

// Primitives keep the order they have in the message, and the first bad one ends the whole
// conversion. put_condition is the reverse and has to cover the same kinds.
Result<tx::SpendCondition> condition_of(const pb2::SpendCondition& c) {
    tx::SpendCondition out;
    for (const auto& p : c.primitives()) {
        switch (p.primitive_case()) {
            case pb2::LockPrimitive::kPkh: {
                std::vector<Hash> hs;
                for (const auto& h : p.pkh().hashes()) {
                    PELLACOR_ASSIGN(Hash x, hash_of(h, "pkh lock"));
                    hs.push_back(x);
                }
                out.primitives.push_back(tx::LockPrimitive::pkh(p.pkh().m(), hs));
                break;
            }
            case pb2::LockPrimitive::kTim: {
                tx::TimelockRange rel, abs;
                const auto& r = p.tim().rel();
                const auto& a = p.tim().abs();
                // An absent bound is not a bound of 0: a min message holding 0 sets rel.min to 0,
                // while no min message leaves it unset. Testing presence keeps the two apart, and
                // put_condition writes only the bounds that are set.
                if (r.has_min()) rel.min = r.min().value();
                if (r.has_max()) rel.max = r.max().value();
                if (a.has_min()) abs.min = a.min().value();
                if (a.has_max()) abs.max = a.max().value();
                out.primitives.push_back(tx::LockPrimitive::tim(rel, abs));
                break;
            }
            case pb2::LockPrimitive::kHax: {
                std::vector<Hash> hs;
                for (const auto& h : p.hax().hashes()) {
                    PELLACOR_ASSIGN(Hash x, hash_of(h, "hax lock"));
                    hs.push_back(x);
                }
                out.primitives.push_back(tx::LockPrimitive::hax(hs));
                break;
            }
            case pb2::LockPrimitive::kBurn:
                out.primitives.push_back(tx::LockPrimitive::brn());
                break;
            // Reached when no member of the oneof is set. A kind added by a newer schema also ends
            // here, since protobuf keeps it as an unknown field.
            default:
                return Err("lock primitive has no kind");
        }
    }
    return out;
}

// Shared by witness and legacy spends. The count is tested before any seed is converted, so an
// oversized list costs no hashing or cueing.
Result<tx::SeedsV1> seeds_of(const google::protobuf::RepeatedPtrField<pb2::Seed>& seeds) {
    if (seeds.size() > MAX_SEEDS) return Err("too many seeds");
    tx::SeedsV1 out;
    for (const auto& s : seeds) {
        tx::SeedV1 seed;
        // The source is optional, and put_seeds leaves the field out again when it is unset. Once
        // the field is present, its hash must pass hash_of like the others.
        if (s.has_output_source()) {
            PELLACOR_ASSIGN(Hash h, hash_of(s.output_source().hash(), "seed output source"));
            seed.output_source = tx::Source{h, s.output_source().coinbase()};
        }
        PELLACOR_ASSIGN(seed.lock_root, hash_of(s.lock_root(), "seed lock root"));
        // Tested before the loop because each entry's blob has to be cued. 256 entries pass, 257
        // are refused.
        if (s.note_data().entries_size() > MAX_ENTRIES) return Err("too many note-data entries");
        for (const auto& e : s.note_data().entries()) {
            PELLACOR_ASSIGN(UntypedNoun v, blob_of(e.blob(), "note data " + e.key()));
            if (auto st = seed.note_data.put(e.key(), std::move(v)); !st.ok())
                return Err("note data key " + e.key() + ": " + st.error());
        }
        seed.gift = s.gift().value();
        PELLACOR_ASSIGN(seed.parent_hash, hash_of(s.parent_hash(), "seed parent hash"));
        // The seed is moved into the collection, so it must be complete by now; nothing may read
        // it after this call.
        if (auto st = out.put(std::move(seed)); !st.ok()) return Err("seed: " + st.error());
    }
    return out;
}

Result<tx::Spend> witness_spend_of(const pb2::WitnessSpend& w) {
    tx::SpendV1 s;
    const auto& lmp = w.witness().lock_merkle_proof();
    // An absent version is accepted, and so is this one value. The number is the text "full" read
    // low byte first: 0x66, 0x75, 0x6c, 0x6c give 0x6c6c7566, which is 1819047270.
    if (lmp.has_lmp_version() && lmp.lmp_version() != tx::LOCK_MERKLE_PROOF_FULL)
        return Err("lock Merkle proof version must be 1819047270 (\"full\") when present");
    tx::LockMerkleProof& proof = s.witness.lock_merkle_proof;
    // After the check above, presence is all the version field still tells, so a flag is enough.
    // raw_tx_to_proto writes the field back only when the flag is set, which keeps both proof
    // forms intact through a round trip.
    proof.full = lmp.has_lmp_version();
    PELLACOR_ASSIGN(proof.spend_condition, condition_of(lmp.spend_condition()));
    proof.axis = lmp.axis();
    PELLACOR_ASSIGN(proof.proof.root, hash_of(lmp.proof().root(), "lock Merkle proof root"));
    // Path hashes are appended in message order, and raw_tx_to_proto writes them in that same
    // order.
    for (const auto& h : lmp.proof().path()) {
        PELLACOR_ASSIGN(Hash x, hash_of(h, "lock Merkle proof path"));
        proof.proof.path.push_back(x);
    }
    for (const auto& e : w.witness().pkh_signature().entries()) {
        PELLACOR_ASSIGN(Hash pkh, hash_of(e.hash(), "signature entry"));
        PELLACOR_ASSIGN(SchnorrPubkey pk, pubkey_of(e.pubkey()));
        // Entries are keyed by the public key hash given in the message, with the key and its
        // signature stored together as the value.
        if (auto st = s.witness.pkh_signatures.put(pkh, tx::PkhSignatureValue{pk, signature_of(e.signature())}); !st.ok())
            return Err("signature entry: " + st.error());
    }
    for (const auto& h : w.witness().hax()) {
        PELLACOR_ASSIGN(Hash d, hash_of(h.hash(), "hash preimage"));
        PELLACOR_ASSIGN(UntypedNoun v, blob_of(h.value(), "hash preimage"));
        if (auto st = s.witness.hax.put(d, std::move(v)); !st.ok()) return Err("hash preimage: " + st.error());
    }
    // Nothing in the message is read for this field, and raw_tx_to_proto does not write it.
    s.witness.tim = 0;
    PELLACOR_ASSIGN(s.seeds, seeds_of(w.seeds()));
    s.fee = w.fee().value();
    return tx::Spend::v1(std::move(s));
}

// Builds the spend that moves a version-0 note to version-1 seeds. Signatures are keyed by the
// public key itself, not by its hash as in witness_spend_of.
Result<tx::Spend> legacy_spend_of(const pb2::LegacySpend& l) {
    tx::SpendV0ToV1 s;
    for (const auto& e : l.signature().entries()) {
        PELLACOR_ASSIGN(SchnorrPubkey pk, pubkey_of(e.schnorr_pubkey()));
        if (auto st = s.signatures.put(pk, signature_of(e.signature())); !st.ok())
            return Err("legacy signature: " + st.error());
    }
    PELLACOR_ASSIGN(s.seeds, seeds_of(l.seeds()));
    s.fee = l.fee().value();
    // The spend gets version 0 though its seeds are version 1; raw_tx_to_proto recognises it by
    // its body through as_legacy, not by this number.
    return tx::Spend{0, tx::SpendBody{std::move(s)}};
}

// Reverse of hash_of. The message counts from 1 and the array from 0, so d[0] goes to belt_1 and
// d[4] to belt_5; a shift here would change every hash sent.
void put_hash(pb1::Hash* out, const Hash& h) {
    out->mutable_belt_1()->set_value(h.d[0]);
    out->mutable_belt_2()->set_value(h.d[1]);
    out->mutable_belt_3()->set_value(h.d[2]);
    out->mutable_belt_4()->set_value(h.d[3]);
    out->mutable_belt_5()->set_value(h.d[4]);
}

// Reverse of six_of, with the same step from c[0] to belt_1.
void put_six(pb1::SixBelt* out, const F6Element& e) {
    out->mutable_belt_1()->set_value(e.c[0]);
    out->mutable_belt_2()->set_value(e.c[1]);
    out->mutable_belt_3()->set_value(e.c[2]);
    out->mutable_belt_4()->set_value(e.c[3]);
    out->mutable_belt_5()->set_value(e.c[4]);
    out->mutable_belt_6()->set_value(e.c[5]);
}

// Reverse of eight_of; the limb order must match it, or a signature would read back as a different
// one.
void put_eight(pb1::EightBelt* out, const T8& t) {
    out->mutable_belt_1()->set_value(t.limbs[0]);
    out->mutable_belt_2()->set_value(t.limbs[1]);
    out->mutable_belt_3()->set_value(t.limbs[2]);
    out->mutable_belt_4()->set_value(t.limbs[3]);
    out->mutable_belt_5()->set_value(t.limbs[4]);
    out->mutable_belt_6()->set_value(t.limbs[5]);
    out->mutable_belt_7()->set_value(t.limbs[6]);
    out->mutable_belt_8()->set_value(t.limbs[7]);
}

// Writes the coordinates even for the point at infinity, so pubkey_of gets back all three parts.
void put_pubkey(pb1::SchnorrPubkey* out, const SchnorrPubkey& pk) {
    put_six(out->mutable_value()->mutable_x(), pk.point.x);
    put_six(out->mutable_value()->mutable_y(), pk.point.y);
    out->mutable_value()->set_inf(pk.point.inf);
}

void put_signature(pb1::SchnorrSignature* out, const SchnorrSignature& s) {
    put_eight(out->mutable_chal(), s.chal);
    put_eight(out->mutable_sig(), s.sig);
}

// Reverse of seeds_of, used for both kinds of spend. Seeds are written in the order tap() yields
// them, which need not be the order of a message they were read from.
void put_seeds(google::protobuf::RepeatedPtrField<pb2::Seed>* out, const tx::SeedsV1& seeds) {
    for (const tx::SeedV1& s : seeds.tap()) {
        pb2::Seed* p = out->Add();
        // Calling mutable_output_source creates the submessage, so it must stay inside this test:
        // otherwise a seed without a source would read back as having one.
        if (s.output_source) {
            put_hash(p->mutable_output_source()->mutable_hash(), s.output_source->hash);
            p->mutable_output_source()->set_coinbase(s.output_source->is_coinbase);
        }
        put_hash(p->mutable_lock_root(), s.lock_root);
        for (const auto& [k, v] : s.note_data.entries()) {
            auto* e = p->mutable_note_data()->add_entries();
            e->set_key(k);
            // The blob is the jam of the value, which is the form blob_of cues on the way back. It
            // is binary and may hold zero bytes, hence the iterator pair and not a C string.
            e->set_blob(std::string(v.jam_bytes().begin(), v.jam_bytes().end()));
        }
        p->mutable_gift()->set_value(s.gift);
        put_hash(p->mutable_parent_hash(), s.parent_hash);
    }
}

void put_condition(pb2::SpendCondition* out, const tx::SpendCondition& c) {
    for (const auto& prim : c.primitives) {
        pb2::LockPrimitive* p = out->add_primitives();
        if (const tx::Pkh* pkh = prim.as_pkh()) {
            p->mutable_pkh()->set_m(pkh->m);
            for (const Hash& h : pkh->h.tap()) put_hash(p->mutable_pkh()->add_hashes(), h);
        } else if (const tx::Tim* tim = prim.as_tim()) {
            // mutable_tim selects the oneof's kind by itself, so a timelock with no bounds still
            // arrives as a timelock.
            auto* t = p->mutable_tim();
            if (tim->relative.min) t->mutable_rel()->mutable_min()->set_value(*tim->relative.min);
            if (tim->relative.max) t->mutable_rel()->mutable_max()->set_value(*tim->relative.max);
            if (tim->absolute.min) t->mutable_abs()->mutable_min()->set_value(*tim->absolute.min);
            if (tim->absolute.max) t->mutable_abs()->mutable_max()->set_value(*tim->absolute.max);
        } else if (const tx::Hax* hax = prim.as_hax()) {
            for (const Hash& h : hax->hashes.tap()) put_hash(p->mutable_hax()->add_hashes(), h);
        } else {
            // Called only for its effect of selecting burn, which has no contents. This branch
            // takes whatever the tests above did not match, so a new kind of primitive needs its
            // own branch before it.
            p->mutable_burn();
        }
    }
}

}  // namespace

// Copies the transaction as it stands, including rt.id, which is not computed here. An error drops
// the partly filled message.
Result<pb2::RawTransaction> raw_tx_to_proto(const tx::RawTransactionV1& rt) {
    pb2::RawTransaction out;
    out.mutable_version()->set_value(static_cast<std::uint32_t>(rt.version));
    put_hash(out.mutable_id(), rt.id);
    for (const auto& [name, spend] : rt.spends.tap()) {
        // Tested before first() and last() are taken, as the message has room for exactly these
        // two digests.
        if (!name.is_v1()) return Err("spend name must have two digests");
        pb2::SpendEntry* e = out.add_spends();
        put_hash(e->mutable_name()->mutable_first(), name.first());
        put_hash(e->mutable_name()->mutable_last(), name.last());
        // The kind is picked by what the spend holds: a witness spend, a legacy spend with
        // version-1 seeds, or neither, which is refused below.
        if (const tx::SpendV1* s = spend.as_v1()) {
            pb2::WitnessSpend* w = e->mutable_spend()->mutable_witness();
            const tx::LockMerkleProof& lmp = s->witness.lock_merkle_proof;
            auto* proof = w->mutable_witness()->mutable_lock_merkle_proof();
            put_condition(proof->mutable_spend_condition(), lmp.spend_condition);
            proof->set_axis(lmp.axis);
            put_hash(proof->mutable_proof()->mutable_root(), lmp.proof.root);
            for (const Hash& h : lmp.proof.path) put_hash(proof->mutable_proof()->add_path(), h);
            if (lmp.full) proof->set_lmp_version(tx::LOCK_MERKLE_PROOF_FULL);
            for (const auto& [pkh, value] : s->witness.pkh_signatures.tap()) {
                auto* entry = w->mutable_witness()->mutable_pkh_signature()->add_entries();
                put_hash(entry->mutable_hash(), pkh);
                put_pubkey(entry->mutable_pubkey(), value.pubkey);
                put_signature(entry->mutable_signature(), value.signature);
            }
            for (const auto& [d, v] : s->witness.hax.tap()) {
                auto* h = w->mutable_witness()->add_hax();
                put_hash(h->mutable_hash(), d);
                h->set_value(std::string(v.jam_bytes().begin(), v.jam_bytes().end()));
            }
            put_seeds(w->mutable_seeds(), s->seeds);
            w->mutable_fee()->set_value(s->fee);
        } else if (const tx::SpendV0ToV1* l = spend.body.as_legacy()) {
            pb2::LegacySpend* p = e->mutable_spend()->mutable_legacy();
            for (const auto& [pk, sig] : l->signatures.tap()) {
                auto* entry = p->mutable_signature()->add_entries();
                put_pubkey(entry->mutable_schnorr_pubkey(), pk);
                put_signature(entry->mutable_signature(), sig);
            }
            put_seeds(p->mutable_seeds(), l->seeds);
            p->mutable_fee()->set_value(l->fee);
        } else {
            return Err("version-0 spends have no protobuf form here");
        }
    }
    return out;
}

Result<tx::RawTransactionV1> raw_tx_from_proto(const pb2::RawTransaction& raw) {
    HashMemoScope memo;
    // An unset version reads as 0 and is refused here as well.
    if (raw.version().value() != 1) return Err("raw_tx.version must be 1");
    if (raw.spends_size() > MAX_SPENDS) return Err("too many spends");
    tx::RawTransactionV1 rt;
    rt.version = 1;
    // The id is taken from the message as sent; only the range of its elements is checked in this
    // function.
    PELLACOR_ASSIGN(rt.id, hash_of(raw.id(), "raw_tx.id"));
    for (const auto& entry : raw.spends()) {
        PELLACOR_ASSIGN(Hash first, hash_of(entry.name().first(), "spend name"));
        PELLACOR_ASSIGN(Hash last, hash_of(entry.name().last(), "spend name"));
        // Only a placeholder, since the result is assigned inside the switch. Each case either
        // replaces it or leaves the function.
        Result<tx::Spend> spend = Err("");
        switch (entry.spend().spend_kind_case()) {
            case pb2::Spend::kWitness:
                spend = witness_spend_of(entry.spend().witness());
                break;
            case pb2::Spend::kLegacy:
                spend = legacy_spend_of(entry.spend().legacy());
                break;
            default:
                return Err("spend of " + first.to_b58() + "/" + last.to_b58() + " has no kind");
        }
        // Adds the note's name to the inner error, so that with many spends the user can tell
        // which one failed.
        if (!spend.ok()) return Err("spend of " + first.to_b58() + "/" + last.to_b58() + ": " + spend.error());
        // A name already present leaves the size as it was.
        const std::size_t before = rt.spends.size();
        if (auto st = rt.spends.put(tx::NName::of(first, last), std::move(spend).value()); !st.ok())
            return Err(st.error());
        // With one spend stored, a second under the same name leaves the size at 1, equal to
        // `before`, and the request is refused. Without this test the result would hold fewer
        // spends than the message, with no error.
        if (rt.spends.size() == before) return Err("note " + first.to_b58() + "/" + last.to_b58() + " is spent twice");
    }
    return rt;
}

// Both the request's tx_id and the raw transaction's id are filled from tx.id, so the equality
// test in read_send_request holds for what is built here.
Result<SendRequest> send_request_of(const tx::RawTransactionV1& tx) {
    pbp::WalletSendTransactionRequest request;
    PELLACOR_ASSIGN(*request.mutable_raw_tx(), raw_tx_to_proto(tx));
    put_hash(request.mutable_tx_id(), tx.id);
    SendRequest out;
    // The string is a container for binary protobuf bytes, not text; to_send_request_op encodes it
    // as base64 before it goes into JSON.
    if (!request.SerializeToString(&out.bytes)) return Err("cannot serialize WalletSendTransactionRequest");
    out.tx_id = tx.id.to_b58();
    return out;
}

Result<tx::RawTransactionV1> read_send_request(const pbp::WalletSendTransactionRequest& request) {
    if (!request.has_raw_tx()) return Err("raw_tx is required");
    PELLACOR_ASSIGN(tx::RawTransactionV1 raw, raw_tx_from_proto(request.raw_tx()));
    // tx_id may be left out, but one that is present must equal the id inside raw_tx. The
    // comparison comes after the conversion because it needs the converted id.
    if (request.has_tx_id()) {
        PELLACOR_ASSIGN(Hash claimed, hash_of(request.tx_id(), "tx_id"));
        if (!(raw.id == claimed)) return Err("tx_id does not match the raw transaction's id");
    }
    return raw;
}

Result<tx::RawTransactionV1> read_send_request(std::string_view bytes) {
    // The request's many small messages live in one arena, freed at once.
    google::protobuf::Arena arena;
    // The arena owns the message, so it is never deleted by hand, and the reference is valid only
    // until this function returns.
    auto& request = *google::protobuf::Arena::CreateMessage<pbp::WalletSendTransactionRequest>(&arena);
    if (!request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return Err("invalid WalletSendTransactionRequest");
    return read_send_request(request);
}

Result<SendOutcome> read_send_response(std::string_view bytes) {
    pbp::WalletSendTransactionResponse response;
    // ParseFromArray takes an int, so the size is tested before the cast: 2147483648 bytes would
    // become a negative length. The || keeps the parse from running in that case.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
        !response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return Err("invalid WalletSendTransactionResponse");
    // A refusal by the network is a successful read with accepted set to false. Err is kept for
    // bytes that give no answer at all, so callers must check both.
    switch (response.result_case()) {
        case pbp::WalletSendTransactionResponse::kAck:
            return SendOutcome{true, 0, ""};
        case pbp::WalletSendTransactionResponse::kError: {
            const auto& e = response.error();
            std::string message = e.message();
            // Gives the user some text when the node sent none, using the name of the error code.
            // The numeric code is returned either way.
            if (message.empty()) message = "Transaction refused (" + pb1::ErrorCode_Name(e.code()) + ")";
            return SendOutcome{false, static_cast<int>(e.code()), std::move(message)};
        }
        // Zero bytes parse as a message with nothing set, so an empty response ends here and not
        // at the parse test.
        default:
            return Err("invalid WalletSendTransactionResponse");
    }
}

}  // namespace pellacor::proto
