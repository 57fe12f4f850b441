/*
 * Keeps a chain of notes, transactions and blocks in memory and answers JSON queries about them. A
 * submission is validated against the current notes, its inputs are reserved in the mempool, and a
 * later call to mine turns it into spent inputs and new output notes. The notes, transactions,
 * blocks and submission records are the primary state; the lookup maps beside them are derived and
 * can be rebuilt after a load. One shared mutex guards it all: public calls take it, while the
 * helpers that build notes, index or render JSON expect the caller to hold it. The chain needs a
 * first block, from init_genesis or load_json, before the tip or metrics are read. The functions
 * at the end replace a file in one step and can be shut off for good when the process stops.
 */
#include "ledger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/common/base64.hpp"
#include "pellacor/noun/jam.hpp"

namespace pellacor::devnet {

using nlohmann::json;

namespace {

// The cord "genesis".
constexpr std::uint64_t GENESIS_TAG = 0x73697365'6e6567ULL;
// The first letter sits in the lowest byte: 0x62 is "b" and 0x6b, the highest, is "k".
constexpr std::uint64_t BLOCK_TAG = 0x6b636f6c62ULL;  // "block"

std::string b64(const Bytes& b) { return base64_encode(b); }

// Reports a bad digest as a json exception, the same family that a missing key or a wrong JSON
// type raises, so the single catch in load_json covers these cases together.
Hash hash_from_json(const json& j) {
    auto r = Hash::from_b58(j.get<std::string>());
    if (!r.ok()) throw json::other_error::create(501, "invalid digest " + j.get<std::string>(), nullptr);
    return *r;
}

// Fails the same way as hash_from_json, through an exception that load_json turns into an error
// status.
Bytes bytes_from_json(const json& j) {
    auto r = base64_decode(j.get<std::string>());
    if (!r.ok()) throw json::other_error::create(501, "invalid base64 in state", nullptr);
    return std::move(r).value();
}

// Values are raw bytes, which JSON strings cannot hold, so they are stored as base64;
// note_data_from_json reverses this.
json note_data_to_json(const NoteDataMap& m) {
    json o = json::object();
    for (const auto& [k, v] : m) o[k] = b64(v);
    return o;
}

NoteDataMap note_data_from_json(const json& j) {
    NoteDataMap m;
    for (const auto& [k, v] : j.items()) m[k] = bytes_from_json(v);
    return m;
}

json name_json(const NoteName& n) { return json{{"firstName", n.first.to_b58()}, {"lastName", n.last.to_b58()}}; }

}  // namespace

// ---- building --------------------------------------------------------------

void Ledger::remember_root(const Hash& pkh) {
    // emplace keeps an entry that is already there, so calling this again for the same key hash
    // changes nothing. Both lock forms are entered because a root alone does not tell which key it
    // belongs to.
    root_owner_.emplace(standard_lock_root(pkh), pkh);
    root_owner_.emplace(coinbase_lock_root(pkh), pkh);
}

// Enters a note under its name and in the lookup maps. The maps are filled from the argument
// before it is moved into notes_, so the key and the lock holders must be read first. The caller
// holds mu_ exclusively.
void Ledger::add_note(Note note) {
    std::string key = note.name.key();
    by_first_[note.name.first].push_back(key);
    for (const auto& p : note.lock_pkhs) by_pkh_[p].push_back(key);
    Note& stored = notes_[key];
    stored = std::move(note);
    // The index points into notes_, so entries there must stay in place: spending marks a note and
    // does not erase it, and load_json rebuilds the index after it replaces the map.
    note_index_[stored.name] = &stored;
    learn_lock(stored);
}

// Decodes the lock of a note once per lock root. The condition is kept only if its hash equals the
// root the note carries; otherwise an empty entry is stored.
void Ledger::learn_lock(const Note& note) {
    // Without lock data nothing is recorded, so a later note with the same root can still supply
    // it. A root that has an entry, even an empty one, is not decoded again.
    if (note.lock_data.empty() || known_locks_.count(note.lock_root)) return;
    std::optional<KnownLock> known;
    if (auto slab = cue(note.lock_data); slab.ok())
        if (auto data = tx::LockData::from_noun(slab->root()); data.ok() && data->condition.to_hash() == note.lock_root)
            known = make_known_lock(std::move(data->condition), note.lock_root);
    known_locks_.emplace(note.lock_root, std::move(known));
}

// Gives null both for a root never seen and for one whose lock data did not decode or did not
// match.
const KnownLock* Ledger::known_lock(const Hash& lock_root) const {
    auto it = known_locks_.find(lock_root);
    return it == known_locks_.end() || !it->second ? nullptr : &*it->second;
}

// Builds block 0 with one transaction per funding request. The ids are digests of the request's
// position, key and amount, and the block id also covers the time, so the same requests at the
// same time give the same chain.
Status Ledger::init_genesis(const std::vector<FundRequest>& funds, std::int64_t now) {
    std::unique_lock lock(mu_);
    Block genesis;
    genesis.height = 0;
    genesis.timestamp_ms = now;
    // The block id covers the tag, height 0 and the time, followed by the id of each transaction
    // as the loop appends it.
    std::vector<std::uint64_t> block_values{BLOCK_TAG, 0, static_cast<std::uint64_t>(now)};
    for (std::size_t i = 0; i < funds.size(); ++i) {
        PELLACOR_ASSIGN(Hash pkh, parse_address(funds[i].address));
        // Must be known for the address even if it never signs, so that later outputs to its
        // standard or coinbase lock can be traced back to it.
        remember_root(pkh);
        std::uint64_t total = funds[i].nicks;

        // One note to create from a request: its amount, how its lock is shown, whether its note
        // data carries a "lock" entry, and whether it uses the coinbase lock.
        struct Part {
            std::uint64_t assets;
            LockView view;
            bool lock_entry;
            bool coinbase;
        };
        std::vector<Part> parts;
        // Below 10, total / 10 is zero and a split would create empty notes, so a single note
        // takes the whole amount.
        if (total < 10) {
            parts.push_back({total, LockView::Jam, true, false});
        } else {
            // Dividing before multiplying cannot overflow, and the last part takes what rounding
            // leaves. A total of 105 gives 40, 30 and 20, then 105 - 90 = 15 for the coinbase
            // note, so the parts add up to the request.
            std::uint64_t a = total / 10 * 4, b = total / 10 * 3, c = total / 10 * 2;
            parts.push_back({a, LockView::Jam, true, false});
            parts.push_back({b, LockView::Object, true, false});
            parts.push_back({c, LockView::Reconstructed, false, false});
            parts.push_back({total - a - b - c, LockView::Reconstructed, false, true});
        }

        // The position i is part of the id, so two requests with the same address and amount still
        // become different transactions.
        std::vector<std::uint64_t> id_values{GENESIS_TAG, i};
        id_values.insert(id_values.end(), pkh.d.begin(), pkh.d.end());
        id_values.push_back(total);
        Hash tx_id = digest_of(id_values);

        TxRecord tx;
        tx.id = tx_id.to_b58();
        tx.genesis = true;
        tx.height = 0;
        tx.received_ms = tx.confirmed_ms = now;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            const Part& part = parts[j];
            Note n;
            n.lock_root = part.coinbase ? coinbase_lock_root(pkh) : standard_lock_root(pkh);
            // The lock data is kept on the note even where the note data has no "lock" entry;
            // note_data_json then shows it as reconstructed.
            n.lock_data = part.coinbase ? coinbase_lock_data(pkh) : standard_lock_data(pkh);
            n.lock_pkhs = {pkh};
            if (part.lock_entry) n.note_data["lock"] = n.lock_data;
            n.lock_view = part.view;
            n.is_coinbase = part.coinbase;
            n.assets = part.assets;
            n.origin_page = 0;
            // Notes with the same lock share a first name, so the part number j is what keeps
            // their last names, and so their full names, apart.
            std::vector<std::uint64_t> last_values{GENESIS_TAG, i, j};
            last_values.insert(last_values.end(), tx_id.d.begin(), tx_id.d.end());
            n.name = NoteName{first_name_for(n.lock_root), digest_of(last_values)};
            n.created_by = tx.id;
            // Taken after the fields above are set and before the note is moved away.
            n.hash = note_hash(n);
            SpendRecord pseudo;  // genesis outputs hang off one spend without an input
            SeedRecord s;
            s.lock_root = n.lock_root;
            s.note_data = n.note_data;
            s.gift = n.assets;
            s.output = n.name;
            if (part.coinbase) s.output_source = std::make_pair(tx_id, true);
            // The first part creates the one spend; the later parts add their seeds to it.
            if (tx.spends.empty()) tx.spends.push_back(pseudo);
            tx.spends.front().seeds.push_back(std::move(s));
            add_note(std::move(n));
        }
        block_values.insert(block_values.end(), tx_id.d.begin(), tx_id.d.end());
        genesis.txs.push_back(tx.id);
        // The outputs must already be in notes_, since the index finds the owners through them.
        // The record is moved into txs_ only afterwards.
        index_transaction(tx);
        txs_[tx.id] = std::move(tx);
    }
    genesis.id = digest_of(block_values);
    blocks_.push_back(std::move(genesis));
    height_ = 0;
    return {};
}

