// The spend planner: note selection, fee and change, fee convergence and the
// largest payment a wallet can make.

#include "pellacor/engine/planner.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "pellacor/noun/jam.hpp"

namespace pellacor::engine {

namespace {

using tx::LockPrimitive;
using tx::NNoteV1;
using tx::NoteData;
using tx::SpendCondition;
using tx::SpendsV1;

bool add_u64(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// The lock stored in a note's "lock" entry, if it decodes.
std::optional<SpendCondition> stored_lock(const NoteData& data, bool& present) {
    const UntypedNoun* v = data.get(NoteData::LOCK_KEY);
    present = v != nullptr;
    if (!v) return std::nullopt;
    auto lock = v->to_typed<tx::LockData>();
    if (!lock.ok()) return std::nullopt;
    return std::move(lock->condition);
}

bool timelock_holds(const tx::Tim& t, std::uint64_t height, std::uint64_t origin_page) {
    const std::uint64_t age = height - origin_page;
    if (t.relative.min && *t.relative.min > age) return false;
    if (t.relative.max && age > *t.relative.max) return false;
    if (t.absolute.min && *t.absolute.min > height) return false;
    if (t.absolute.max && height > *t.absolute.max) return false;
    return true;
}

// The placeholder signature entry that sizes a signed spend.
const tx::PkhSignatureValue& placeholder_signature() {
    static const tx::PkhSignatureValue value = [] {
        tx::PkhSignatureValue v;
        for (auto& c : v.pubkey.point.x.c) c = 1;
        for (auto& c : v.pubkey.point.y.c) c = 1;
        v.pubkey.point.inf = false;
        for (auto& l : v.signature.chal.limbs) l = 1;
        for (auto& l : v.signature.sig.limbs) l = 1;
        return v;
    }();
    return value;
}

// A seed request of one spent note, merged by lock root.
struct Request {
    Hash lock_root;
    std::uint64_t amount;
    const NoteData* note_data;  // points into an Output that outlives the request
};

}  // namespace

// ---- locks and payments ----------------------------------------------------------------

SpendCondition pkh_lock(const Hash& pkh) { return SpendCondition{{LockPrimitive::pkh(1, {pkh})}}; }

SpendCondition coinbase_lock(const Hash& pkh) {
    SpendCondition c = pkh_lock(pkh);
    c.primitives.push_back(LockPrimitive::tim(tx::TimelockRange{COINBASE_TIMELOCK_MIN, std::nullopt}, tx::TimelockRange{}));
    return c;
}

std::optional<SpendCondition> spendable_lock(const NNoteV1& note, const Hash& signer,
                                             std::optional<std::uint64_t> chain_height) {
    bool has_lock = false;
    std::optional<SpendCondition> candidate = stored_lock(note.note_data, has_lock);
    if (has_lock) {
        if (!candidate) return std::nullopt;
    } else {
        if (note.name.hashes.empty()) return std::nullopt;
        SpendCondition standard = pkh_lock(signer);
        if (tx::NName::first_v1(standard.to_hash()) == note.name.first())
            candidate = std::move(standard);
        else
            candidate = coinbase_lock(signer);
    }
    if (!note.name.is_v1() || note.name.first() != tx::NName::first_v1(candidate->to_hash())) return std::nullopt;
    if (candidate->primitives.empty()) return std::nullopt;

    bool pkh_passed = false;
    for (const LockPrimitive& p : candidate->primitives) {
        if (const tx::Pkh* pkh = p.as_pkh()) {
            if (pkh->m != 1 || pkh->h.size() != 1 || !pkh->h.contains(signer)) return std::nullopt;
            pkh_passed = true;
        } else if (const tx::Tim* tim = p.as_tim()) {
            if (!chain_height || *chain_height < note.origin_page) return std::nullopt;
            if (!timelock_holds(*tim, *chain_height, note.origin_page)) return std::nullopt;
        } else {
            return std::nullopt;  // hash lock or burn
        }
    }
    if (chain_height && *chain_height >= note.origin_page && !pkh_passed) return std::nullopt;
    return candidate;
}

Output payment(const Hash& pkh, std::uint64_t amount, bool private_outputs) {
    SpendCondition lock = pkh_lock(pkh);
    Output out;
    out.lock_root = lock.to_hash();
    out.amount = amount;
    // put_lock fails only for keys longer than 8 bytes; "lock" is not one.
    if (!private_outputs) (void)out.note_data.put_lock(lock);
    return out;
}

// ---- planning --------------------------------------------------------------------------------

Result<SpendsV1> plan_spends(const std::vector<NNoteV1>& notes, const std::vector<Output>& outputs,
                             std::uint64_t fee, const Hash& signer, bool private_outputs,
                             std::optional<std::uint64_t> chain_height) {
    using namespace planner_error;
    std::uint64_t needed = fee;
    for (const Output& o : outputs)
        if (!add_u64(needed, o.amount, needed)) return Err(TRANSACTION_AMOUNT_OVERFLOW);

    std::vector<const NNoteV1*> sorted;
    sorted.reserve(notes.size());
    for (const NNoteV1& n : notes) sorted.push_back(&n);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NNoteV1* a, const NNoteV1* b) { return a->assets > b->assets; });

