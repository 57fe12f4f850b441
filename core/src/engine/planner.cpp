// The spend planner: note selection, fee and change, fee convergence and the
// largest payment a wallet can make.

#include "pellacor/engine/planner.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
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

namespace {

// A lock's checks that do not depend on the note: every primitive is a pkh
// primitive with m = 1 listing only the signer, or a timelock; and whether
// it has a pkh primitive at all.
struct StaticChecks {
    bool pass = true;
    bool has_pkh = false;
};

StaticChecks static_checks(const SpendCondition& lock, const Hash& signer) {
    StaticChecks out;
    for (const LockPrimitive& p : lock.primitives) {
        if (const tx::Pkh* pkh = p.as_pkh()) {
            if (pkh->m != 1 || pkh->h.size() != 1 || !pkh->h.contains(signer)) out.pass = false;
            out.has_pkh = true;
        } else if (!p.as_tim()) {
            out.pass = false;  // hash lock or burn
        }
    }
    return out;
}

// The note-dependent checks: every timelock holds at the chain height, and
// a note that is not in the future needs a pkh primitive.
bool note_checks(const SpendCondition& lock, const StaticChecks& fixed, const NNoteV1& note,
                 std::optional<std::uint64_t> chain_height) {
    if (!fixed.pass || lock.primitives.empty()) return false;
    for (const LockPrimitive& p : lock.primitives) {
        if (const tx::Tim* tim = p.as_tim()) {
            if (!chain_height || *chain_height < note.origin_page) return false;
            if (!timelock_holds(*tim, *chain_height, note.origin_page)) return false;
        }
    }
    if (chain_height && *chain_height >= note.origin_page && !fixed.has_pkh) return false;
    return true;
}

// A lock with its lock Merkle proof and the proof's noun size, made once.
struct ProvenLock {
    SpendCondition lock;
    tx::LockMerkleProof proof;
    std::uint64_t proof_words = 0;  // leaves of the proof's noun, once counted
    StaticChecks fixed;

    ProvenLock(SpendCondition l, const Hash& signer)
        : lock(std::move(l)),
          proof(tx::build_lock_merkle_proof(lock, 1).value()),  // position 1 always exists
          fixed(static_checks(lock, signer)) {}
};

// The signer's own locks, their proofs and the first name halves they give,
// computed once per operation.
// The coinbase variant is made only when a note needs it.
class SignerLocks {
public:
    explicit SignerLocks(const Hash& signer)
        : signer_(signer), standard_(pkh_lock(signer), signer), standard_first_(tx::NName::first_v1(standard_.lock.to_hash())) {}