// A transaction is indexed under the note's first name as well as each key hash of its lock, so it
// can be found even if the lock holders are unknown.
std::vector<Hash> Ledger::owner_keys(const Note& note) const {
    std::vector<Hash> keys{note.name.first};
    keys.insert(keys.end(), note.lock_pkhs.begin(), note.lock_pkhs.end());
    return keys;
}

// Prefers the first key hash listed in the lock, then the owner remembered for the lock root. An
// empty string means the owner is unknown, and callers test for it.
std::string Ledger::owner_address(const Note& note) const {
    if (!note.lock_pkhs.empty()) return note.lock_pkhs.front().to_b58();
    if (auto it = root_owner_.find(note.lock_root); it != root_owner_.end()) return it->second.to_b58();
    return "";
}

// Files a transaction under the owners of its inputs and outputs. Notes that are not found are
// passed over, so this must run after the outputs have been added.
void Ledger::index_transaction(const TxRecord& tx) {
    // A set, so that a transaction with several notes of one owner is listed once under that
    // owner.
    std::set<Hash> keys;
    for (const auto& sp : tx.spends) {
        // The spend of a genesis transaction only groups outputs and names no real input.
        if (!tx.genesis)
            if (auto it = notes_.find(sp.input.key()); it != notes_.end())
                for (const auto& k : owner_keys(it->second)) keys.insert(k);
        for (const auto& s : sp.seeds)
            if (auto it = notes_.find(s.output.key()); it != notes_.end())
                for (const auto& k : owner_keys(it->second)) keys.insert(k);
    }
    for (const auto& k : keys) tx_by_key_[k].push_back(tx.id);
}

// Spent notes are returned too, so a caller has to look at spent_by. No lock is taken here;
// submit_decoded calls this and spent_in_mempool with mu_ held.
const Note* Ledger::find_note(const NoteName& name) const {
    auto it = note_index_.find(name);
    return it == note_index_.end() ? nullptr : it->second;
}

bool Ledger::spent_in_mempool(const NoteName& name) const { return mempool_spent_.count(name) > 0; }

// ---- submissions and blocks --------------------------------------------------

SubmitResult Ledger::submit(const tx::RawTransactionV1& raw_tx, Faults& faults, std::int64_t now) {
    // Maps and sets decoded from the wire are built canonically, so the
    // noun as held is the canonical raw transaction.
    auto raw_jam = [&raw_tx] {
        // Runs only when submit_decoded asks for the bytes: to compare them with a known
        // transaction, or to store a transaction that passed.
        NounSlab slab;
        return jam(slab.tuple({slab.atom(raw_tx.version), raw_tx.id.to_noun(slab), raw_tx.spends.to_noun(slab)}));
    };
    return submit_decoded(raw_tx.id, &raw_tx, "", raw_jam, faults, now);
}

