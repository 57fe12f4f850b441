#pragma once
// The ledger's records: notes, the spends and seeds of confirmed and pending
// transactions, blocks and submission statuses.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pellacor/crypto/tip5.hpp"

namespace pellacor::devnet {

using Bytes = std::vector<std::uint8_t>;
// Note data: key -> the jam of the value noun; kept ordered by key.
using NoteDataMap = std::map<std::string, Bytes>;

struct NoteName {
    Hash first, last;
    // The base58 forms of both digests joined by "/".
    std::string key() const { return first.to_b58() + "/" + last.to_b58(); }
    friend bool operator==(const NoteName&, const NoteName&) = default;
};

// Hash-table keys of digests and note names. Both are digests, so mixing
// their words is enough to spread them.
struct DigestHash {
    static void mix(std::uint64_t& h, const Hash& d) noexcept {
        for (auto v : d.d) {
            h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            h *= 0xbf58476d1ce4e5b9ULL;
        }
    }
    std::size_t operator()(const Hash& d) const noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        mix(h, d);
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};
struct NoteNameHash {
    std::size_t operator()(const NoteName& n) const noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        DigestHash::mix(h, n.first);
        DigestHash::mix(h, n.last);
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// How "getNotesByAddress" shows the "lock" note-data entry of a note.
enum class LockView {
    Jam,            // base64 of the jammed lock data
    Object,         // lock object {"version": 0, "data": [...]}
    Reconstructed,  // the note carries no lock; shown as {"source": "reconstructed", ...}
};

struct Note {
    NoteName name;
    std::uint64_t origin_page = 0;
    NoteDataMap note_data;
    std::uint64_t assets = 0;
    bool is_coinbase = false;
    LockView lock_view = LockView::Jam;
    Hash lock_root;             // lock root the name's first half commits to
    Bytes lock_data;            // jam of the lock data when known (from note data or reconstructed)
    std::vector<Hash> lock_pkhs;  // public-key hashes named by the lock, when known
    std::string created_by;     // transaction id
    std::string spent_by;       // transaction id; empty while unspent
    std::uint64_t spent_height = 0;
    Hash hash;                  // the note hash that seeds spending it name as parent
};

struct SeedRecord {
    std::optional<std::pair<Hash, bool>> output_source;  // hash, is coinbase
    Hash lock_root;
    NoteDataMap note_data;
    std::uint64_t gift = 0;
    Hash parent_hash;
    NoteName output;  // the note this seed creates once confirmed
};

struct SpendRecord {
    NoteName input;
    std::uint64_t fee = 0;
    std::vector<SeedRecord> seeds;
    std::vector<Hash> signers;  // pkhs whose valid signatures unlocked the note
};

struct TxRecord {
    std::string id;
    bool genesis = false;
    std::optional<std::uint64_t> height;  // none while pending
    std::int64_t received_ms = 0;
    std::int64_t confirmed_ms = 0;
    std::uint64_t fee = 0;
    std::vector<SpendRecord> spends;
    Bytes raw_jam;                          // the raw transaction as submitted
    std::optional<std::uint64_t> valid_until;  // highest block height its timelocks allow
};

struct Block {
    std::uint64_t height = 0;
    Hash id;
    Hash parent;
    std::int64_t timestamp_ms = 0;
    std::vector<std::string> txs;
};

struct Submission {
    std::string status;  // "submitting", "acknowledged", "accepted", "confirmed", "rejected"
    std::string error;
    std::int64_t updated_ms = 0;
};

}  // namespace pellacor::devnet
