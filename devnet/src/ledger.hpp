#pragma once
// The chain kept by the service: notes, confirmed transactions, blocks, the
// mempool and submission statuses, with the JSON views the RPC methods answer.
//
// Readers (RPC methods) share the ledger; submissions validate under the
// shared lock and take the exclusive lock only to enter the mempool; mining
// takes the exclusive lock. With a state file, the whole ledger is written
// atomically after every block.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain.hpp"
#include "config.hpp"
#include "faults.hpp"
#include "grpc_web.hpp"
#include "http_error.hpp"
#include "model.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::devnet {

struct SubmitResult {
    GrpcStatus status = GrpcStatus::Ok;
    std::string message;  // error text when status is not Ok
    std::string tx_id;    // base58, when known
};

class Ledger : private ChainView {
public:
    // Creates the genesis notes of `funds` at height 0.
    Status init_genesis(const std::vector<FundRequest>& funds, std::int64_t now);

    // ---- JSON views -------------------------------------------------------
    // Unspent notes of an address as note records.
    HttpResult<nlohmann::json> notes_by_address(const std::string& address) const;
    // {"address", "nicks", "notes"}.
    HttpResult<nlohmann::json> notes_summary(const std::string& address) const;
    nlohmann::json tip(bool include_transactions) const;
    // {"transactions": [...], "ownedFirstNames": [...]}, newest first.
    HttpResult<nlohmann::json> transactions_by_address(const std::string& address, std::size_t offset,
                                                    std::size_t limit) const;
    HttpResult<nlohmann::json> transaction_by_id(const std::string& id) const;
    nlohmann::json submission(const std::string& id) const;
    HttpResult<nlohmann::json> mempool_transaction(const std::string& id) const;
    nlohmann::json metrics() const;
    HttpResult<nlohmann::json> block_by_height(std::uint64_t height) const;
    std::uint64_t current_height() const;

    // ---- changes ----------------------------------------------------------
    // Validates a raw transaction and enters it into the mempool. The typed
    // form is one decoded from the wire with canonical maps and sets; its jam
    // is made only once it is accepted.
    SubmitResult submit(const tx::RawTransactionV1& raw_tx, Faults& faults, std::int64_t now);
    // The same for a received noun and its jam.
    SubmitResult submit(Noun raw_tx, Bytes raw_jam, Faults& faults, std::int64_t now);
    // Validates a raw transaction against the current ledger without
    // entering it anywhere.
    Result<TxRecord> check(const tx::RawTransactionV1& raw_tx) const;
    Result<TxRecord> check(Noun raw_tx) const;
    // Mines `count` blocks (the first takes the whole mempool). Returns the new height.
    std::uint64_t mine(std::size_t count, std::int64_t now);

    // ---- persistence ------------------------------------------------------
    nlohmann::json to_json() const;
    Status load_json(const nlohmann::json& j);

private:
    // ChainView, used by validation under the shared lock.
    const Note* find_note(const NoteName& name) const override;
    bool spent_in_mempool(const NoteName& name) const override;
    std::uint64_t height() const override { return height_; }
    const KnownLock* known_lock(const Hash& lock_root) const override;

    // Claims the submission slot of `claimed_id` (when known), validates
    // `decoded` and enters it; `raw_jam` gives the jam once it is accepted.
    // `decoded` is null when the transaction did not decode; `decode_error` says why.
    SubmitResult submit_decoded(std::optional<Hash> claimed_id, const tx::RawTransactionV1* decoded,
                                const std::string& decode_error, const std::function<Bytes()>& raw_jam,
                                Faults& faults, std::int64_t now);

    void add_note(Note note);
    // Records the lock of `note` when its lock data holds the condition its root is the hash of.
    void learn_lock(const Note& note);
    void remember_root(const Hash& pkh);
    void index_transaction(const TxRecord& tx);
    std::vector<Hash> owner_keys(const Note& note) const;
    std::string owner_address(const Note& note) const;
    void confirm(TxRecord& tx, std::uint64_t height, std::int64_t now);
    void rebuild_indexes();

    nlohmann::json note_record(const Note& n) const;    // NoteV1Object form
    nlohmann::json history_note(const Note& n) const;   // with "name" and "lock"
    nlohmann::json seed_json(const SeedRecord& s) const;
    nlohmann::json tx_detail(const TxRecord& tx) const;
    nlohmann::json history_entry(const TxRecord& tx, const Hash& pkh, const std::set<Hash>& owned_firsts) const;
    nlohmann::json note_data_json(const Note& n) const;

    mutable std::shared_mutex mu_;
    std::uint64_t height_ = 0;
    std::map<std::string, Note> notes_;                 // by name key
    std::unordered_map<NoteName, Note*, NoteNameHash> note_index_;  // by name, into notes_
    std::map<Hash, std::vector<std::string>> by_first_;  // first name -> note keys
    std::map<Hash, std::vector<std::string>> by_pkh_;    // lock pkh -> note keys
    std::map<std::string, TxRecord> txs_;               // confirmed and pending, by id
    std::map<Hash, std::vector<std::string>> tx_by_key_;  // first name or pkh -> confirmed tx ids
    std::vector<std::string> mempool_;                  // ids in arrival order
    std::unordered_map<NoteName, std::string, NoteNameHash> mempool_spent_;  // note -> pending tx id
    std::vector<Block> blocks_;
    std::map<std::string, Submission> submissions_;
    std::map<Hash, Hash> root_owner_;                   // standard/coinbase lock root -> pkh
    // Lock root -> its condition; none when the note's lock data does not hash to the root.
    std::unordered_map<Hash, std::optional<KnownLock>, DigestHash> known_locks_;
    std::uint64_t tx_count_ = 0;
};

// Writes `text` to `path` atomically: a temporary file in the same folder,
// flushed to disk, then renamed over the old file.
// Writes in this process wait for each other; after close_writes() (which
// returns once the write in progress, if any, is complete) none starts.
Status write_file_atomic(const std::string& path, const std::string& text);
void close_writes();

}  // namespace pellacor::devnet