SubmitResult Ledger::submit(Noun raw_tx, Bytes raw_jam, Faults& faults, std::int64_t now) {
    // The id the transaction claims; checked against its spends by validation.
    std::optional<Hash> claimed;
    // The noun has the shape [version id spends], so the id is the head of the tail. It is read
    // apart from the full decoding so that a transaction that fails to decode can still have its
    // rejection recorded under its id.
    if (raw_tx.is_cell() && raw_tx.tail().is_cell())
        if (auto h = Hash::from_noun(raw_tx.tail().head()); h.ok()) claimed = *h;
    auto decoded = tx::RawTransactionV1::from_noun(raw_tx);
    return submit_decoded(claimed, decoded.ok() ? &*decoded : nullptr, decoded.ok() ? "" : decoded.error(),
                          [&raw_jam] { return raw_jam; }, faults, now);
}

// Common path of both submit overloads. It looks up the claimed id, validates, then enters the
// transaction, taking mu_ separately for each step. Validation holds only the shared lock, so
// queries go on meanwhile, and the inputs are checked again under the exclusive lock before
// anything is reserved.
SubmitResult Ledger::submit_decoded(std::optional<Hash> claimed, const tx::RawTransactionV1* decoded,
                                    const std::string& decode_error, const std::function<Bytes()>& raw_jam,
                                    Faults& faults, std::int64_t now) {
    SubmitResult out;
    // A submission that claims the id of a transaction already entered or
    // acknowledged: only the same bytes again are that transaction, and
    // anything else is checked like any submission and leaves its record alone.
    bool known_id = false;
    if (claimed) {
        out.tx_id = claimed->to_b58();
        // Released at the end of this block, before reject or the validation can lock again.
        std::unique_lock lock(mu_);
        auto it = txs_.find(out.tx_id);
        if (it != txs_.end()) {
            if (it->second.raw_jam == raw_jam()) return out;  // already pending or confirmed: acknowledge again
            known_id = true;
        } else {
            // Creates the entry if there is none. An earlier rejection is overwritten, so an id
            // that was refused or expired may be tried again.
            auto& sub = submissions_[out.tx_id];
            if (sub.status == "acknowledged")
                known_id = true;
            else
                sub = Submission{"submitting", "", now};
        }
    }
    // Fills in the answer and records the refusal, unless there is no id or the id already belongs
    // to an earlier submission. It locks mu_ itself, and the mutex is not recursive, so a caller
    // that holds the lock must release it first.
    auto reject = [&](GrpcStatus status, std::string message) {
        out.status = status;
        out.message = std::move(message);
        if (!out.tx_id.empty() && !known_id) {
            std::unique_lock lock(mu_);
            submissions_[out.tx_id] = Submission{"rejected", out.message, now};
        }
        return out;
    };
    // Tested before the decoding result, so this fault also decides the answer for a transaction
    // that did not decode.
    if (faults.take(Fault::Reject)) return reject(GrpcStatus::FailedPrecondition, "transaction refused by the network");
    if (!decoded) return reject(GrpcStatus::InvalidArgument, not_raw_v1_error(decode_error));

    // A placeholder, so that the result outlives the block that holds the shared lock.
    Result<TxRecord> checked = Err("");
    {
        HashMemoScope memo;
        std::shared_lock lock(mu_);
        checked = validate_transaction(*decoded, *this);
    }
    if (!checked.ok()) return reject(GrpcStatus::InvalidArgument, checked.error());
    TxRecord tx = std::move(checked).value();
    tx.received_ms = now;
    // From here on the id comes from the validated record, which also covers a submission without
    // a readable claimed id.
    out.tx_id = tx.id;

    std::unique_lock lock(mu_);
    // Another submission may have spent the same notes since validation.
    for (const auto& sp : tx.spends) {
        const Note* n = find_note(sp.input);
        // The lock is released in the same expression because reject takes it again to write the
        // submission record.
        if (!n || !n->spent_by.empty())
            return lock.unlock(), reject(GrpcStatus::FailedPrecondition, "note " + sp.input.key() + " is already spent");
        if (spent_in_mempool(sp.input))
            return lock.unlock(), reject(GrpcStatus::FailedPrecondition,
                                         "note " + sp.input.key() + " is already spent by a pending transaction");
    }
    if (txs_.count(tx.id)) return out;
    tx.raw_jam = raw_jam();
    // An output may carry only a lock root. Remembering the signers lets confirm and tx_detail
    // recognise change that returns to one of them.
    for (const auto& sp : tx.spends)
        for (const auto& p : sp.signers) remember_root(p);
    // The sender gets the answer of an accepted transaction, but nothing enters txs_ or the
    // mempool and the inputs stay free. Because the status is "acknowledged", sending it again
    // goes through the full checks and can then be accepted.
    if (faults.take(Fault::DropMempool)) {
        submissions_[tx.id] = Submission{"acknowledged", "", now};
        return out;
    }
    // Reserves the inputs, so another transaction that spends one of them is refused until this
    // one is confirmed or expires.
    for (const auto& sp : tx.spends) mempool_spent_[sp.input] = tx.id;
    mempool_.push_back(tx.id);
    submissions_[tx.id] = Submission{"accepted", "", now};
    // Last, because the lines above still read the record that is moved here.
    txs_[tx.id] = std::move(tx);
    return out;
}

// Dry run: the same validation as a submission, under the shared lock, with no record kept and no
// input reserved.
Result<TxRecord> Ledger::check(const tx::RawTransactionV1& raw_tx) const {
    HashMemoScope memo;
    std::shared_lock lock(mu_);
    return validate_transaction(raw_tx, *this);
}

Result<TxRecord> Ledger::check(Noun raw_tx) const {
    HashMemoScope memo;
    std::shared_lock lock(mu_);
    return validate_transaction(raw_tx, *this);
}

