// Validation of submitted transactions, as the network would do it: the id,
// the inputs, the lock proofs, the spend conditions with their signatures
// and timelocks, the seeds' parents, the amounts and the fee rule.

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "chain.hpp"
#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/tx/txid.hpp"

namespace pellacor::devnet {

namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

// Checks one timelock primitive against the height; narrows `valid_until`
// to the highest height at which the note stays spendable.
Status check_timelock(const tx::Tim& tim, const Note& note, const std::string& key, std::uint64_t height,
                      std::optional<std::uint64_t>& valid_until) {
    auto narrow = [&](std::uint64_t h) { valid_until = valid_until ? std::min(*valid_until, h) : h; };
    auto add = [](std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    };
    const std::uint64_t origin = note.origin_page;
    if (tim.relative.min && height < add(origin, *tim.relative.min))
        return Err("note " + key + " is timelocked until height " + num(add(origin, *tim.relative.min)));
    if (tim.absolute.min && height < *tim.absolute.min)
        return Err("note " + key + " is timelocked until height " + num(*tim.absolute.min));
    if (tim.relative.max) {
        std::uint64_t last = add(origin, *tim.relative.max);
        if (height > last) return Err("note " + key + " could be spent only until height " + num(last));
        narrow(last);
    }
    if (tim.absolute.max) {
        if (height > *tim.absolute.max)
            return Err("note " + key + " could be spent only until height " + num(*tim.absolute.max));
        narrow(*tim.absolute.max);
    }
    return {};
}


// The note-data hash; the empty map's, the common case, is worked out once.
Hash note_data_hash(const tx::NoteData& nd) {
    if (nd.empty()) {
        static const Hash empty = tx::NoteData().to_hash();
        return empty;
    }
    return nd.to_hash();
}

// A spent note and what the first pass learned of it.
struct Input {
    NoteName name;
    const Note* note;
    const tx::SpendV1* spend;
    const KnownLock* known;  // the note's lock, when the ledger knows it
    bool known_proof;        // the spend carries exactly the known lock's proof
    // The note's key for messages; built only when one is needed.
    std::string key() const { return name.key(); }
};

// What the first pass gives: every input, the highest height the timelocks
// allow and the fee of all spends.
struct FirstPass {
    std::vector<Input> inputs;
    std::optional<std::uint64_t> valid_until;
    std::uint64_t total_fee = 0;
};

// The note a spend names: known, unspent in the ledger and in the mempool,
// and spent by a version-1 witness spend.
Result<Input> find_input(const tx::NName& name, const tx::Spend& spend, const ChainView& view) {
    if (!name.is_v1()) return Err("spent note name must have two digests");
    Input in{NoteName{name.first(), name.last()}, nullptr, nullptr, nullptr, false};
    in.note = view.find_note(in.name);
    if (!in.note) return Err("unknown note " + in.key());
    if (!in.note->spent_by.empty()) return Err("note " + in.key() + " is already spent");
    if (view.spent_in_mempool(in.name)) return Err("note " + in.key() + " is already spent by a pending transaction");
    in.spend = spend.as_v1();
    if (!in.spend) return Err("spend of note " + in.key() + " is not a version-1 witness spend");
    in.known = view.known_lock(in.note->lock_root);
    in.known_proof = in.known && in.spend->witness.lock_merkle_proof == in.known->proof;
    return in;
}

// The spend condition, short of the signatures themselves: not empty, each
// signature entry holding the key its pkh names, the timelocks open at
// `height`, and no hash lock or burn.
Status check_condition(const Input& in, std::uint64_t height, std::optional<std::uint64_t>& valid_until) {
    const tx::SpendCondition& cond = in.spend->spend_condition();
    if (cond.primitives.empty()) return Err("empty spend condition for note " + in.key());
    for (const auto& [pkh, value] : in.spend->witness.pkh_signatures.refs())
        if (!(pubkey_digest(value->pubkey) == *pkh))
            return Err("signature entry " + pkh->to_b58() + " on note " + in.key() + " holds another public key");
    for (const auto& p : cond.primitives) {
        if (p.as_pkh()) continue;  // needs the signatures; checked in the second pass
        if (const tx::Tim* tim = p.as_tim()) {
            PELLACOR_TRY(check_timelock(*tim, *in.note, in.key(), height, valid_until));
        } else if (p.as_hax()) {
            return Err("hash-lock spend conditions are not accepted (note " + in.key() + ")");
        } else {
            return Err("note " + in.key() + " is burned and cannot be spent");
        }
    }
    return {};
}

// The seeds: children of the note, and together with the fee exactly its value.
Status check_amounts(const Input& in) {
    std::uint64_t gifts = 0;
    for (const tx::SeedV1* seed : in.spend->seeds.refs()) {
        if (!(seed->parent_hash == in.note->hash)) return Err("seed parent hash does not match note " + in.key());
        if (gifts > std::numeric_limits<std::uint64_t>::max() - seed->gift)
            return Err("gifts of the spend of note " + in.key() + " overflow");
        gifts += seed->gift;
    }
    const std::uint64_t fee = in.spend->fee;
    if (gifts > std::numeric_limits<std::uint64_t>::max() - fee || gifts + fee != in.note->assets)
        return Err("gifts (" + num(gifts) + ") plus fee (" + num(fee) + ") of the spend of note " + in.key() +
                   " do not equal its assets (" + num(in.note->assets) + ")");
    return {};
}

// One pass over the spends for every refusal that needs no hashing: the
// inputs, the timelocks and refused primitives, the seeds' parents and the
// amounts. The checks of one spend all come before those of the next.
Result<FirstPass> check_inputs(const tx::SpendsV1& spends, const ChainView& view) {
    const auto entries = spends.refs();
    FirstPass pass;
    pass.inputs.reserve(entries.size());
    const std::uint64_t height = view.height();
    for (const auto& [name, spend] : entries) {
        PELLACOR_ASSIGN(Input in, find_input(*name, *spend, view));
        PELLACOR_TRY(check_condition(in, height, pass.valid_until));
        PELLACOR_TRY(check_amounts(in));
        const std::uint64_t fee = in.spend->fee;
        if (pass.total_fee > std::numeric_limits<std::uint64_t>::max() - fee) return Err("total fee overflows");
        pass.total_fee += fee;
        pass.inputs.push_back(std::move(in));
    }
    return pass;
}

// The lock proof must reach the root the note's name commits to. When it
// carries the note's own known condition, the condition hash is the note's
// lock root and the first name is known too.
Status check_lock_proof(const Input& in) {
    const tx::LockMerkleProof& lmp = in.spend->witness.lock_merkle_proof;
    const KnownLock* known = in.known;
    if (!in.known_proof) {
        const Hash condition_hash =
            known && known->condition == lmp.spend_condition ? in.note->lock_root : lmp.spend_condition.to_hash();
        auto reached = tx::lock_tree_root(condition_hash, lmp.axis, lmp.proof.path);
        if (!reached || !(*reached == lmp.proof.root)) return Err("invalid lock Merkle proof for note " + in.key());
    }
    const Hash first = known && lmp.proof.root == in.note->lock_root ? known->first_name
                                                                      : tx::NName::first_v1(lmp.proof.root);
    if (!(first == in.name.first)) return Err("lock Merkle proof does not match the name of note " + in.key());
    return {};
}

// The pkhs of the signature entries, each verified over the spend's signing
// digest (the entry's key was matched to its pkh in the first pass).
Result<std::vector<Hash>> verified_signers(const Input& in) {
    const Hash digest = in.spend->compute_sig_hash();
    std::vector<Hash> signers;
    for (const auto& [pkh, value] : in.spend->witness.pkh_signatures.refs()) {
        if (!schnorr_verify_digest(value->pubkey, digest, value->signature))
            return Err("invalid signature by " + pkh->to_b58() + " on note " + in.key());
        signers.push_back(*pkh);
    }
    return signers;
}

// Each pkh primitive of the condition must have its m signers among
// `signers`; returns the signers the lock names, each once, in the order met.
Result<std::vector<Hash>> lock_signers(const Input& in, const std::vector<Hash>& signers) {
    std::vector<Hash> named;
    for (const auto& p : in.spend->spend_condition().primitives) {
        const tx::Pkh* pkh = p.as_pkh();
        if (!pkh) continue;
        std::uint64_t have = 0;
        for (const Hash* h : pkh->h.refs())
            if (std::find(signers.begin(), signers.end(), *h) != signers.end()) {
                ++have;
                if (std::find(named.begin(), named.end(), *h) == named.end()) named.push_back(*h);
            }
        if (have < pkh->m)
            return Err("note " + in.key() + " needs " + num(pkh->m) + " valid signature(s) from its lock, found " +
                       num(have));
    }
    return named;
}

// The first names of the lock roots the seeds of one transaction pay. They
// mostly pay few roots: each root's first name is worked out once.
class FirstNames {
public:
    Hash of(const Hash& root) {
        for (const auto& [r, f] : firsts_)
            if (r == root) return f;
        firsts_.emplace_back(root, tx::NName::first_v1(root));
        return firsts_.back().second;
    }

private:
    std::vector<std::pair<Hash, Hash>> firsts_;
};

// The record of one seed of transaction `tx_id`, with the name of the note
// it creates once confirmed.
SeedRecord seed_record(const tx::SeedV1& seed, const Hash& tx_id, FirstNames& firsts) {
    SeedRecord r;
    if (seed.output_source) r.output_source = std::make_pair(seed.output_source->hash, seed.output_source->is_coinbase);
    r.lock_root = seed.lock_root;
    for (const auto& [k, v] : seed.note_data.entries()) r.note_data[k] = v.jam_bytes();
    r.gift = seed.gift;
    r.parent_hash = seed.parent_hash;
    r.output = NoteName{firsts.of(seed.lock_root), output_last_name(tx_id, r, note_data_hash(seed.note_data))};
    return r;
}

// The second pass over one input: its lock proof and signatures, then the
// record of the spend and its seeds.
Result<SpendRecord> check_spend(const Input& in, const Hash& tx_id, FirstNames& firsts) {
    PELLACOR_TRY(check_lock_proof(in));
    PELLACOR_ASSIGN(const std::vector<Hash> signers, verified_signers(in));
    SpendRecord sr;
    sr.input = in.name;
    sr.fee = in.spend->fee;
    PELLACOR_ASSIGN(sr.signers, lock_signers(in, signers));
    sr.seeds.reserve(in.spend->seeds.size());
    for (const tx::SeedV1* seed : in.spend->seeds.refs()) sr.seeds.push_back(seed_record(*seed, tx_id, firsts));
    return sr;
}

}  // namespace