    const ProvenLock& standard() const { return standard_; }
    const Hash& standard_first() const { return standard_first_; }
    const ProvenLock& coinbase() const {
        if (!coinbase_) coinbase_.emplace(coinbase_lock(signer_), signer_);
        return *coinbase_;
    }
    const Hash& coinbase_first() const {
        if (!coinbase_first_) coinbase_first_ = tx::NName::first_v1(coinbase().lock.to_hash());
        return *coinbase_first_;
    }

private:
    Hash signer_;
    ProvenLock standard_;
    Hash standard_first_;
    mutable std::optional<ProvenLock> coinbase_;
    mutable std::optional<Hash> coinbase_first_;
};

// The lock under which `signer` can spend `note` now: one of the signer's own
// (`own`), or the one stored in the note data (`stored`).
struct SpendableLock {
    const ProvenLock* own = nullptr;
    std::optional<SpendCondition> stored;
    const SpendCondition& get() const { return own ? own->lock : *stored; }
};

std::optional<SpendableLock> spendable_lock_with(const SignerLocks& locks, const NNoteV1& note, const Hash& signer,
                                                 std::optional<std::uint64_t> chain_height) {
    bool has_lock = false;
    SpendableLock out;
    out.stored = stored_lock(note.note_data, has_lock);
    if (has_lock) {
        if (!out.stored) return std::nullopt;
        if (!note.name.is_v1() || note.name.first() != tx::NName::first_v1(out.stored->to_hash())) return std::nullopt;
        if (!note_checks(*out.stored, static_checks(*out.stored, signer), note, chain_height)) return std::nullopt;
        return out;
    }
    if (note.name.hashes.empty()) return std::nullopt;
    if (!note.name.is_v1()) return std::nullopt;
    if (note.name.first() == locks.standard_first())
        out.own = &locks.standard();
    else if (note.name.first() == locks.coinbase_first())
        out.own = &locks.coinbase();
    else
        return std::nullopt;
    if (!note_checks(out.own->lock, out.own->fixed, note, chain_height)) return std::nullopt;
    return out;
}

// A spendable note with what every plan needs of it.
struct Candidate {
    const NNoteV1* note;
    ProvenLock* lock;  // owned by the Candidates
    Hash parent;       // the note hash, once computed
};

// The notes sorted (stable, largest first), checked for duplicate names and
// filtered by spendability; the same for every plan of one operation.
struct Candidates {
    std::vector<Candidate> kept;
    std::uint64_t available = 0;
    const char* error = nullptr;  // duplicate names or input overflow
    // The signer's own locks and the stored locks of the kept notes (a deque:
    // candidates point into it).
    std::deque<ProvenLock> locks;
};

Candidates prepare_candidates(const std::vector<NNoteV1>& notes, const Hash& signer,
                              std::optional<std::uint64_t> chain_height) {
    using namespace planner_error;
    Candidates out;
    std::vector<const NNoteV1*> sorted;
    sorted.reserve(notes.size());
    for (const NNoteV1& n : notes) sorted.push_back(&n);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NNoteV1* a, const NNoteV1* b) { return a->assets > b->assets; });

    std::vector<const tx::NName*> names;
    names.reserve(notes.size());
    for (const NNoteV1& n : notes) names.push_back(&n.name);
    std::sort(names.begin(), names.end(), [](const tx::NName* a, const tx::NName* b) { return a->hashes < b->hashes; });
    for (std::size_t i = 1; i < names.size(); ++i)
        if (*names[i] == *names[i - 1]) {
            out.error = DUPLICATE_INPUT_NOTE;
            return out;
        }

    const SignerLocks locks(signer);
    ProvenLock* standard = nullptr;
    ProvenLock* coinbase = nullptr;
    out.kept.reserve(notes.size());
    for (const NNoteV1* n : sorted) {
        auto lock = spendable_lock_with(locks, *n, signer, chain_height);
        if (!lock) continue;
        if (!add_u64(out.available, n->assets, out.available)) {
            out.error = INPUT_AMOUNT_OVERFLOW;
            return out;
        }
        ProvenLock* proven;
        if (lock->own == &locks.standard()) {
            if (!standard) standard = &out.locks.emplace_back(locks.standard());
            proven = standard;
        } else if (lock->own) {
            if (!coinbase) coinbase = &out.locks.emplace_back(locks.coinbase());
            proven = coinbase;
        } else {
            proven = &out.locks.emplace_back(std::move(*lock->stored), signer);
        }
        out.kept.push_back({n, proven, Hash{}});
    }
    return out;
}

}  // namespace