// Applies one mempool transaction to the notes: inputs are marked spent and their reservations
// dropped, then each seed becomes a note. Called by mine, which holds mu_ exclusively.
void Ledger::confirm(TxRecord& tx, std::uint64_t height, std::int64_t now) {
    tx.height = height;
    tx.confirmed_ms = now;
    for (auto& sp : tx.spends) {
        auto it = notes_.find(sp.input.key());
        if (it != notes_.end()) {
            // The note stays in notes_ with the id of its spender, since the history views still
            // show spent inputs.
            it->second.spent_by = tx.id;
            it->second.spent_height = height;
        }
        mempool_spent_.erase(sp.input);
        for (const auto& s : sp.seeds) {
            Note n;
            n.name = s.output;
            n.origin_page = height;
            n.note_data = s.note_data;
            n.assets = s.gift;
            n.is_coinbase = s.output_source && s.output_source->second;
            n.lock_root = s.lock_root;
            n.created_by = tx.id;
            // With a "lock" entry the holders are read from the data itself. If it cannot be read,
            // the bytes are kept and the list of holders stays empty.
            if (auto lk = s.note_data.find("lock"); lk != s.note_data.end()) {
                n.lock_data = lk->second;
                if (auto info = read_lock_data(lk->second); info.ok()) {
                    n.lock_pkhs = info->pkhs;
                    for (const auto& p : info->pkhs) remember_root(p);
                }
                // Picks the display form from the parity of a digit of the note's own name, so it
                // is fixed for a given note: an odd digit such as 7 gives Object, an even one such
                // as 8 gives Jam.
                n.lock_view = (n.name.last.d[0] & 1) ? LockView::Object : LockView::Jam;
            } else {
                n.lock_view = LockView::Reconstructed;
                // Without a "lock" entry there is only the root. If it belongs to a remembered
                // key, the lock data is rebuilt; if not, the note keeps no holders and is found by
                // its first name alone.
                if (auto ow = root_owner_.find(s.lock_root); ow != root_owner_.end()) {
                    n.lock_pkhs = {ow->second};
                    // remember_root enters just two roots per key, so a root that is not the
                    // standard one must be the coinbase one.
                    n.lock_data = s.lock_root == standard_lock_root(ow->second) ? standard_lock_data(ow->second)
                                                                                : coinbase_lock_data(ow->second);
                }
            }
            n.hash = note_hash(n);
            add_note(std::move(n));
        }
    }
    submissions_[tx.id] = Submission{"confirmed", "", now};
    ++tx_count_;
    // After the loop, because the index looks up the new notes.
    index_transaction(tx);
}

// Appends count blocks with the same timestamp and returns the new height. The first block takes
// the whole mempool and the others are empty; a count of 0 changes nothing.
std::uint64_t Ledger::mine(std::size_t count, std::int64_t now) {
    std::unique_lock lock(mu_);
    for (std::size_t b = 0; b < count; ++b) {
        Block blk;
        blk.height = height_ + 1;
        blk.parent = blocks_.empty() ? Hash{} : blocks_.back().id;
        blk.timestamp_ms = now;
        std::vector<std::uint64_t> values{BLOCK_TAG, blk.height, static_cast<std::uint64_t>(now)};
        values.insert(values.end(), blk.parent.d.begin(), blk.parent.d.end());
        std::vector<std::string> pending;
        // Emptying the mempool up front means each pending transaction is handled once, either
        // confirmed or dropped as expired.
        pending.swap(mempool_);
        for (const auto& id : pending) {
            TxRecord& tx = txs_.at(id);
            // The limit is inclusive: with valid_until 12 a transaction can still enter block 12,
            // and is dropped when block 13 is built.
            if (tx.valid_until && *tx.valid_until < blk.height) {
                for (const auto& sp : tx.spends) mempool_spent_.erase(sp.input);
                submissions_[id] = Submission{"rejected", "timelock expired before confirmation", now};
                // Comes last because tx refers to the entry being erased. With the record gone,
                // the same transaction can be submitted anew.
                txs_.erase(id);
                continue;
            }
            confirm(tx, blk.height, now);
            blk.txs.push_back(id);
            auto h = Hash::from_b58(id);
            // The block id covers the tag, height, time, parent id and the ids of confirmed
            // transactions; expired ones leave no trace in it.
            if (h.ok()) values.insert(values.end(), h->d.begin(), h->d.end());
        }
        blk.id = digest_of(values);
        blocks_.push_back(std::move(blk));
        height_ += 1;
    }
    return height_;
}

// ---- JSON views --------------------------------------------------------------

std::uint64_t Ledger::current_height() const {
    std::shared_lock lock(mu_);
    return height_;
}

// Entries are shown as base64, except a "lock" entry with the Object view, which is shown decoded.
// If decoding fails it falls back to base64.
json Ledger::note_data_json(const Note& n) const {
    json o = json::object();
    for (const auto& [k, v] : n.note_data) {
        if (k == "lock" && n.lock_view == LockView::Object) {
            if (auto info = read_lock_data(v); info.ok()) {
                o[k] = info->object;
                continue;
            }
        }
        o[k] = b64(v);
    }
    // The note data has no lock, but the ledger knows it. The decoded lock is added and marked
    // "reconstructed", so a reader can tell it apart from data the note really carries.
    if (!n.note_data.count("lock") && !n.lock_data.empty()) {
        if (auto info = read_lock_data(n.lock_data); info.ok()) {
            json obj = info->object;
            obj["source"] = "reconstructed";
            o["lock"] = obj;
        }
    }
    return o;
}

json Ledger::note_record(const Note& n) const {
    json j = {{"version", 1},
              {"originPage", n.origin_page},
              {"firstName", n.name.first.to_b58()},
              {"lastName", n.name.last.to_b58()},
              {"noteData", note_data_json(n)},
              {"assets", n.assets},
              {"isCoinbase", n.is_coinbase}};
    // Holds the id of the spending transaction and is left out while the note is unspent, so its
    // presence is the sign of a spent note.
    if (!n.spent_by.empty()) j["spentOn"] = n.spent_by;
    return j;
}

// Extends note_record with the full name and with the lock's holders and root, for the transaction
// views.
json Ledger::history_note(const Note& n) const {
    json j = note_record(n);
    j["name"] = name_json(n.name);
    json pubkeys = json::array();
    for (const auto& p : n.lock_pkhs) pubkeys.push_back(p.to_b58());
    json lock = {{"pubkeys", pubkeys}, {"root", n.lock_root.to_b58()}};
    j["lock"] = lock;
    return j;
}

