/*
 * Turns base64 text holding a jammed noun into a typed transaction, and inspects, signs, compares
 * or converts it. The text enters through decode_tx, which bounds its size, tries the known noun
 * shapes in a fixed order and validates the spends of v1 forms; later steps rely on that
 * validation. A raw V0 transaction passes with only its id and text, so code that needs spends
 * must test the form first. New blobs are made by rewrite, which recomputes the id from the spends
 * it is given. Failures come back as error results carrying the texts below.
 */
#include "pellacor/engine/blob.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include <algorithm>
#include <map>

#include "pellacor/common/base64.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/txid.hpp"
#include "pellacor/vault/operations.hpp"

namespace pellacor::engine {

using Json = nlohmann::json;

namespace {

constexpr const char* SIZE_LIMIT = "transaction exceeds size limit";
// Texts that end in a colon and a space are prefixes to which the inner decoder's error is
// appended; the others are returned whole.
constexpr const char* BASE64_PREFIX = "failed to decode base64 jam: ";
constexpr const char* CUE_PREFIX = "failed to cue jammed noun: ";
constexpr const char* RAW_VERSION_OR_ID = "invalid raw transaction version or ID";
constexpr const char* RAW_ID = "invalid raw transaction ID";
constexpr const char* BUNDLE_VERSION = "unsupported wallet transaction version";
constexpr const char* UNRECOGNIZED = "unrecognized noun shape; cannot decode as wallet transaction or raw transaction";
constexpr const char* NOUN_TOO_LARGE = "noun exceeds size limit";
constexpr const char* NO_SPENDS = "transaction has no spends";
constexpr const char* BAD_NAME = "invalid input note name";
constexpr const char* BAD_SPEND_VERSION = "invalid spend version";
constexpr const char* BAD_AXIS = "invalid proof axis";
constexpr const char* BAD_PATH = "invalid proof path";
constexpr const char* BAD_LOCK_PROOF = "invalid input lock proof";
constexpr const char* OUTPUT_OVERFLOW = "output amount overflow";
constexpr const char* FEE_OVERFLOW = "fee overflow";
constexpr const char* LOCK_CUE_PREFIX = "failed to cue noteData.lock noun: ";
constexpr const char* LOCK_DATA_PREFIX = "failed to decode lock-data noun: ";
constexpr const char* LOCK_MISMATCH = "output lock data does not match its lock root";
constexpr const char* SELECT_ONE = "select at least one spend to sign";
constexpr const char* SIGN_V0 = "signTxJam does not yet support V0 raw transactions";
constexpr const char* NOT_FULLY_SIGNED = "transaction is not fully signed";
constexpr const char* DIFFERS = "signed transaction differs from the approved draft";
constexpr const char* PAYLOAD_MISSING = "transaction payload is missing";
constexpr const char* WALLET_V0 = "toWalletTxJam does not yet support V0 raw transactions";

// The result is a view into the caller's buffer and must not outlive it, which is why decode_tx
// copies it into the decoded transaction. For "  ab\n", b is 2 and e is 3, giving a length of 2.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    std::size_t b = s.find_first_not_of(ws);
    // Text of whitespace alone ends here; otherwise substr would be called with npos and throw.
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Jam back-references let a small blob stand for a tree far larger than the
// blob itself; typed decoding walks trees, so a received noun is first
// measured as a tree. A blob within TX_BLOB_MAX_CHARS that shares nothing
// stays well below this bound (every leaf and cell costs at least two bits).
constexpr std::size_t TREE_MAX_NODES = TX_BLOB_MAX_CHARS / 4 * 3 * 8;

// An explicit stack replaces recursion, so a deeply nested noun cannot exhaust the call stack. A
// shared subtree is counted again each time it is reached, which measures the expanded tree, and
// the walk stops as soon as the bound is passed.
bool tree_within_bound(Noun n) {
    std::size_t count = 0;
    std::vector<Noun> stack{n};
    while (!stack.empty()) {
        Noun cur = stack.back();
        stack.pop_back();
        if (++count > TREE_MAX_NODES) return false;
        if (cur.is_cell()) {
            // The head is pushed last and so visited first; on a long right-nested list only the
            // remaining tail stays pending and the stack remains short.
            stack.push_back(cur.tail());
            stack.push_back(cur.head());
        }
    }
    return true;
}

// A failure to compute the id counts as a mismatch, so callers have one case to handle.
bool id_matches(const tx::SpendsV1& spends, const Hash& id) {
    auto computed = tx::compute_tx_id_v1(spends);
    return computed.ok() && *computed == id;
}

// The raw v1 form, with the text of the decoding step that found it.
Result<DecodedTx> accept_raw_v1(const tx::RawTransactionV1& raw, const char* error, std::string_view trimmed) {
    // Spends are validated before the id is compared, so a fault in them is reported with its own
    // text and not with the general one passed in.
    PELLACOR_TRY(validate_spends(raw.spends));
    if (raw.version != 1 || !id_matches(raw.spends, raw.id)) return Err(error);
    DecodedTx d;
    d.form = TxForm::RawV1;
    d.spends = raw.spends;
    d.raw_version = raw.version;
    d.carried_id = raw.id;
    d.trimmed = std::string(trimmed);
    return d;
}

// [version txid spends extra-a extra-b]; nothing when a part does not decode.
struct BundleParts {
    std::uint64_t version;
    tx::SpendsV1 spends;
    Noun extra_a;
    Noun extra_b;
};
// The slots follow the right-nested tuple: 2 is the head, 3 the rest, whose head is 6, then 7 and
// 14, then 15 with 30 and 31. Slot 31 is everything after extra-a, so extra-b may itself be a
// cell.
std::optional<BundleParts> read_bundle(Noun n) {
    auto version = n.slot(2);
    auto txid = n.slot(6);
    auto spends = n.slot(14);
    auto a = n.slot(30);
    auto b = n.slot(31);
    if (!version || !txid || !spends || !a || !b) return std::nullopt;
    auto v = from_noun<std::uint64_t>(*version);
    // The id has only to be an atom and is not kept; inspect_tx_jam and rewrite compute it from
    // the spends.
    if (!v.ok() || !txid->is_atom()) return std::nullopt;
    auto s = tx::SpendsV1::from_noun(*spends);
    if (!s.ok()) return std::nullopt;
    return BundleParts{*v, std::move(*s), *a, *b};
}

std::string id_text(const Hash& id) { return id.to_b58(); }

// The blob of a decoded transaction of a v1 form with `spends` in place of
// its spends, the id recomputed; also gives that id.
struct Rewritten {
    std::string blob;
    std::string tx_id;
};
// The form is the target and may differ from the form of the decoded input, which is how the
// converters use it. The input supplies only the version and the extras; the spends come from the
// second argument, since signing changes them.
Result<Rewritten> rewrite(const DecodedTx& d, const tx::SpendsV1& spends, TxForm form) {
    // The slab owns the cells built below, so it has to live until jam has serialized them in the
    // return statement.
    NounSlab slab;
    Noun spends_noun = tx::build_canonical_spends_noun(spends, slab);
    PELLACOR_ASSIGN(Hash id, tx::compute_tx_id_v1(spends));
    Noun out;
    switch (form) {
        case TxForm::WalletTransaction:
            // Wallet forms carry the id as base58 text, while the raw form below carries it as a
            // noun of the hash itself.
            out = slab.cell(slab.cord(id_text(id)), spends_noun);
            break;
        case TxForm::WalletBundle:
            out = slab.tuple({slab.atom(d.bundle_version), slab.cord(id_text(id)), spends_noun,
                              d.extra_a.to_noun(slab), d.extra_b.to_noun(slab)});
            break;
        case TxForm::RawV1:
            // Input from a wallet form has no raw version, so 1 is written; accept_raw_v1 lets
            // only version 1 through, so the result is the same for raw input.
            out = slab.tuple({slab.atom(d.form == TxForm::RawV1 ? d.raw_version : 1),
                              id.to_noun(slab), spends_noun});
            break;
        // Callers turn this form away or return its text before they get here; the case completes
        // the switch.
        case TxForm::RawV0:
            return Err(SIGN_V0);
    }
    return Rewritten{base64_encode(jam(out)), id_text(id)};
}

// An absent selection stays absent, which is distinct from an empty set: the signing functions
// refuse the latter. Names are trimmed, blanks dropped and duplicates merged, so " a", "a" and ""
// become one entry.
std::optional<std::set<std::string>> normalize_selection(const std::optional<std::vector<std::string>>& selected) {
    if (!selected) return std::nullopt;
    std::set<std::string> out;
    for (const auto& s : *selected) {
        std::string_view t = trim(s);
        if (!t.empty()) out.emplace(t);
    }
    return out;
}

Result<JamSignResult> sign_decoded(const SignerKeys& keys, std::string_view base64_jam,
                                   const std::optional<std::set<std::string>>& selection) {
    PELLACOR_ASSIGN(DecodedTx d, decode_tx(base64_jam));
    // This has to come before signing, because decode_tx leaves the spends of a V0 transaction
    // unfilled.
    if (d.form == TxForm::RawV0) return Err(SIGN_V0);
    PELLACOR_ASSIGN(SignedSpends s, sign_spends_v1(d.spends, keys.private_key, keys.public_key, keys.pkh, selection));
    // The signed spends go back into the same form the input had, so a bundle stays a bundle.
    PELLACOR_ASSIGN(Rewritten w, rewrite(d, s.spends, d.form));
    return JamSignResult{tx_format_name(d.form), std::move(w.tx_id), std::move(w.blob), s.count};
}

// A lock without a pkh part gives an empty object, so a reader can tell it from an output or spend
// with no lock entry.
nlohmann::json lock_json(const JamLockSummary& l) {
    nlohmann::json j = nlohmann::json::object();
    if (l.pkh) j["pkh"] = Json{{"m", l.pkh->m}, {"pubkeyHashes", l.pkh->pubkey_hashes}};
    return j;
}

// Only the first pkh primitive is summarized, although fully_signed below checks each of them.
JamLockSummary lock_summary(const tx::SpendCondition& condition) {
    JamLockSummary s;
    if (const tx::Pkh* p = condition.first_pkh()) {
        JamLockPkh pkh;
        pkh.m = p->m;
        for (const Hash& h : p->h.tap()) pkh.pubkey_hashes.push_back(h.to_b58());
        s.pkh = std::move(pkh);
    }
    return s;
}

// The signer list must be sorted, because membership is tested by binary search. Each pkh
// primitive has to reach its own threshold: with m = 2 over hashes A, B, C, signers A and C
// suffice, but A alone does not.
bool fully_signed(const tx::SpendCondition& condition, const std::vector<std::string>& signed_by) {
    bool any_pkh = false;
    for (const auto& p : condition.primitives) {
        // These two kinds make the answer false whatever signatures exist. Other non-pkh kinds are
        // skipped, so a true result speaks for signatures only.
        if (p.as_hax() || p.is_brn()) return false;
        const tx::Pkh* pkh = p.as_pkh();
        if (!pkh) continue;
        any_pkh = true;
        // A threshold of zero or above the number of hashes is rejected; zero would otherwise pass
        // with no signature at all.
        if (pkh->m < 1 || pkh->m > pkh->h.size()) return false;
        std::uint64_t have = 0;
        for (const Hash& h : pkh->h.tap())
            if (std::binary_search(signed_by.begin(), signed_by.end(), h.to_b58())) ++have;
        if (have < pkh->m) return false;
    }
    // A condition with no pkh primitive is reported as not fully signed.
    return any_pkh;
}

// Works on a copy and clears only the pkh signatures; the lock proof and the rest of each spend
// remain, so verify_signed_draft still compares them. Spends without a v1 body are kept unchanged.
tx::SpendsV1 strip_signatures(const tx::SpendsV1& spends) {
    tx::SpendsV1 out = spends;
    for (const auto& [name, spend] : spends.tap()) {
        if (!spend.body.as_v1()) continue;
        tx::Spend bare = spend;
        bare.body.as_v1()->witness.pkh_signatures = tx::PkhSignatures();
        (void)out.put(name, std::move(bare));
    }
    return out;
}

}  // namespace

const char* tx_format_name(TxForm form) {
    switch (form) {
        case TxForm::WalletTransaction:
        case TxForm::WalletBundle:
            return "walletTransaction";
        case TxForm::RawV1:
            return "rawTransactionV1";
        case TxForm::RawV0:
            return "rawTransactionV0";
    }
    // Reached only by a value outside the enumeration.
    return "walletTransaction";
}

// Stops at the first failure. For each v1 spend it recomputes the Merkle root from the spend
// condition and ties that root to the note's name.
Status validate_spends(const tx::SpendsV1& spends) {
    HashMemoScope memo;
    if (spends.empty()) return Err(NO_SPENDS);
    {
        // The inner block releases the temporary noun before the proofs are walked.
        NounSlab slab;
        PELLACOR_TRY(check_based(tx::build_canonical_spends_noun(spends, slab)));
    }
    for (const auto& [name, spend] : spends.tap()) {
        if (!name.is_v1()) return Err(BAD_NAME);
        const tx::SpendV1* body = spend.body.as_v1();
        // Spends of another body kind skip the proof checks, but their name has already had to be
        // a v1 name.
        if (!body) continue;
        if (spend.version != 1) return Err(BAD_SPEND_VERSION);

        const tx::LockMerkleProof& proof = body->witness.lock_merkle_proof;
        Hash h = proof.spend_condition.to_hash();
        std::uint64_t axis = proof.axis;
        if (axis == 0) return Err(BAD_AXIS);
        // A proof not marked full may only claim axis 1, the root itself, which leaves no room for
        // siblings.
        if (!proof.full && axis != 1) return Err(BAD_AXIS);
        for (const Hash& sibling : proof.proof.path) {
            if (axis < 2) return Err(BAD_PATH);
            // The lowest bit of the axis tells the side: odd means the node is a right child. For
            // axis 6 the first sibling goes right and the axis becomes 3, the second goes left and
            // it becomes 1. A third sibling would fail above as a bad path.
            h = (axis & 1) ? hash_ten_cell(sibling, h) : hash_ten_cell(h, sibling);
            axis /= 2;
        }
        // An axis still above 1 means too few siblings. The last comparison binds the proof to
        // this note; without it a valid proof for a different lock would be accepted.
        if (axis != 1 || h != proof.proof.root || tx::NName::first_v1(proof.proof.root) != name.first())
            return Err(BAD_LOCK_PROOF);
    }
    return {};
}

Result<DecodedTx> decode_tx(std::string_view text) {
    HashMemoScope memo;
    std::string_view t = trim(text);
    // The limit is applied before base64 decoding, so oversized text costs no decoding or
    // allocation; surrounding whitespace does not count towards it.
    if (t.size() > TX_BLOB_MAX_CHARS) return Err(SIZE_LIMIT);
    auto bytes = base64_decode(t);
    if (!bytes.ok()) return Err(BASE64_PREFIX + bytes.error());
    auto cued = cue(*bytes);
    if (!cued.ok()) return Err(CUE_PREFIX + cued.error());
    const Noun n = cued->root();
    if (!tree_within_bound(n)) return Err(NOUN_TOO_LARGE);

    // Once a shape decodes, the function commits to it: a failed validation is returned as the
    // error, and later shapes are not tried.
    if (auto raw = tx::RawTransactionV1::from_noun(n); raw.ok()) return accept_raw_v1(*raw, RAW_VERSION_OR_ID, t);

    if (auto raw = tx::RawTransaction::from_noun(n); raw.ok()) {
        if (const auto* v1 = raw->as_v1()) return accept_raw_v1(*v1, RAW_ID, t);
        DecodedTx d;
        d.form = TxForm::RawV0;
        d.carried_id = raw->as_v0()->id;
        d.trimmed = std::string(t);
        return d;
    }

    // A bundle is also a cell with an atom head, so this longer shape is tried before the two-part
    // form below.
    if (auto bundle = read_bundle(n)) {
        if (bundle->version != 1) return Err(BUNDLE_VERSION);
        PELLACOR_TRY(validate_spends(bundle->spends));
        DecodedTx d;
        d.form = TxForm::WalletBundle;
        d.spends = std::move(bundle->spends);
        d.bundle_version = bundle->version;
        // The extras are not interpreted here; they are kept so that rewrite can put them back
        // into a bundle.
        d.extra_a = UntypedNoun(bundle->extra_a);
        d.extra_b = UntypedNoun(bundle->extra_b);
        d.trimmed = std::string(t);
        return d;
    }

    if (n.is_cell() && n.head().is_atom()) {
        if (auto spends = tx::SpendsV1::from_noun(n.tail()); spends.ok()) {
            PELLACOR_TRY(validate_spends(*spends));
            DecodedTx d;
            d.form = TxForm::WalletTransaction;
            d.spends = std::move(*spends);
            d.trimmed = std::string(t);
            return d;
        }
    }
    return Err(UNRECOGNIZED);
}

// Spends without a v1 body are left out, so the result can be shorter than the set of spends.
std::vector<JamSpendSummary> summarize_spends(const tx::SpendsV1& spends) {
    HashMemoScope memo;
    std::vector<JamSpendSummary> out;
    for (const auto& [name, spend] : spends.tap()) {
        const tx::SpendV1* body = spend.body.as_v1();
        if (!body) continue;
        JamSpendSummary s;
        s.name = name.to_text();
        s.signed_by = valid_signers(*body);
        const tx::SpendCondition& condition = body->spend_condition();
        // The lock is set only when there is a pkh to show; the signed flag is computed either
        // way.
        if (condition.first_pkh()) s.lock = lock_summary(condition);
        s.is_fully_signed = fully_signed(condition, s.signed_by);
        s.signing_digest = body->compute_sig_hash().to_b58();
        out.push_back(std::move(s));
    }
    return out;
}

// Seeds of all spends that share a lock root become one output whose gift is their sum.
Result<std::vector<JamOutputSummary>> summarize_outputs(const tx::SpendsV1& spends) {
    HashMemoScope memo;
    struct Group {
        std::uint64_t gift = 0;
        const tx::SeedV1* lock_seed = nullptr;  // first seed with a "lock" entry
        Hash root;
    };
    // Seeds are held by the spends' own z-sets, which outlive the groups.
    std::vector<std::pair<tx::NName, tx::Spend>> entries = spends.tap();
    // Each group's lock_seed points into these lists, so they are filled before grouping starts
    // and must stay unchanged until the last group has been summarized.
    std::vector<std::vector<tx::SeedV1>> seed_lists;
    seed_lists.reserve(entries.size());
    for (const auto& [name, spend] : entries) {
        const tx::SeedsV1* seeds = spend.body.seeds_v1();
        if (seeds) seed_lists.push_back(seeds->tap());
    }
    // The map is ordered by the root's text, so the order of outputs does not depend on the order
    // of spends or seeds.
    std::map<std::string, Group> groups;
    for (const auto& list : seed_lists) {
        for (const tx::SeedV1& seed : list) {
            Group& g = groups[seed.lock_root.to_b58()];
            g.root = seed.lock_root;
            // The test comes before the addition because unsigned sums wrap silently. With a sum
            // of UINT64_MAX - 5, a gift of 5 still fits and a gift of 6 is refused.
            if (g.gift > UINT64_MAX - seed.gift) return Err(OUTPUT_OVERFLOW);
            g.gift += seed.gift;
            if (!g.lock_seed && seed.note_data.get(tx::NoteData::LOCK_KEY)) g.lock_seed = &seed;
        }
    }
    std::vector<JamOutputSummary> out;
    for (const auto& [root_text, g] : groups) {
        JamOutputSummary o;
        o.lock_root = root_text;
        o.gift = g.gift;
        if (g.lock_seed) {
            // The lookup cannot miss, because lock_seed is set only for a seed that has this
            // entry.
            const UntypedNoun* value = g.lock_seed->note_data.get(tx::NoteData::LOCK_KEY);
            auto cued = cue(value->jam_bytes());
            if (!cued.ok()) return Err(LOCK_CUE_PREFIX + cued.error());
            auto data = tx::LockData::from_noun(cued->root());
            if (!data.ok()) return Err(LOCK_DATA_PREFIX + data.error());
            // The lock entry is mere data beside the seed; hashing it and comparing with the root
            // keeps a false lock description from being shown.
            if (data->condition.to_hash() != g.root) return Err(LOCK_MISMATCH);
            o.lock = lock_summary(data->condition);
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Counts the fee of each spend, including those summarize_spends leaves out, with the same check
// before adding as for gifts.
Result<std::uint64_t> total_fee(const tx::SpendsV1& spends) {
    std::uint64_t sum = 0;
    for (const auto& [name, spend] : spends.tap()) {
        std::uint64_t fee = spend.body.fee();
        if (sum > UINT64_MAX - fee) return Err(FEE_OVERFLOW);
        sum += fee;
    }
    return sum;
}

Json JamInspectResult::to_json() const {
    nlohmann::json j = nlohmann::json::object();
    j["format"] = format;
    j["txId"] = tx_id;
    Json outs = Json::array();
    for (const auto& o : outputs) {
        Json e{{"lockRoot", o.lock_root}, {"gift", o.gift}};
        if (o.lock) e["lock"] = lock_json(*o.lock);
        outs.push_back(std::move(e));
    }
    j["outputs"] = std::move(outs);
    // The fee is absent for a raw V0 transaction and the key is then omitted, while outputs and
    // spends appear as empty arrays.
    if (fee_paid) j["feePaid"] = *fee_paid;
    Json sp = Json::array();
    for (const auto& s : spends) {
        Json e{{"name", s.name},
               {"signedBy", s.signed_by},
               {"isFullySigned", s.is_fully_signed},
               {"signingDigest", s.signing_digest}};
        if (s.lock) e["lock"] = lock_json(*s.lock);
        sp.push_back(std::move(e));
    }
    j["spends"] = std::move(sp);
    return j;
}

Json JamSignResult::to_json() const {
    return Json{{"format", format}, {"txId", tx_id}, {"base64Tx", base64_tx}, {"spendsSigned", spends_signed}};
}

Result<JamInspectResult> inspect_tx_jam(std::string_view base64_jam) {
    HashMemoScope memo;
    PELLACOR_ASSIGN(DecodedTx d, decode_tx(base64_jam));
    JamInspectResult r;
    r.format = tx_format_name(d.form);
    // Only the format and the carried id are available for V0; the remaining fields keep their
    // defaults.
    if (d.form == TxForm::RawV0) {
        r.tx_id = d.carried_id.to_b58();
        return r;
    }
    PELLACOR_ASSIGN(Hash id, tx::compute_tx_id_v1(d.spends));
    r.tx_id = id.to_b58();
    PELLACOR_ASSIGN(r.outputs, summarize_outputs(d.spends));
    r.spends = summarize_spends(d.spends);
    PELLACOR_ASSIGN(std::uint64_t fee, total_fee(d.spends));
    r.fee_paid = fee;
    return r;
}

Result<JamSignResult> sign_tx_jam(const vault::VaultRecord& record, vault::VaultKey vault_key,
                                  std::string_view nickname, std::string_view base64_jam,
                                  const std::optional<std::vector<std::string>>& selected_spends,
                                  vault::VmkSlots& slots) {
    HashMemoScope memo;
    auto selection = normalize_selection(selected_spends);
    // A list holding only blank names is refused before the vault is searched for the wallet.
    if (selection && selection->empty()) return Err(SELECT_ONE);
    PELLACOR_ASSIGN(vault::Wallet wallet, vault::find_wallet(record, vault_key, nickname, slots));
    PELLACOR_ASSIGN(SignerKeys keys, signer_keys_from_wallet(wallet));
    return sign_decoded(keys, base64_jam, selection);
}

Result<JamSignResult> sign_tx_jam_with_key(const SecretBytes& private_key, std::string_view base64_jam,
                                           const std::optional<std::vector<std::string>>& selected_spends) {
    HashMemoScope memo;
    auto selection = normalize_selection(selected_spends);
    if (selection && selection->empty()) return Err(SELECT_ONE);
    // The key is cloned because the caller keeps ownership of the original.
    PELLACOR_ASSIGN(SignerKeys keys, signer_keys_from_secret(private_key.clone()));
    return sign_decoded(keys, base64_jam, selection);
}

// Both texts go through full decoding, then each summarized spend of the signed one must be fully
// signed, and finally the two are compared with signatures removed.
Status verify_signed_draft(std::string_view draft_text, std::string_view signed_text) {
    HashMemoScope memo;
    PELLACOR_ASSIGN(DecodedTx draft, decode_tx(draft_text));
    PELLACOR_ASSIGN(DecodedTx signed_tx, decode_tx(signed_text));
    if (!draft.is_v1() || !signed_tx.is_v1()) return Err(EXPECTED_V1_TRANSACTION);
    for (const auto& s : summarize_spends(signed_tx.spends))
        if (!s.is_fully_signed) return Err(NOT_FULLY_SIGNED);
    // Signatures are stripped from both sides, so a draft that already carried some still matches;
    // equal ids then mean equal remaining content.
    auto draft_id = tx::compute_tx_id_v1(strip_signatures(draft.spends));
    auto signed_id = tx::compute_tx_id_v1(strip_signatures(signed_tx.spends));
    if (!draft_id.ok() || !signed_id.ok() || *draft_id != *signed_id) return Err(DIFFERS);
    return {};
}

Result<std::string> to_raw_tx_jam(std::string_view base64_jam) {
    HashMemoScope memo;
    if (trim(base64_jam).empty()) return Err(PAYLOAD_MISSING);
    PELLACOR_ASSIGN(DecodedTx d, decode_tx(base64_jam));
    // Raw input is returned as its trimmed text without encoding it again, so its bytes and id
    // stay as received.
    if (d.form == TxForm::RawV1 || d.form == TxForm::RawV0) return d.trimmed;
    PELLACOR_ASSIGN(Rewritten w, rewrite(d, d.spends, TxForm::RawV1));
    return w.blob;
}

Result<std::string> to_wallet_tx_jam(std::string_view base64_jam) {
    HashMemoScope memo;
    if (trim(base64_jam).empty()) return Err(PAYLOAD_MISSING);
    PELLACOR_ASSIGN(DecodedTx d, decode_tx(base64_jam));
    if (d.form == TxForm::RawV0) return Err(WALLET_V0);
    // A bundle keeps its shape, since the two-part form has no place for its version and extras;
    // raw v1 and two-part input both come out as the two-part form.
    TxForm out = d.form == TxForm::WalletBundle ? TxForm::WalletBundle : TxForm::WalletTransaction;
    PELLACOR_ASSIGN(Rewritten w, rewrite(d, d.spends, out));
    return w.blob;
}

}  // namespace pellacor::engine