std::optional<SpendCondition> spendable_lock(const NNoteV1& note, const Hash& signer,
                                             std::optional<std::uint64_t> chain_height) {
    const SignerLocks locks(signer);
    auto lock = spendable_lock_with(locks, note, signer, chain_height);
    if (!lock) return std::nullopt;
    return lock->get();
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

namespace {

// What one plan decides before any spend is built: per spent note its fee
// part and its seed requests, merged by lock root.
struct PlannedSpend {
    Candidate* candidate;
    std::uint64_t fee_part;
    std::vector<Request> merged;
};

Status build_spend(const PlannedSpend& planned, SpendsV1& spends);

// The selection, fee and change arithmetic of a plan, with its errors. With
// `build`, each spend is also built as soon as it is planned (so a building
// error comes before the planning errors of later notes).
Result<std::vector<PlannedSpend>> plan_layout(Candidates& c, const std::vector<Output>& outputs, std::uint64_t fee,
                                              const Output& change_template, SpendsV1* build = nullptr) {
    using namespace planner_error;
    std::uint64_t needed = fee;
    for (const Output& o : outputs)
        if (!add_u64(needed, o.amount, needed)) return Err(TRANSACTION_AMOUNT_OVERFLOW);
    if (c.error) return Err(c.error);
    if (c.available < needed) return Err(INSUFFICIENT_FUNDS_FOR_PAYMENTS);

    std::uint64_t fee_left = fee;
    std::vector<std::uint64_t> out_left;
    out_left.reserve(outputs.size());
    for (const Output& o : outputs) out_left.push_back(o.amount);
    std::uint64_t total_left = needed;

    std::vector<PlannedSpend> layout;
    std::vector<Request> requests;
    for (Candidate& k : c.kept) {
        if (total_left == 0) break;
        const NNoteV1& note = *k.note;
        const std::uint64_t fee_part = std::min(fee_left, note.assets);
        std::uint64_t rest = note.assets - fee_part;

        requests.clear();
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const std::uint64_t share = std::min(out_left[i], rest);
            if (share == 0) continue;
            requests.push_back({outputs[i].lock_root, share, &outputs[i].note_data});
            out_left[i] -= share;
            rest -= share;
        }
        // The change always goes to the signer's standard lock.
        if (rest > 0) requests.push_back({change_template.lock_root, rest, &change_template.note_data});

        // Merge by lock root, keeping the order of first appearance.
        PlannedSpend planned{&k, fee_part, {}};
        std::vector<Request>& merged = planned.merged;
        for (const Request& r : requests) {
            auto it = std::find_if(merged.begin(), merged.end(), [&](const Request& m) { return m.lock_root == r.lock_root; });
            if (it == merged.end()) {
                merged.push_back(r);
                continue;
            }
            if (!add_u64(it->amount, r.amount, it->amount)) return Err(OUTPUT_OVERFLOW);
            if (it->note_data != r.note_data && it->note_data->to_hash() != r.note_data->to_hash())
                return Err(CONFLICTING_NOTE_DATA);
        }
        if (build) PELLACOR_TRY(build_spend(planned, *build));
        layout.push_back(std::move(planned));

        fee_left -= fee_part;
        total_left = fee_left;
        for (std::uint64_t left : out_left) total_left += left;  // bounded by needed: no overflow
    }
    return layout;
}

Status build_spend(const PlannedSpend& planned, SpendsV1& spends) {
    Candidate& k = *planned.candidate;
    const NNoteV1& note = *k.note;
    if (k.parent.is_zero()) k.parent = note.to_hash();
    tx::SpendV1 spend;
    for (const Request& r : planned.merged) {
        tx::SeedV1 seed;
        seed.lock_root = r.lock_root;
        seed.note_data = *r.note_data;
        seed.gift = r.amount;
        seed.parent_hash = k.parent;
        PELLACOR_TRY(spend.seeds.put(std::move(seed)));
    }
    spend.witness.lock_merkle_proof = k.lock->proof;
    spend.witness.tim = 0;
    spend.fee = planned.fee_part;
    return spends.put(note.name, tx::Spend::v1(std::move(spend)));
}

// The unsigned spends of a layout.
Result<SpendsV1> build_spends(const std::vector<PlannedSpend>& layout) {
    SpendsV1 spends;
    for (const PlannedSpend& planned : layout) PELLACOR_TRY(build_spend(planned, spends));
    return spends;
}

Result<SpendsV1> plan_from(Candidates& c, const std::vector<Output>& outputs, std::uint64_t fee,
                           const Output& change_template) {
    SpendsV1 spends;
    PELLACOR_TRY(plan_layout(c, outputs, fee, change_template, &spends));
    return spends;
}

}  // namespace

Result<SpendsV1> plan_spends(const std::vector<NNoteV1>& notes, const std::vector<Output>& outputs,
                             std::uint64_t fee, const Hash& signer, bool private_outputs,
                             std::optional<std::uint64_t> chain_height) {
    HashMemoScope memo;
    using namespace planner_error;
    std::uint64_t needed = fee;
    for (const Output& o : outputs)
        if (!add_u64(needed, o.amount, needed)) return Err(TRANSACTION_AMOUNT_OVERFLOW);
    Candidates c = prepare_candidates(notes, signer, chain_height);
    return plan_from(c, outputs, fee, payment(signer, 0, private_outputs));
}

namespace {

std::uint64_t placeholder_entry_words() {
    static const std::uint64_t words = signature_entry_words(placeholder_signature());
    return words;
}

}  // namespace

// Putting an entry into an empty signature map turns ~ (one leaf) into
// [[pkh entry] ~ ~]: the pkh's five leaves, the entry's, two ~ for one.
std::uint64_t signature_entry_words(const tx::PkhSignatureValue& entry) {
    NounSlab slab;
    return 5 + tx::count_leaves_from_noun(entry.to_noun(slab)) + 2 - 1;
}

std::uint64_t placeholder_signature_words() { return placeholder_entry_words(); }