json Ledger::seed_json(const SeedRecord& s) const {
    json j = {{"lockRoot", s.lock_root.to_b58()},
              {"gift", s.gift},
              {"parentHash", s.parent_hash.to_b58()},
              {"noteData", note_data_to_json(s.note_data)},
              {"outputSource", nullptr},
              {"name", name_json(s.output)}};
    // outputSource stays null unless the seed names a source.
    if (s.output_source)
        j["outputSource"] = {{"hash", s.output_source->first.to_b58()}, {"isCoinbase", s.output_source->second}};
    return j;
}

// Lists the unspent notes of an address. A note whose spender is still in the mempool is included,
// since spent_by is set only on confirmation.
HttpResult<json> Ledger::notes_by_address(const std::string& address) const {
    auto pkh = parse_address(address);
    if (!pkh.ok()) return bad_request("invalid address: " + pkh.error());
    Hash firsts[2] = {first_name_for(standard_lock_root(*pkh)), first_name_for(coinbase_lock_root(*pkh))};
    std::shared_lock lock(mu_);
    // A note can turn up both by first name and by key hash, so the keys are merged in a set. The
    // key hash lookup also finds notes under other locks that list this key.
    std::set<std::string> keys;
    for (const auto& f : firsts)
        if (auto it = by_first_.find(f); it != by_first_.end()) keys.insert(it->second.begin(), it->second.end());
    if (auto it = by_pkh_.find(*pkh); it != by_pkh_.end()) keys.insert(it->second.begin(), it->second.end());
    json out = json::array();
    std::vector<const Note*> notes;
    for (const auto& k : keys) {
        const Note& n = notes_.at(k);
        if (n.spent_by.empty()) notes.push_back(&n);
    }
    // Oldest block first. The name key breaks ties, which makes the order the same on each call.
    std::sort(notes.begin(), notes.end(), [](const Note* a, const Note* b) {
        return a->origin_page != b->origin_page ? a->origin_page < b->origin_page : a->name.key() < b->name.key();
    });
    for (const Note* n : notes) out.push_back(note_record(*n));
    return out;
}

// Adds up the notes that notes_by_address returns, and passes on its error for a bad address. That
// call takes the lock, so none is taken here.
HttpResult<json> Ledger::notes_summary(const std::string& address) const {
    PELLACOR_ASSIGN(json notes, notes_by_address(address));
    std::uint64_t total = 0;
    for (const auto& n : notes) total += n["assets"].get<std::uint64_t>();
    return json{{"address", address}, {"nicks", total}, {"notes", std::move(notes)}};
}

json Ledger::tip(bool include_transactions) const {
    std::shared_lock lock(mu_);
    const Block& b = blocks_.back();
    // Times are kept in milliseconds and shown here in whole seconds, so 2999 becomes 2.
    json j = {{"height", height_}, {"blockId", b.id.to_b58()}, {"timestamp", b.timestamp_ms / 1000}};
    if (include_transactions) j["transactions"] = b.txs;
    return j;
}

// Describes a confirmed transaction from the point of view of one address. If the address owns an
// input it is "sent", or "self" when no output goes to others; otherwise it is "received".
json Ledger::history_entry(const TxRecord& tx, const Hash& pkh, const std::set<Hash>& owned_firsts) const {
    // Either test is enough: the first name covers the two locks derived from the key alone, the
    // holder list covers other locks that include it.
    auto owned = [&](const Note& n) {
        return owned_firsts.count(n.name.first) > 0 ||
               std::find(n.lock_pkhs.begin(), n.lock_pkhs.end(), pkh) != n.lock_pkhs.end();
    };
    bool spent_own = false;
    std::uint64_t own_amount = 0, other_amount = 0;
    std::vector<std::string> in_parties, out_parties;
    json inputs = json::array(), outputs = json::array();
    for (const auto& sp : tx.spends) {
        if (tx.genesis) continue;
        const Note& in = notes_.at(sp.input.key());
        inputs.push_back({{"note", history_note(in)}});
        if (owned(in)) {
            spent_own = true;
        } else if (auto a = owner_address(in); !a.empty()) {
            in_parties.push_back(a);
        }
    }
    for (const auto& sp : tx.spends)
        for (const auto& s : sp.seeds) {
            auto it = notes_.find(s.output.key());
            // An output without a note is left out of both the list and the sums.
            if (it == notes_.end()) continue;
            const Note& out = it->second;
            outputs.push_back({{"note", history_note(out)}, {"seeds", json::array({seed_json(s)})}});
            if (owned(out)) {
                own_amount += out.assets;
            } else {
                other_amount += out.assets;
                if (auto a = owner_address(out); !a.empty()) out_parties.push_back(a);
            }
        }
    std::string type = spent_own ? (other_amount > 0 ? "sent" : "self") : "received";
    // Change and fee do not count as sent. Spending 100 of one's own with outputs of 60 to another
    // and 30 back, at a fee of 10, shows 60; had all 90 come back, the type would be "self" and
    // the amount 90.
    std::uint64_t amount = type == "sent" ? other_amount : own_amount;
    std::vector<std::string> parties = type == "sent" ? out_parties : type == "received" ? in_parties
                                                                                          : std::vector<std::string>{};
    // Drops repeats but keeps the order of first appearance, which a set would lose.
    std::vector<std::string> counterparties;
    for (const auto& p : parties)
        if (std::find(counterparties.begin(), counterparties.end(), p) == counterparties.end())
            counterparties.push_back(p);
    return json{{"txId", tx.id},
                {"type", type},
                {"amount", amount},
                {"fee", tx.fee},
                {"timestamp", tx.confirmed_ms / 1000},
                {"blockHeight", tx.height.value_or(0)},
                {"status", "confirmed"},
                {"counterparties", counterparties},
                {"inputs", inputs},
                {"outputs", outputs}};
}

