// Validation of submitted transactions, as the network would do it: the id,
// the inputs, the lock proofs, the spend conditions with their signatures
// and timelocks, the seeds' parents, the amounts and the fee rule.

#include <algorithm>
#include <limits>
#include <set>

#include "chain.hpp"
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

}  // namespace

Result<TxRecord> validate_transaction(Noun raw_tx, const ChainView& view) {
    auto decoded = tx::RawTransactionV1::from_noun(raw_tx);
    if (!decoded.ok()) return Err("not a raw version-1 transaction: " + decoded.error());
    const tx::RawTransactionV1& rt = *decoded;
    if (rt.version != 1) return Err("not a raw version-1 transaction: version " + num(rt.version));
    auto id = tx::compute_tx_id_v1(rt.spends);
    if (!id.ok()) return Err("cannot compute the transaction id: " + id.error());
    if (!(*id == rt.id)) return Err("transaction id does not match its spends");
    if (rt.spends.empty()) return Err("transaction has no spends");

    TxRecord rec;
    rec.id = id->to_b58();
    const std::uint64_t height = view.height();
    std::uint64_t total_fee = 0;
    for (const auto& [name, spend] : rt.spends.tap()) {
        if (!name.is_v1()) return Err("spent note name must have two digests");
        NoteName nn{name.first(), name.last()};
        const std::string key = nn.key();
        const Note* note = view.find_note(nn);
        if (!note) return Err("unknown note " + key);
        if (!note->spent_by.empty()) return Err("note " + key + " is already spent");
        if (view.spent_in_mempool(nn)) return Err("note " + key + " is already spent by a pending transaction");
        const tx::SpendV1* s = spend.as_v1();
        if (!s) return Err("spend of note " + key + " is not a version-1 witness spend");

        // The lock proof must reach the root the note's name commits to.
        const tx::LockMerkleProof& lmp = s->witness.lock_merkle_proof;
        if (!lmp.verifies()) return Err("invalid lock Merkle proof for note " + key);
        if (!(tx::NName::first_v1(lmp.proof.root) == nn.first))
            return Err("lock Merkle proof does not match the name of note " + key);

        // Signatures: each entry must be by the key its pkh names and verify
        // over the spend's signing digest.
        const Hash digest = s->compute_sig_hash();
        std::set<Hash> signers;
        for (const auto& [pkh, value] : s->witness.pkh_signatures.tap()) {
            if (!(value.pubkey.to_hash() == pkh))
                return Err("signature entry " + pkh.to_b58() + " on note " + key + " holds another public key");
            if (!schnorr_verify_digest(value.pubkey, digest, value.signature))
                return Err("invalid signature by " + pkh.to_b58() + " on note " + key);
            signers.insert(pkh);
        }

        const tx::SpendCondition& cond = lmp.spend_condition;
        if (cond.primitives.empty()) return Err("empty spend condition for note " + key);
        SpendRecord sr;
        sr.input = nn;
        sr.fee = s->fee;
        for (const auto& p : cond.primitives) {
            if (const tx::Pkh* pkh = p.as_pkh()) {
                std::uint64_t have = 0;
                for (const Hash& h : pkh->h.tap())
                    if (signers.count(h)) {
                        ++have;
                        if (std::find(sr.signers.begin(), sr.signers.end(), h) == sr.signers.end())
                            sr.signers.push_back(h);
                    }
                if (have < pkh->m)
                    return Err("note " + key + " needs " + num(pkh->m) + " valid signature(s) from its lock, found " +
                               num(have));
            } else if (const tx::Tim* tim = p.as_tim()) {
                PELLACOR_TRY(check_timelock(*tim, *note, key, height, rec.valid_until));
            } else if (p.as_hax()) {
                return Err("hash-lock spend conditions are not accepted (note " + key + ")");
            } else {
                return Err("note " + key + " is burned and cannot be spent");
            }
        }

        // Seeds: children of this note, and together with the fee exactly its value.
        std::uint64_t gifts = 0;
        for (const tx::SeedV1& seed : s->seeds.tap()) {
            if (!(seed.parent_hash == note->hash)) return Err("seed parent hash does not match note " + key);
            if (gifts > std::numeric_limits<std::uint64_t>::max() - seed.gift)
                return Err("gifts of the spend of note " + key + " overflow");
            gifts += seed.gift;
            SeedRecord r;
            if (seed.output_source)
                r.output_source = std::make_pair(seed.output_source->hash, seed.output_source->is_coinbase);
            r.lock_root = seed.lock_root;
            for (const auto& [k, v] : seed.note_data.entries()) r.note_data[k] = v.jam_bytes();
            r.gift = seed.gift;
            r.parent_hash = seed.parent_hash;
            r.output = NoteName{tx::NName::first_v1(seed.lock_root), output_last_name(*id, r)};
            sr.seeds.push_back(std::move(r));
        }
        if (gifts > std::numeric_limits<std::uint64_t>::max() - s->fee || gifts + s->fee != note->assets)
            return Err("gifts (" + num(gifts) + ") plus fee (" + num(s->fee) + ") of the spend of note " + key +
                       " do not equal its assets (" + num(note->assets) + ")");
        if (total_fee > std::numeric_limits<std::uint64_t>::max() - s->fee) return Err("total fee overflows");
        total_fee += s->fee;
        rec.spends.push_back(std::move(sr));
    }
    const std::uint64_t min_fee = tx::calculate_min_fee(rt.spends);
    if (total_fee < min_fee)
        return Err("fee " + num(total_fee) + " is below the minimum fee " + num(min_fee));
    rec.fee = total_fee;
    return rec;
}

}  // namespace pellacor::devnet