    {
        std::vector<const tx::NName*> names;
        names.reserve(notes.size());
        for (const NNoteV1& n : notes) names.push_back(&n.name);
        std::sort(names.begin(), names.end(), [](const tx::NName* a, const tx::NName* b) { return a->hashes < b->hashes; });
        for (std::size_t i = 1; i < names.size(); ++i)
            if (*names[i] == *names[i - 1]) return Err(DUPLICATE_INPUT_NOTE);
    }

    struct Kept {
        const NNoteV1* note;
        SpendCondition lock;
    };
    std::vector<Kept> kept;
    std::uint64_t available = 0;
    for (const NNoteV1* n : sorted) {
        auto lock = spendable_lock(*n, signer, chain_height);
        if (!lock) continue;
        if (!add_u64(available, n->assets, available)) return Err(INPUT_AMOUNT_OVERFLOW);
        kept.push_back({n, std::move(*lock)});
    }
    if (available < needed) return Err(INSUFFICIENT_FUNDS_FOR_PAYMENTS);

    std::uint64_t fee_left = fee;
    std::vector<std::uint64_t> out_left;
    out_left.reserve(outputs.size());
    for (const Output& o : outputs) out_left.push_back(o.amount);
    std::uint64_t total_left = needed;

    SpendsV1 spends;
    for (const Kept& k : kept) {
        if (total_left == 0) break;
        const NNoteV1& note = *k.note;
        const std::uint64_t fee_part = std::min(fee_left, note.assets);
        std::uint64_t rest = note.assets - fee_part;

        std::vector<Request> requests;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const std::uint64_t share = std::min(out_left[i], rest);
            if (share == 0) continue;
            requests.push_back({outputs[i].lock_root, share, &outputs[i].note_data});
            out_left[i] -= share;
            rest -= share;
        }
        Output change;
        if (rest > 0) {
            change = payment(signer, rest, private_outputs);
            requests.push_back({change.lock_root, change.amount, &change.note_data});
        }

        // Merge by lock root, keeping the order of first appearance.
        std::vector<Request> merged;
        for (const Request& r : requests) {
            auto it = std::find_if(merged.begin(), merged.end(), [&](const Request& m) { return m.lock_root == r.lock_root; });
            if (it == merged.end()) {
                merged.push_back(r);
                continue;
            }
            if (!add_u64(it->amount, r.amount, it->amount)) return Err(OUTPUT_OVERFLOW);
            if (it->note_data->to_hash() != r.note_data->to_hash()) return Err(CONFLICTING_NOTE_DATA);
        }

        tx::SpendV1 spend;
        const Hash parent = note.to_hash();
        for (const Request& r : merged) {
            tx::SeedV1 seed;
            seed.lock_root = r.lock_root;
            seed.note_data = *r.note_data;
            seed.gift = r.amount;
            seed.parent_hash = parent;
            PELLACOR_TRY(spend.seeds.put(std::move(seed)));
        }
        PELLACOR_ASSIGN(spend.witness.lock_merkle_proof, tx::build_lock_merkle_proof(k.lock, 1));
        spend.witness.tim = 0;
        spend.fee = fee_part;
        PELLACOR_TRY(spends.put(note.name, tx::Spend::v1(std::move(spend))));