HttpResult<json> Ledger::transactions_by_address(const std::string& address, std::size_t offset,
                                              std::size_t limit) const {
    auto pkh = parse_address(address);
    if (!pkh.ok()) return bad_request("invalid address: " + pkh.error());
    std::set<Hash> owned_firsts = {first_name_for(standard_lock_root(*pkh)), first_name_for(coinbase_lock_root(*pkh))};
    std::shared_lock lock(mu_);
    // One transaction may be filed under several of the three keys, so the ids are merged before
    // paging.
    std::set<std::string> ids;
    for (const auto& k : owned_firsts)
        if (auto it = tx_by_key_.find(k); it != tx_by_key_.end()) ids.insert(it->second.begin(), it->second.end());
    if (auto it = tx_by_key_.find(*pkh); it != tx_by_key_.end()) ids.insert(it->second.begin(), it->second.end());
    std::vector<const TxRecord*> list;
    for (const auto& id : ids)
        if (auto it = txs_.find(id); it != txs_.end() && it->second.height) list.push_back(&it->second);
    // Newest block first, then by id. Paging relies on this fixed order.
    std::sort(list.begin(), list.end(), [](const TxRecord* a, const TxRecord* b) {
        return *a->height != *b->height ? *a->height > *b->height : a->id < b->id;
    });
    json txs = json::array();
    // Offset 20 with limit 10 gives entries 20 to 29, and an offset past the end gives an empty
    // list. The total below counts the entries before paging.
    for (std::size_t i = offset; i < list.size() && txs.size() < limit; ++i)
        txs.push_back(history_entry(*list[i], *pkh, owned_firsts));
    json firsts = json::array();
    for (const auto& f : owned_firsts) firsts.push_back(f.to_b58());
    return json{{"transactions", txs}, {"ownedFirstNames", firsts}, {"total", list.size()}};
}

// Describes a transaction without reference to an address, pending or confirmed. The sender is the
// first signer found, or "Coinbase" for genesis.
json Ledger::tx_detail(const TxRecord& tx) const {
    std::string from;
    if (tx.genesis) {
        from = "Coinbase";
    } else {
        for (const auto& sp : tx.spends)
            if (!sp.signers.empty()) {
                from = sp.signers.front().to_b58();
                break;
            }
    }
    json inputs = json::array(), outputs = json::array();
    std::string to;
    std::uint64_t amount = 0, total_out = 0;
    for (const auto& sp : tx.spends) {
        if (!tx.genesis)
            if (auto it = notes_.find(sp.input.key()); it != notes_.end())
                inputs.push_back({{"note", history_note(it->second)}});
        for (const auto& s : sp.seeds) {
            std::string owner;
            json note = nullptr;
            // A pending transaction has no output notes yet, so its note is null and the owner is
            // looked up by lock root.
            if (auto it = notes_.find(s.output.key()); it != notes_.end()) {
                owner = owner_address(it->second);
                note = history_note(it->second);
            } else if (auto ow = root_owner_.find(s.lock_root); ow != root_owner_.end()) {
                owner = ow->second.to_b58();
            }
            outputs.push_back({{"note", note}, {"seeds", json::array({seed_json(s)})}});
            total_out += s.gift;
            // Only outputs that do not return to the sender count: gifts of 60 to another and 30
            // back to the sender give 60.
            if (owner != from) {
                amount += s.gift;
                if (to.empty()) to = owner;
            }
        }
    }
    // With nothing sent to others, the sum of the outputs is shown, and the recipient below is
    // then the sender.
    if (amount == 0) amount = total_out;
    // The height is set on confirmation, so its presence is what tells confirmed from pending,
    // here and in the listing by address.
    bool confirmed = tx.height.has_value();
    json j = {{"txId", tx.id},
              {"id", tx.id},
              {"from", from},
              {"to", to.empty() ? from : to},
              {"amount", amount},
              {"fee", tx.fee},
              {"timestamp", (confirmed ? tx.confirmed_ms : tx.received_ms) / 1000},
              {"status", confirmed ? "confirmed" : "pending"},
              {"blockHeight", confirmed ? json(*tx.height) : json(nullptr)},
              {"confirmations", confirmed ? height_ - *tx.height + 1 : 0},
              {"inputs", inputs},
              {"outputs", outputs}};
    return j;
}

HttpResult<json> Ledger::transaction_by_id(const std::string& id) const {
    std::shared_lock lock(mu_);
    auto it = txs_.find(id);
    if (it == txs_.end()) return not_found("Transaction not found");
    return tx_detail(it->second);
}

// Answers for an unknown id too, with status "unknown" and tracked false, so a caller can poll
// without handling an error.
json Ledger::submission(const std::string& id) const {
    std::shared_lock lock(mu_);
    json j = {{"txId", id}, {"tracked", false}, {"checkFailed", false}, {"status", "unknown"}};
    if (auto it = submissions_.find(id); it != submissions_.end()) {
        j["status"] = it->second.status;
        j["tracked"] = true;
        // In milliseconds, unlike the timestamps of the transaction and block views.
        j["updatedAt"] = it->second.updated_ms;
        if (!it->second.error.empty()) j["error"] = it->second.error;
    } else if (auto t = txs_.find(id); t != txs_.end() && t->second.height) {
        // A genesis transaction was never submitted and has no submission record, yet it is
        // confirmed.
        j["status"] = "confirmed";
    }
    return j;
}

HttpResult<json> Ledger::mempool_transaction(const std::string& id) const {
    std::shared_lock lock(mu_);
    if (std::find(mempool_.begin(), mempool_.end(), id) == mempool_.end())
        return not_found("Transaction not found in mempool");
    // Each id in the mempool has a record in txs_: submit_decoded enters both under one lock, mine
    // removes the id before it can erase the record, and load_json checks it.
    const TxRecord& tx = txs_.at(id);
    json inputs = json::array();
    for (const auto& sp : tx.spends) inputs.push_back(sp.input.key());
    return json{{"transaction",
                 {{"id", tx.id}, {"fee", tx.fee}, {"receivedAt", tx.received_ms / 1000}, {"inputs", inputs}}}};
}

json Ledger::metrics() const {
    // Hash rate and difficulty are fixed at 0. The transaction count rises on confirmation, so
    // genesis transactions do not raise it, and the address count is the number of different key
    // hashes seen in note locks, spent notes included.
    std::shared_lock lock(mu_);
    return json{{"blockHeight", height_},
                {"totalTransactions", tx_count_},
                {"totalAddresses", by_pkh_.size()},
                {"networkHashrate", 0},
                {"difficulty", 0},
                {"lastBlockTime", blocks_.back().timestamp_ms},
                {"mempoolSize", mempool_.size()}};
}