std::uint64_t signed_fee(const SpendsV1& spends, const Hash& signer) {
    HashMemoScope memo;
    // Spends planned here carry empty signature maps: the placeholder then
    // adds a fixed number of witness words per spend.
    bool all_empty = true;
    std::uint64_t v1_spends = 0;
    for (auto& [name, spend] : spends.tap()) {
        if (const tx::SpendV1* v1 = spend.as_v1()) {
            ++v1_spends;
            if (!v1->witness.pkh_signatures.empty()) all_empty = false;
        }
    }
    if (all_empty) {
        return tx::min_fee_for_words(tx::count_seed_words(spends),
                                     tx::count_witness_words(spends) + v1_spends * placeholder_entry_words());
    }
    SpendsV1 copy;
    for (auto& [name, spend] : spends.tap()) {
        tx::Spend s = spend;
        if (tx::SpendV1* v1 = s.as_v1()) (void)v1->witness.pkh_signatures.put(signer, placeholder_signature());
        (void)copy.put(name, std::move(s));
    }
    return tx::calculate_min_fee(copy);
}

namespace {

// Sizes plans from their layouts: the signed fee of the spends a layout
// would build, without building them. Exact when every output's note data
// can be hashed (so building cannot fail) and outputs sharing a lock root
// carry equal note data (so merging them changes nothing); otherwise the
// spends are built and measured.
class LayoutSizer {
public:
    LayoutSizer(const std::vector<Output>& outputs, const Output& change) {
        exact_ = change.note_data.try_hash().has_value();
        for (const Output& o : outputs)
            if (!o.note_data.try_hash()) exact_ = false;
    }
    bool exact() const { return exact_; }

    // Nothing when this layout cannot be sized without its spends.
    std::optional<std::uint64_t> signed_fee(const std::vector<PlannedSpend>& layout) {
        std::vector<std::pair<Hash, const NoteData*>> groups;
        std::uint64_t seed_words = 0;
        std::uint64_t witness_words = 0;
        for (const PlannedSpend& planned : layout) {
            for (const Request& r : planned.merged) {
                auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == r.lock_root; });
                if (g == groups.end()) {
                    groups.emplace_back(r.lock_root, r.note_data);
                    seed_words += note_data_words(r.note_data);
                } else if (g->second != r.note_data && !(*g->second == *r.note_data)) {
                    return std::nullopt;
                }
            }
            // [proof ~ ~ 0] with the placeholder signature in place of the first ~.
            witness_words += spend_witness_words(*planned.candidate);
        }
        return tx::min_fee_for_words(seed_words, witness_words);
    }

    // The seed words of a plan that pays every output in full, with or
    // without a change seed; nothing when outputs sharing a lock root carry
    // different note data.
    std::optional<std::uint64_t> complete_seed_words(const std::vector<Output>& outputs, const Output* change) {
        std::vector<std::pair<Hash, const NoteData*>> groups;
        std::uint64_t words = 0;
        auto add = [&](const Output& o) {
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == o.lock_root; });
            if (g == groups.end()) {
                groups.emplace_back(o.lock_root, &o.note_data);
                words += note_data_words(&o.note_data);
                return true;
            }
            return g->second == &o.note_data || *g->second == o.note_data;
        };
        for (const Output& o : outputs)
            if (o.amount > 0 && !add(o)) return std::nullopt;
        if (change && !add(*change)) return std::nullopt;
        return words;
    }

    // The witness words of one signed spend of `k`.
    std::uint64_t spend_witness_words(Candidate& k) {
        ProvenLock& lock = *k.lock;
        if (lock.proof_words == 0) {
            NounSlab slab;
            lock.proof_words = tx::count_leaves_from_noun(lock.proof.to_noun(slab));
        }
        return lock.proof_words + 3 + placeholder_entry_words();
    }

private:
    std::uint64_t note_data_words(const NoteData* data) {
        for (const auto& [d, words] : words_)
            if (d == data) return words;
        NounSlab slab;
        const std::uint64_t words = tx::count_leaves_from_noun(data->to_noun(slab));
        words_.emplace_back(data, words);
        return words;
    }

    bool exact_ = false;
    std::vector<std::pair<const NoteData*, std::uint64_t>> words_;
};

// One plan at one fee: what it requires once signed, and what it spends.
struct Attempt {
    std::uint64_t required = 0;
    std::uint64_t inputs = 0;  // assets of the spent notes
    std::vector<PlannedSpend> layout;
    std::optional<SpendsV1> spends;  // built only when needed
};