        fee_left -= fee_part;
        total_left = fee_left;
        for (std::uint64_t left : out_left) total_left += left;  // bounded by needed: no overflow
    }
    return spends;
}

std::uint64_t signed_fee(const SpendsV1& spends, const Hash& signer) {
    SpendsV1 copy;
    for (auto& [name, spend] : spends.tap()) {
        tx::Spend s = spend;
        if (tx::SpendV1* v1 = s.as_v1()) (void)v1->witness.pkh_signatures.put(signer, placeholder_signature());
        (void)copy.put(name, std::move(s));
    }
    return tx::calculate_min_fee(copy);
}

Result<Plan> converge_fee(const std::vector<NNoteV1>& notes, const std::vector<Output>& outputs, const Hash& signer,
                          const PlanOptions& options) {
    using namespace planner_error;
    std::uint64_t fee = tx::MIN_NETWORK_FEE;
    for (int iteration = 0; iteration < FEE_CONVERGENCE_ITERATIONS; ++iteration) {
        PELLACOR_ASSIGN(SpendsV1 spends,
                        plan_spends(notes, outputs, fee, signer, options.private_outputs, options.chain_height));
        const std::uint64_t required = signed_fee(spends, signer);
        if (required <= fee) return Plan{std::move(spends), fee, notes};

        std::uint64_t inputs = 0;
        for (const NNoteV1& n : notes)
            if (spends.contains(n.name))
                if (!add_u64(inputs, n.assets, inputs)) return Err(INPUT_OVERFLOW);
        std::uint64_t payments = 0;
        for (const Output& o : outputs)
            if (!add_u64(payments, o.amount, payments)) return Err(OUTPUT_OVERFLOW);
        if (inputs < payments) return Err(INSUFFICIENT_FUNDS);
        const std::uint64_t surplus = inputs - payments;

        if (surplus >= tx::MIN_NETWORK_FEE && surplus <= required) {
            PELLACOR_ASSIGN(SpendsV1 exact, plan_spends(notes, outputs, surplus, signer, options.private_outputs,
                                                        options.chain_height));
            if (signed_fee(exact, signer) <= surplus) return Plan{std::move(exact), surplus, notes};
        }
        fee = required;
    }
    return Err(UNABLE_TO_CONVERGE);
}

Result<std::uint64_t> max_payment(const Hash& signer, const std::vector<NNoteV1>& notes, const Hash& recipient,
                                  const PlanOptions& options) {
    using namespace planner_error;
    std::uint64_t total = 0;
    for (const NNoteV1& n : notes)
        if (spendable_lock(n, signer, options.chain_height))
            if (!add_u64(total, n.assets, total)) return Err(BALANCE_OVERFLOW);

    std::uint64_t fee = tx::MIN_NETWORK_FEE;
    for (int iteration = 0; iteration < FEE_CONVERGENCE_ITERATIONS; ++iteration) {
        if (total <= fee) return Err(BALANCE_BELOW_FEE);
        const std::uint64_t amount = total - fee;
        std::vector<Output> outputs{payment(recipient, amount, options.private_outputs)};
        PELLACOR_ASSIGN(SpendsV1 spends,
                        plan_spends(notes, outputs, fee, signer, options.private_outputs, options.chain_height));
        const std::uint64_t required = signed_fee(spends, signer);
        if (required <= fee) return amount;
        fee = required;
    }
    return Err(UNABLE_TO_CONVERGE);
}

Result<Hash> decode_field_hash(std::string_view text) {
    PELLACOR_ASSIGN(Hash h, Hash::from_b58(text));
    for (std::uint64_t limb : h.d)
        if (limb >= GOLDILOCKS_P) return Err(planner_error::HASH_EXCEEDS_FIELD);
    return h;
}

}  // namespace pellacor::engine