HttpResult<json> Ledger::block_by_height(std::uint64_t h) const {
    std::shared_lock lock(mu_);
    if (h >= blocks_.size()) return not_found("Block not found");
    // The height serves as the index: genesis is block 0, mine appends one block per height, and
    // load_json refuses a list of any other length.
    const Block& b = blocks_[h];
    return json{{"height", b.height},
                {"blockId", b.id.to_b58()},
                {"parentId", b.parent.to_b58()},
                {"timestamp", b.timestamp_ms / 1000},
                {"txCount", b.txs.size()},
                {"transactions", b.txs}};
}

// ---- persistence -------------------------------------------------------------

json Ledger::to_json() const {
    // Writes the primary state only. The lookup maps are left out because rebuild_indexes derives
    // them. The field names here must match those load_json reads, and they differ from the names
    // used in the query views.
    std::shared_lock lock(mu_);
    json notes = json::array();
    for (const auto& [k, n] : notes_) {
        json pk = json::array();
        for (const auto& p : n.lock_pkhs) pk.push_back(p.to_b58());
        notes.push_back({{"first", n.name.first.to_b58()},
                         {"last", n.name.last.to_b58()},
                         {"originPage", n.origin_page},
                         {"noteData", note_data_to_json(n.note_data)},
                         {"assets", n.assets},
                         {"isCoinbase", n.is_coinbase},
                         {"lockView", static_cast<int>(n.lock_view)},
                         {"lockRoot", n.lock_root.to_b58()},
                         {"lockData", b64(n.lock_data)},
                         {"lockPkhs", pk},
                         {"createdBy", n.created_by},
                         {"spentBy", n.spent_by},
                         {"spentHeight", n.spent_height},
                         {"hash", n.hash.to_b58()}});
    }
    json txs = json::array();
    for (const auto& [id, t] : txs_) {
        json spends = json::array();
        for (const auto& sp : t.spends) {
            json seeds = json::array(), signers = json::array();
            for (const auto& p : sp.signers) signers.push_back(p.to_b58());
            for (const auto& s : sp.seeds) {
                // Null stands for a seed without a source, and load_json reads it back as such.
                json src = nullptr;
                if (s.output_source)
                    src = {{"hash", s.output_source->first.to_b58()}, {"coinbase", s.output_source->second}};
                seeds.push_back({{"source", src},
                                 {"lockRoot", s.lock_root.to_b58()},
                                 {"noteData", note_data_to_json(s.note_data)},
                                 {"gift", s.gift},
                                 {"parentHash", s.parent_hash.to_b58()},
                                 {"outFirst", s.output.first.to_b58()},
                                 {"outLast", s.output.last.to_b58()}});
            }
            spends.push_back({{"inFirst", sp.input.first.to_b58()},
                              {"inLast", sp.input.last.to_b58()},
                              {"fee", sp.fee},
                              {"signers", signers},
                              {"seeds", seeds}});
        }
        txs.push_back({{"id", t.id},
                       {"genesis", t.genesis},
                       {"height", t.height ? json(*t.height) : json(nullptr)},
                       {"receivedMs", t.received_ms},
                       {"confirmedMs", t.confirmed_ms},
                       {"fee", t.fee},
                       {"raw", b64(t.raw_jam)},
                       {"validUntil", t.valid_until ? json(*t.valid_until) : json(nullptr)},
                       {"spends", spends}});
    }
    json blocks = json::array();
    for (const auto& b : blocks_)
        blocks.push_back({{"height", b.height},
                          {"id", b.id.to_b58()},
                          {"parent", b.parent.to_b58()},
                          {"timestampMs", b.timestamp_ms},
                          {"txs", b.txs}});
    json subs = json::object();
    for (const auto& [id, s] : submissions_)
        subs[id] = {{"status", s.status}, {"error", s.error}, {"updatedMs", s.updated_ms}};
    return json{{"height", height_}, {"txCount", tx_count_}, {"notes", notes},     {"txs", txs},
                {"blocks", blocks},  {"mempool", mempool_}, {"submissions", subs}};
}