Result<Attempt> attempt_plan(Candidates& c, const std::vector<Output>& outputs, std::uint64_t fee,
                             const Output& change, const Hash& signer, LayoutSizer& sizer) {
    Attempt a;
    if (!sizer.exact()) {
        PELLACOR_ASSIGN(a.spends, plan_from(c, outputs, fee, change));
        a.required = signed_fee(*a.spends, signer);
        for (auto& [name, spend] : a.spends->tap()) {
            for (const Candidate& k : c.kept)
                if (k.note->name == name) a.inputs += k.note->assets;  // a subset of the available sum
        }
        return a;
    }
    PELLACOR_ASSIGN(a.layout, plan_layout(c, outputs, fee, change));
    for (const PlannedSpend& planned : a.layout) a.inputs += planned.candidate->note->assets;
    if (auto required = sizer.signed_fee(a.layout)) {
        a.required = *required;
    } else {
        PELLACOR_ASSIGN(a.spends, build_spends(a.layout));
        a.required = signed_fee(*a.spends, signer);
    }
    return a;
}

Result<SpendsV1> spends_of(Attempt& a) {
    if (a.spends) return std::move(*a.spends);
    return build_spends(a.layout);
}

}  // namespace

namespace {

// A plan spends the shortest prefix of the sorted candidates that covers the
// payments and its fee, so the fees that spend exactly the first k notes form
// the range (S(k-1) - payments, S(k) - payments], S being the prefix sums. In
// that range every fee below the top leaves change on the k-th note, and all
// those plans have the same size; the top uses the notes up without change.
// Walking k upwards and trying the lowest fee of each range that can cover
// what it requires finds the lowest fee any such plan can state, however far
// the note sizes are from the fee a spend costs.
//
// The sizes along the walk are added up note by note; only the fee the sums
// point at is planned and measured in full. Should the measurement disagree
// (or the sizes not be additive), that range is settled by planning.
Result<std::optional<Plan>> search_fee(Candidates& c, const std::vector<NNoteV1>& notes,
                                       const std::vector<Output>& outputs, std::uint64_t payments,
                                       const Output& change, const Hash& signer, LayoutSizer& sizer) {
    if (c.error) return std::optional<Plan>();
    std::optional<std::uint64_t> seeds_no_change, seeds_change;
    if (sizer.exact()) {
        seeds_no_change = sizer.complete_seed_words(outputs, nullptr);
        seeds_change = sizer.complete_seed_words(outputs, &change);
    }
    const bool estimate = seeds_no_change && seeds_change;

    auto found = [&](Attempt& a, std::uint64_t fee) -> Result<std::optional<Plan>> {
        PELLACOR_ASSIGN(SpendsV1 spends, spends_of(a));
        return std::optional<Plan>(Plan{std::move(spends), fee, notes, a.required});
    };
    std::uint64_t before = 0;         // S(k-1); sums of kept notes cannot overflow
    std::uint64_t witness_words = 0;  // of the first k spends, signed
    for (Candidate& k : c.kept) {
        const std::uint64_t through = before + k.note->assets;  // S(k)
        const std::uint64_t prev = before;
        before = through;
        if (estimate) witness_words += sizer.spend_witness_words(k);
        if (through < payments || through - payments < tx::MIN_NETWORK_FEE) continue;
        const std::uint64_t top = through - payments;
        const std::uint64_t low = std::max<std::uint64_t>(tx::MIN_NETWORK_FEE, prev >= payments ? prev - payments + 1 : 0);
        if (low > top) continue;  // a note of no value: the same plans as the prefix before it

        if (estimate) {
            const std::uint64_t with_change = std::max(low, tx::min_fee_for_words(*seeds_change, witness_words));
            const std::uint64_t without = tx::min_fee_for_words(*seeds_no_change, witness_words);
            std::optional<std::uint64_t> fee;
            if (with_change < top)
                fee = with_change;
            else if (without <= top)
                fee = top;
            if (!fee) continue;
            PELLACOR_ASSIGN(Attempt a, attempt_plan(c, outputs, *fee, change, signer, sizer));
            if (a.required <= *fee) return found(a, *fee);
        }

        // Fees below the top: change on the last note. A plan's required fee
        // does not move inside the range, so two trials settle it; a third
        // guards against note data whose size depends on the amounts.
        std::uint64_t fee = low;
        for (int trial = 0; trial < 3 && fee < top; ++trial) {
            PELLACOR_ASSIGN(Attempt a, attempt_plan(c, outputs, fee, change, signer, sizer));
            if (a.required <= fee) return found(a, fee);
            fee = a.required;
        }
        // The top: the first k notes used up, no change.
        PELLACOR_ASSIGN(Attempt a, attempt_plan(c, outputs, top, change, signer, sizer));
        if (a.required <= top) return found(a, top);
    }
    return std::optional<Plan>();
}

}  // namespace