Result<TxRecord> validate_transaction(Noun raw_tx, const ChainView& view) {
    auto decoded = tx::RawTransactionV1::from_noun(raw_tx);
    if (!decoded.ok()) return Err(not_raw_v1_error(decoded.error()));
    return validate_transaction(*decoded, view);
}

Result<TxRecord> validate_transaction(const tx::RawTransactionV1& rt, const ChainView& view) {
    if (rt.version != 1) return Err("not a raw version-1 transaction: version " + num(rt.version));
    if (rt.spends.empty()) return Err("transaction has no spends");

    PELLACOR_ASSIGN(FirstPass pass, check_inputs(rt.spends, view));
    const std::uint64_t min_fee = tx::calculate_min_fee(rt.spends);
    if (pass.total_fee < min_fee)
        return Err("fee " + num(pass.total_fee) + " is below the minimum fee " + num(min_fee));

    // The id must commit to exactly these spends.
    auto id = tx::compute_tx_id_v1(rt.spends);
    if (!id.ok()) return Err("cannot compute the transaction id: " + id.error());
    if (!(*id == rt.id)) return Err("transaction id does not match its spends");

    TxRecord rec;
    rec.id = id->to_b58();
    rec.fee = pass.total_fee;
    rec.valid_until = pass.valid_until;
    rec.spends.reserve(pass.inputs.size());
    FirstNames firsts;
    for (const Input& in : pass.inputs) {
        PELLACOR_ASSIGN(SpendRecord sr, check_spend(in, *id, firsts));
        rec.spends.push_back(std::move(sr));
    }
    return rec;
}

}  // namespace pellacor::devnet