// Reads the state into local maps first, without the lock, so queries can go on against the
// current ledger while a large state is parsed.
Status Ledger::load_json(const json& j) {
    try {
        std::map<std::string, Note> notes;
        for (const auto& n : j.at("notes")) {
            Note x;
            x.name = NoteName{hash_from_json(n.at("first")), hash_from_json(n.at("last"))};
            x.origin_page = n.at("originPage").get<std::uint64_t>();
            x.note_data = note_data_from_json(n.at("noteData"));
            x.assets = n.at("assets").get<std::uint64_t>();
            x.is_coinbase = n.at("isCoinbase").get<bool>();
            int view = n.at("lockView").get<int>();
            // The cast below would accept any number, so the range is checked first.
            if (view < 0 || view > 2) return Err("invalid ledger state: lock view");
            x.lock_view = static_cast<LockView>(view);
            x.lock_root = hash_from_json(n.at("lockRoot"));
            x.lock_data = bytes_from_json(n.at("lockData"));
            for (const auto& p : n.at("lockPkhs")) x.lock_pkhs.push_back(hash_from_json(p));
            x.created_by = n.at("createdBy").get<std::string>();
            x.spent_by = n.at("spentBy").get<std::string>();
            x.spent_height = n.at("spentHeight").get<std::uint64_t>();
            x.hash = hash_from_json(n.at("hash"));
            notes[x.name.key()] = std::move(x);
        }
        std::map<std::string, TxRecord> txs;
        for (const auto& t : j.at("txs")) {
            TxRecord x;
            x.id = t.at("id").get<std::string>();
            x.genesis = t.at("genesis").get<bool>();
            // Null means the transaction is still pending.
            if (!t.at("height").is_null()) x.height = t.at("height").get<std::uint64_t>();
            x.received_ms = t.at("receivedMs").get<std::int64_t>();
            x.confirmed_ms = t.at("confirmedMs").get<std::int64_t>();
            x.fee = t.at("fee").get<std::uint64_t>();
            x.raw_jam = bytes_from_json(t.at("raw"));
            if (!t.at("validUntil").is_null()) x.valid_until = t.at("validUntil").get<std::uint64_t>();
            for (const auto& sp : t.at("spends")) {
                SpendRecord s;
                s.input = NoteName{hash_from_json(sp.at("inFirst")), hash_from_json(sp.at("inLast"))};
                s.fee = sp.at("fee").get<std::uint64_t>();
                for (const auto& p : sp.at("signers")) s.signers.push_back(hash_from_json(p));
                for (const auto& sd : sp.at("seeds")) {
                    SeedRecord r;
                    if (!sd.at("source").is_null())
                        r.output_source = std::make_pair(hash_from_json(sd.at("source").at("hash")),
                                                         sd.at("source").at("coinbase").get<bool>());
                    r.lock_root = hash_from_json(sd.at("lockRoot"));
                    r.note_data = note_data_from_json(sd.at("noteData"));
                    r.gift = sd.at("gift").get<std::uint64_t>();
                    r.parent_hash = hash_from_json(sd.at("parentHash"));
                    r.output = NoteName{hash_from_json(sd.at("outFirst")), hash_from_json(sd.at("outLast"))};
                    s.seeds.push_back(std::move(r));
                }
                x.spends.push_back(std::move(s));
            }
            txs[x.id] = std::move(x);
        }
        std::vector<Block> blocks;
        for (const auto& b : j.at("blocks")) {
            Block x;
            x.height = b.at("height").get<std::uint64_t>();
            x.id = hash_from_json(b.at("id"));
            x.parent = hash_from_json(b.at("parent"));
            x.timestamp_ms = b.at("timestampMs").get<std::int64_t>();
            x.txs = b.at("txs").get<std::vector<std::string>>();
            blocks.push_back(std::move(x));
        }
        std::map<std::string, Submission> subs;
        for (const auto& [id, s] : j.at("submissions").items())
            subs[id] = Submission{s.at("status").get<std::string>(), s.at("error").get<std::string>(),
                                  s.at("updatedMs").get<std::int64_t>()};
        auto mempool = j.at("mempool").get<std::vector<std::string>>();
        std::uint64_t height = j.at("height").get<std::uint64_t>();
        // Blocks are looked up by height, so the list must hold one for each height from 0: height
        // 2 needs exactly three blocks. An empty list is refused because tip and metrics read the
        // last one.
        if (blocks.empty() || blocks.size() != height + 1) return Err("invalid ledger state: block list");
        // A pending id without a record would make later lookups in txs_ throw, in rebuild_indexes
        // first of all.
        for (const auto& id : mempool)
            if (!txs.count(id)) return Err("invalid ledger state: unknown mempool transaction");

        std::unique_lock lock(mu_);
        notes_ = std::move(notes);
        txs_ = std::move(txs);
        blocks_ = std::move(blocks);
        submissions_ = std::move(subs);
        mempool_ = std::move(mempool);
        height_ = height;
        tx_count_ = j.at("txCount").get<std::uint64_t>();
        // Needs the new maps in place, since the index stores pointers into notes_, and must run
        // before the lock is released, so that no query meets old indexes with new data.
        rebuild_indexes();
    } catch (const json::exception& e) {
        // The digest and base64 helpers throw from this same family, so their messages end up here
        // as well.
        return Err(std::string("invalid ledger state: ") + e.what());
    }
    return {};
}

// Derives the lookup maps from the notes, transactions and mempool. They are cleared first, as the
// old note pointers refer to a map that has been replaced. The caller holds mu_ exclusively.
void Ledger::rebuild_indexes() {
    by_first_.clear();
    by_pkh_.clear();
    tx_by_key_.clear();
    mempool_spent_.clear();
    root_owner_.clear();
    note_index_.clear();
    known_locks_.clear();
    for (auto& [k, n] : notes_) {
        note_index_[n.name] = &n;
        learn_lock(n);
        by_first_[n.name.first].push_back(k);
        for (const auto& p : n.lock_pkhs) {
            by_pkh_[p].push_back(k);
            remember_root(p);
        }
    }
    for (const auto& [id, t] : txs_) {
        // Signers are remembered for pending and confirmed transactions alike, as submit_decoded
        // does, so a signer who holds no listed note is still recognised by lock root.
        for (const auto& sp : t.spends)
            for (const auto& p : sp.signers) remember_root(p);
        // The index covers confirmed transactions only; a pending one is added by confirm.
        if (t.height) index_transaction(t);
    }
    // Restores the reservations, without which a second transaction could spend the inputs of a
    // pending one.
    for (const auto& id : mempool_)
        for (const auto& sp : txs_.at(id).spends) mempool_spent_[sp.input] = id;
}

namespace {
// Writes of state files, and whether the process is leaving.
std::mutex g_write_mu;
// Read and written under g_write_mu. Nothing sets it back, so writes stay closed until the process
// ends.
bool g_writes_closed = false;
}  // namespace

// Once this returns, no write is under way and later calls to write_file_atomic are refused, so
// exiting cannot cut one short.
void close_writes() {
    std::lock_guard lock(g_write_mu);  // waits for the write in progress
    g_writes_closed = true;
}

// Writes the text to a temporary file and renames it over the target, so a reader of the path sees
// either the old or the new content in full. The mutex also keeps two writers of one path from
// sharing the temporary file.
Status write_file_atomic(const std::string& path, const std::string& text) {
    std::lock_guard gate(g_write_mu);
    if (g_writes_closed) return Err("not written: the service is stopping");
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Placed in the target's own directory, because rename cannot cross file systems:
    // state/ledger.json is written as state/.ledger.json.tmp.
    std::string tmp = (dir / ("." + target.filename().string() + ".tmp")).string();
    // Truncation discards what an interrupted run may have left, and a newly created file can be
    // read and written by its owner only.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Err("cannot write " + tmp + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; empty
        // text skips it and gives an empty file.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // A signal interrupted the call before any byte was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            // Saved because close and unlink may change errno before the message is built.
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return Err("cannot write " + tmp + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return Err("cannot flush " + tmp);
    }
    // Must follow the flush above. In the other order a crash could leave the new name on a file
    // whose data never reached the disk.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err("cannot replace " + path + ": " + std::strerror(e));
    }
    // The rename is an entry in the directory, so the directory is flushed too. This is best
    // effort: the new content is already in place, and a failure here is not reported.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace pellacor::devnet