Result<Plan> converge_fee(const std::vector<NNoteV1>& notes, const std::vector<Output>& outputs, const Hash& signer,
                          const PlanOptions& options) {
    HashMemoScope memo;
    using namespace planner_error;
    Candidates candidates = prepare_candidates(notes, signer, options.chain_height);
    const Output change = payment(signer, 0, options.private_outputs);
    LayoutSizer sizer(outputs, change);
    // The fee rises from the minimum to what the last plan required, which
    // settles in a few rounds when notes are large against the cost of a
    // spend. Notes close to that cost make each round add only a little, and
    // then the search below finds the fee instead.
    std::uint64_t fee = tx::MIN_NETWORK_FEE;
    std::string failure = UNABLE_TO_CONVERGE;
    for (int iteration = 0; iteration < FEE_CONVERGENCE_ITERATIONS; ++iteration) {
        auto tried = attempt_plan(candidates, outputs, fee, change, signer, sizer);
        if (!tried.ok()) {
            // Out of funds at a raised fee: a plan between the fees tried may
            // still exist.
            if (iteration == 0 || tried.error() != INSUFFICIENT_FUNDS_FOR_PAYMENTS) return Err(tried.error());
            failure = tried.error();
            break;
        }
        Attempt& a = *tried;
        if (a.required <= fee) {
            PELLACOR_ASSIGN(SpendsV1 spends, spends_of(a));
            return Plan{std::move(spends), fee, notes, a.required};
        }

        std::uint64_t payments = 0;
        for (const Output& o : outputs)
            if (!add_u64(payments, o.amount, payments)) return Err(OUTPUT_OVERFLOW);
        if (a.inputs < payments) return Err(INSUFFICIENT_FUNDS);
        const std::uint64_t surplus = a.inputs - payments;

        if (surplus >= tx::MIN_NETWORK_FEE && surplus <= a.required) {
            PELLACOR_ASSIGN(Attempt exact, attempt_plan(candidates, outputs, surplus, change, signer, sizer));
            if (exact.required <= surplus) {
                PELLACOR_ASSIGN(SpendsV1 spends, spends_of(exact));
                return Plan{std::move(spends), surplus, notes, exact.required};
            }
        }
        fee = a.required;
    }
    std::uint64_t payments = 0;
    for (const Output& o : outputs)
        if (!add_u64(payments, o.amount, payments)) return Err(OUTPUT_OVERFLOW);
    PELLACOR_ASSIGN(std::optional<Plan> found, search_fee(candidates, notes, outputs, payments, change, signer, sizer));
    if (found) return std::move(*found);
    return Err(failure);
}

Result<std::uint64_t> max_payment(const Hash& signer, const std::vector<NNoteV1>& notes, const Hash& recipient,
                                  const PlanOptions& options) {
    HashMemoScope memo;
    using namespace planner_error;
    Candidates candidates = prepare_candidates(notes, signer, options.chain_height);
    // The balance counts the spendable notes even when the plan would later
    // fail on duplicate names.
    std::uint64_t total = candidates.available;
    if (candidates.error) {
        total = 0;
        const SignerLocks locks(signer);
        for (const NNoteV1& n : notes)
            if (spendable_lock_with(locks, n, signer, options.chain_height))
                if (!add_u64(total, n.assets, total)) return Err(BALANCE_OVERFLOW);
    }
    const Output change = payment(signer, 0, options.private_outputs);
    Output pay = payment(recipient, 0, options.private_outputs);
    std::vector<Output> outputs{pay};
    LayoutSizer sizer(outputs, change);
    std::uint64_t fee = tx::MIN_NETWORK_FEE;
    for (int iteration = 0; iteration < FEE_CONVERGENCE_ITERATIONS; ++iteration) {
        if (total <= fee) return Err(BALANCE_BELOW_FEE);
        outputs[0].amount = total - fee;
        PELLACOR_ASSIGN(Attempt a, attempt_plan(candidates, outputs, fee, change, signer, sizer));
        if (a.required <= fee) return outputs[0].amount;
        fee = a.required;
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
