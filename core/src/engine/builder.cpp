// The transaction builder: explorer note records and recipients in, a
// version-1 transaction blob out.

#include "pellacor/engine/builder.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "pellacor/common/json_bounded.hpp"
#include "pellacor/engine/bridge.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/txid.hpp"
#include "pellacor/vault/operations.hpp"

namespace pellacor::engine {

namespace {

using tx::NNoteV1;
using tx::NoteData;
using tx::SpendCondition;

// A short diagnostic rendering of a JSON value: its kind and content.
std::string render(const Json& v) {
    // Arrays and objects are named, never printed: printing recurses per level.
    std::string content = v.is_array() ? "[...]" : v.is_object() ? "{...}" : v.dump();
    // Long content is cut to 117 bytes plus three dots, 120 in all, which bounds the length of
    // every error text built from a payload value.
    if (content.size() > 120) content = content.substr(0, 117) + "...";
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean " + content;
        case Json::value_t::string: return "string " + content;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer " + content;
        case Json::value_t::number_float: return "floating point " + content;
        case Json::value_t::array: return "array " + content;
        case Json::value_t::object: return "object " + content;
        default: return content;
    }
}

// "invalid type: <rendering>, expected <what>"
Error invalid_type(const Json& v, std::string_view what) {
    return Err("invalid type: " + render(v) + ", expected " + std::string(what));
}

bool is_integer(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// ---- note records -------------------------------------------------------------------------

// A deserialised note record (before its values are checked and converted).
// The texts and the note data point into the payload it was read from.
struct NoteRecord {
    std::int64_t origin_page = 0;
    bool origin_page_huge = false;  // above 2^63 - 1
    const std::string* first_name = nullptr;
    const std::string* last_name = nullptr;
    const Json* note_data = nullptr;  // an object
    std::uint64_t assets = 0;
    // Kept as a flag because assets is unsigned. The range error is raised by convert_note, after
    // every note in the list has been read.
    bool assets_negative = false;
    bool spent = false;
};

// The normalised forms of a note's version (a string) and note data (an
// object; absent or null reads as {}): the values normalize_notes_payload
// writes, or its errors.
Result<std::string> normalized_version(const Json& note, const std::string& index) {
    auto version = note.find("version");
    if (version == note.end()) return Err("note #" + index + " is missing required field 'version'");
    // Text passes through unchecked. A version such as "abc" survives normalisation and is refused
    // later by read_note_record, which accepts only "1".
    if (version->is_string()) return version->get<std::string>();
    // The unsigned test has to come first: is_number_integer also holds for unsigned values, and
    // reading one above 2^63 - 1 as signed would turn it negative.
    if (version->is_number_unsigned()) return std::to_string(version->get<std::uint64_t>());
    if (version->is_number_integer()) return std::to_string(version->get<std::int64_t>());
    if (version->is_number_float()) {
        const double v = version->get<double>();
        // A whole number written as a float is accepted: 1.0 becomes "1", while 1.5 rounds to 2,
        // differs by 0.5 and is refused. The 9.2e18 limit lies just below 2^63, so the cast to a
        // signed 64-bit integer further down is always in range.
        const double rounded = std::round(v);
        if (!std::isfinite(v) || std::fabs(v - rounded) > 2.220446049250313e-16 || std::fabs(rounded) > 9.2e18)
            return Err("failed to normalize version for note #" + index + ": version value must be an integer, found " +
                       render(*version));
        return std::to_string(static_cast<std::int64_t>(rounded));
    }
    return Err("failed to normalize version for note #" + index + ": version must be a number or string, found " +
               render(*version));
}

const Json& empty_object() {
    // One shared instance. Its address remains valid for records that point at it, and
    // normalize_notes_payload compares against that address to learn that the default was used.
    static const Json value = Json::object();
    return value;
}

Result<const Json*> normalized_note_data(const Json& note, const std::string& index) {
    auto data = note.find("noteData");
    // The pointer returned leads either to the shared empty object or into the note itself, so the
    // payload must outlive it.
    if (data == note.end() || data->is_null()) return &empty_object();
    if (!data->is_object())
        return Err("failed to normalize noteData for note #" + index + ": noteData must be an object, found " +
                   render(*data));
    return &*data;
}

// Reads a note whose version and note data are given in normalised form.
Result<NoteRecord> read_note_record(const Json& j, const std::string& version, const Json& note_data) {
    NoteRecord r;
    // Looks up a required field. The fields are read in a fixed order, so a note with several
    // faults reports the first one: version, originPage, firstName, lastName, assets, isCoinbase,
    // spentOn.
    auto field = [&](const char* name) -> Result<const Json*> {
        auto it = j.find(name);
        if (it == j.end()) return Err(std::string("missing field `") + name + "`");
        return &*it;
    };
    if (version != "1") return Err("unknown variant `" + version + "`, expected `1`");

    PELLACOR_ASSIGN(const Json* origin, field("originPage"));
    if (origin->is_number_unsigned()) {
        std::uint64_t v = origin->get<std::uint64_t>();
        // A page beyond the signed range is not a type error. It is only flagged, and convert_note
        // maps it to a fixed value; a negative page is kept as it is so that convert_note can
        // refuse it.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) r.origin_page_huge = true;
        else r.origin_page = static_cast<std::int64_t>(v);
    } else if (origin->is_number_integer()) {
        r.origin_page = origin->get<std::int64_t>();
    } else {
        return invalid_type(*origin, "i64");
    }

    PELLACOR_ASSIGN(const Json* first, field("firstName"));
    if (!first->is_string()) return invalid_type(*first, "a string");
    // Borrowed, not copied: the payload must stay alive and unmodified for as long as the record
    // is used.
    r.first_name = &first->get_ref<const std::string&>();
    PELLACOR_ASSIGN(const Json* last, field("lastName"));
    if (!last->is_string()) return invalid_type(*last, "a string");
    r.last_name = &last->get_ref<const std::string&>();

    r.note_data = &note_data;

    PELLACOR_ASSIGN(const Json* assets, field("assets"));
    // A negative amount such as -5 sets the flag and leaves assets at 0; convert_note then refuses
    // the note because of the flag.
    if (assets->is_number_unsigned()) r.assets = assets->get<std::uint64_t>();
    else if (assets->is_number_integer()) r.assets_negative = assets->get<std::int64_t>() < 0, r.assets = 0;
    else return invalid_type(*assets, "u64");

    // The field must be present and boolean for the record to be accepted, but its value is not
    // kept.
    PELLACOR_ASSIGN(const Json* coinbase, field("isCoinbase"));
    if (!coinbase->is_boolean()) return invalid_type(*coinbase, "a boolean");

    // Any string here, whatever its content, marks the note as spent. A missing or null field
    // means unspent.
    auto spent = j.find("spentOn");
    if (spent != j.end() && !spent->is_null()) {
        if (!spent->is_string()) return invalid_type(*spent, "a string");
        r.spent = true;
    }
    return r;
}

Result<Hash> lock_hash(const Json& v, const char* entries_text, const char* kind) {
    // The caller supplies the whole text for a non-string entry, while kind only names the sort of
    // hash in a decoding error, for example "invalid pk hash '...' in lock: ...".
    if (!v.is_string()) return Err(entries_text);
    const std::string& text = v.get_ref<const std::string&>();
    auto h = decode_field_hash(text);
    if (!h.ok()) return Err("invalid " + std::string(kind) + " hash '" + text + "' in lock: " + h.error());
    return *h;
}

Result<std::optional<std::uint64_t>> timelock_bound(const Json& range, const char* key, const char* negative_text) {
    auto it = range.find(key);
    // No number means no bound on this side, which is not the same as a bound of 0: 0 is returned
    // as a present value.
    if (it == range.end() || !it->is_number()) return std::optional<std::uint64_t>();
    if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()));
    return Err(negative_text);
}

Result<tx::TimelockRange> timelock_range(const Json& tim, const char* key) {
    tx::TimelockRange range;
    auto it = tim.find(key);
    // A missing or null range is returned as default-constructed. In a present range each bound is
    // optional on its own, so {"min": 10} sets the lower one and leaves the upper one absent.
    if (it == tim.end() || it->is_null()) return range;
    if (!it->is_object()) return Err("timelock range must be an object");
    PELLACOR_ASSIGN(range.min, timelock_bound(*it, "min", "timelock min must be non-negative"));
    PELLACOR_ASSIGN(range.max, timelock_bound(*it, "max", "timelock max must be non-negative"));
    return range;
}

// The spend condition of an explorer lock object.
Result<SpendCondition> lock_from_object(const Json& obj) {
    auto version = obj.find("version");
    // is_number_integer is also true for unsigned values, hence the extra unsigned test before the
    // sign is read: a large unsigned version must reach the "unsupported" error below and not be
    // mistaken for a negative one.
    if (version == obj.end() || !is_integer(*version) ||
        (version->is_number_integer() && !version->is_number_unsigned() && version->get<std::int64_t>() < 0))
        return Err("lock.version missing");
    // This is the version of the lock object, where only 0 is accepted; it is separate from the
    // version of the note, which must be "1".
    if (version->get<std::uint64_t>() != 0)
        return Err("unsupported lock version: " + std::to_string(version->get<std::uint64_t>()));
    auto data = obj.find("data");
    if (data == obj.end() || !data->is_array()) return Err("lock.data missing");
    if (data->empty()) return Err("lock.data must contain at least one primitive");

    SpendCondition cond;
    // Primitives keep the order of the array. The first known key found decides the kind, tried as
    // pkh, tim, hax and brn, and further keys in the same object are not looked at. One bad
    // primitive fails the whole lock.
    for (const Json& p : *data) {
        if (!p.is_object()) return Err("lock primitive must be an object");
        if (auto it = p.find("pkh"); it != p.end()) {
            if (!it->is_object()) return Err("pkh primitive must be an object");
            auto m = it->find("m");
            if (m == it->end() || !(m->is_number_unsigned() || (m->is_number_integer() && m->get<std::int64_t>() >= 0)))
                return Err("pkh.m missing");
            auto h = it->find("h");
            if (h == it->end() || !h->is_array()) return Err("pkh.h missing");
            // A pkh list must name at least one hash, whereas the hax branch below accepts an
            // empty array.
            if (h->empty()) return Err("pkh.h must contain at least one hash");
            std::vector<Hash> hashes;
            for (const Json& e : *h) {
                PELLACOR_ASSIGN(Hash d, lock_hash(e, "pkh.h entries must be strings", "pk"));
                hashes.push_back(d);
            }
            cond.primitives.push_back(tx::LockPrimitive::pkh(m->get<std::uint64_t>(), hashes));
        } else if (auto it = p.find("tim"); it != p.end()) {
            if (!it->is_object()) return Err("tim primitive must be an object");
            // Both ranges are read even when absent, so an empty tim object gives a timelock
            // primitive with two default ranges.
            PELLACOR_ASSIGN(tx::TimelockRange rel, timelock_range(*it, "relative"));
            PELLACOR_ASSIGN(tx::TimelockRange abs, timelock_range(*it, "absolute"));
            cond.primitives.push_back(tx::LockPrimitive::tim(rel, abs));
        } else if (auto it = p.find("hax"); it != p.end()) {
            if (!it->is_array()) return Err("hax primitive must be an array");
            std::vector<Hash> hashes;
            for (const Json& e : *it) {
                PELLACOR_ASSIGN(Hash d, lock_hash(e, "hax entries must be strings", "hax"));
                hashes.push_back(d);
            }
            cond.primitives.push_back(tx::LockPrimitive::hax(hashes));
        } else if (p.contains("brn")) {
            // The presence of the key is enough; its value is not examined.
            cond.primitives.push_back(tx::LockPrimitive::brn());
        } else {
            return Err("unsupported lock primitive object");
        }
    }
    return cond;
}

Result<UntypedNoun> jam_value(const std::string& text, const std::string& key) {
    // The key serves only to label the input, so that a decoding failure can be traced to an entry
    // such as noteData.bridge.
    PELLACOR_ASSIGN(DecodedNoun decoded, decode_base64(text, "noteData." + key));
    return UntypedNoun(decoded.noun());
}

Result<NoteData> convert_note_data(const Json& data) {
    NoteData out;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        // A null entry counts as absent and leaves no trace in the converted note data.
        if (v.is_null()) continue;
        // The lock entry is the only one with two accepted forms: an explorer lock object, rebuilt
        // here into a spend condition, or a base64 jam like the other entries.
        if (key == NoteData::LOCK_KEY) {
            if (v.is_object()) {
                auto source = v.find("source");
                // Such a lock is passed over before its contents are read, so it is neither
                // validated nor stored, and the converted note carries no lock entry from it.
                if (source != v.end() && source->is_string() && source->get_ref<const std::string&>() == "reconstructed")
                    continue;
                PELLACOR_ASSIGN(SpendCondition cond, lock_from_object(v));
                PELLACOR_TRY(out.put_lock(cond));
            } else if (v.is_string()) {
                PELLACOR_ASSIGN(UntypedNoun value, jam_value(v.get_ref<const std::string&>(), key));
                PELLACOR_TRY(out.put(key, std::move(value)));
            } else {
                return Err("noteData.lock must be an object or base64 string, found " + render(v));
            }
        } else {
            if (!v.is_string()) return Err("noteData." + key + " must be a base64 string, found " + render(v));
            PELLACOR_ASSIGN(UntypedNoun value, jam_value(v.get_ref<const std::string&>(), key));
            PELLACOR_TRY(out.put(key, std::move(value)));
        }
    }
    return out;
}

Result<NNoteV1> convert_note(const NoteRecord& r) {
    using namespace builder_error;
    // The checks run from cheap to costly and their order decides the error: a spent note is
    // refused as spent even if its page, amount or names are bad too.
    if (r.spent) return Err(SPENT_NOTE);
    if (r.origin_page < 0) return Err(ORIGIN_PAGE_NEGATIVE);
    if (r.assets_negative || r.assets > MAX_SAFE_INTEGER) return Err(ASSETS_RANGE);
    auto first = decode_field_hash(*r.first_name);
    if (!first.ok()) return Err("invalid firstName hash '" + *r.first_name + "': " + first.error());
    auto last = decode_field_hash(*r.last_name);
    if (!last.ok()) return Err("invalid lastName hash '" + *r.last_name + "': " + last.error());
    NNoteV1 note;
    note.version = 1;
    // Every page above 2^63 - 1 becomes exactly 2^63, so 2^63 and 2^63 + 10 both end as
    // 9223372036854775808. Pages within the signed range are kept unchanged.
    note.origin_page = r.origin_page_huge ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                          : static_cast<std::uint64_t>(r.origin_page);
    note.name = tx::NName::of(*first, *last);
    PELLACOR_ASSIGN(note.note_data, convert_note_data(*r.note_data));
    note.assets = r.assets;
    return note;
}

// Normalise and deserialise, reading `payload` in place (the records point
// into it): every note is normalised before any is deserialised, as
// normalize_notes_payload then deserialisation would.
Result<std::vector<NoteRecord>> read_notes(const Json& payload) {
    if (!payload.is_array()) return Err("expected notes array, found " + render(payload));
    // Holds one entry per note at the same index as in the payload, which the second loop relies
    // on. The versions are owned copies, while the note data is only pointed to.
    std::vector<std::pair<std::string, const Json*>> normalized;
    normalized.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const Json& note = payload[i];
        if (!note.is_object()) return Err("expected each note to be an object, found " + render(note));
        const std::string index = std::to_string(i);
        PELLACOR_ASSIGN(std::string version, normalized_version(note, index));
        PELLACOR_ASSIGN(const Json* data, normalized_note_data(note, index));
        normalized.emplace_back(std::move(version), data);
    }
    std::vector<NoteRecord> out;
    out.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
        auto r = read_note_record(payload[i], normalized[i].first, *normalized[i].second);
        // The note number counts from 0, as in the normalisation errors.
        if (!r.ok()) return Err("failed to deserialize notes: " + r.error() + " (note #" + std::to_string(i) + ")");
        out.push_back(*r);
    }
    return out;
}

Result<std::vector<NNoteV1>> convert_notes(const std::vector<NoteRecord>& records) {
    std::vector<NNoteV1> out;
    out.reserve(records.size());
    // Order is preserved, and the first note that cannot be converted fails the whole list; bad or
    // spent notes are not skipped.
    for (const NoteRecord& r : records) {
        PELLACOR_ASSIGN(NNoteV1 n, convert_note(r));
        out.push_back(std::move(n));
    }
    return out;
}

Result<Plan> plan_records(const std::vector<NoteRecord>& records, const std::vector<Recipient>& recipients,
                          const Hash& signer, const BuildOptions& options) {
    // Tested before any conversion, so an empty recipient list is reported ahead of a fault in the
    // notes. plan_transaction repeats the test because it can also be called directly.
    if (records.empty() || recipients.empty()) return Err(builder_error::NOTES_AND_RECIPIENTS_REQUIRED);
    PELLACOR_ASSIGN(std::vector<NNoteV1> notes, convert_notes(records));
    return plan_transaction(notes, recipients, signer, options);
}

// A notes argument given as JSON text is parsed (into `parsed`) first; any
// other is read in place.
Result<const Json*> notes_value(const Json& notes, Json& parsed) {
    // The result points either at the argument or into the caller's parsed value. The caller must
    // therefore keep both alive while it uses the pointer or any record read through it.
    if (!notes.is_string()) return &notes;
    auto r = parse_json_bounded(notes.get_ref<const std::string&>());
    if (!r.ok()) return Err("failed to parse notes payload: " + r.error());
    parsed = std::move(r).value();
    return &parsed;
}

}  // namespace

// ---- inputs ---------------------------------------------------------------------------------

Result<Json> normalize_notes_payload(const Json& payload) {
    if (!payload.is_array()) return Err("expected notes array, found " + render(payload));
    // Works on a copy, so the caller's payload is left unchanged and a failure part-way through
    // exposes no half-normalised array.
    Json out = payload;
    for (std::size_t i = 0; i < out.size(); ++i) {
        Json& note = out[i];
        const std::string index = std::to_string(i);
        if (!note.is_object()) return Err("expected each note to be an object, found " + render(note));
        PELLACOR_ASSIGN(std::string version, normalized_version(note, index));
        PELLACOR_ASSIGN(const Json* data, normalized_note_data(note, index));
        // The key is known to exist, since normalized_version fails without it, so this replaces a
        // value and adds no member. A numeric 1 becomes the string "1".
        note["version"] = std::move(version);
        // Comparing addresses, not contents, singles out notes whose data was absent or null. A
        // note that already holds an object, even an empty one, is left alone.
        if (data == &empty_object()) note["noteData"] = Json::object();
    }
    return out;
}

Result<std::vector<NNoteV1>> prepare_notes(const Json& payload) {
    // Backs the records when the notes come as text. It is declared first so that it outlives
    // them, and convert_notes has finished with the borrowed strings before it is destroyed.
    Json parsed;
    PELLACOR_ASSIGN(const Json* value, notes_value(payload, parsed));
    PELLACOR_ASSIGN(std::vector<NoteRecord> records, read_notes(*value));
    return convert_notes(records);
}

Result<std::vector<Recipient>> read_recipients(const Json& recipients) {
    // Only the shape is checked in this function. Gift range, address decoding and the bridge
    // rules belong to convert_recipients, and an empty array gives an empty list without an error.
    if (!recipients.is_array()) return invalid_type(recipients, "a sequence");
    std::vector<Recipient> out;
    for (const Json& r : recipients) {
        if (!r.is_object()) return invalid_type(r, "struct Recipient");
        Recipient rec;
        auto address = r.find("address");
        if (address == r.end()) return Err("missing field `address`");
        if (!address->is_string()) return invalid_type(*address, "a string");
        rec.address = address->get<std::string>();
        auto gift = r.find("gift");
        if (gift == r.end()) return Err("missing field `gift`");
        if (gift->is_number_unsigned()) {
            rec.gift = gift->get<std::uint64_t>();
        } else if (gift->is_number_integer()) {
            rec.gift = 0;  // negative: outside the gift range
        } else {
            return invalid_type(*gift, "u64");
        }
        auto evm = r.find("bridgeEvmAddress");
        // Null is treated like a missing field and leaves an ordinary payment. An empty string is
        // still a value: it makes this a bridge recipient, whose destination then fails the length
        // check.
        if (evm != r.end() && !evm->is_null()) {
            if (!evm->is_string()) return invalid_type(*evm, "a string");
            rec.bridge_evm_address = evm->get<std::string>();
        }
        out.push_back(std::move(rec));
    }
    return out;
}

Result<Hash> recipient_pkh(std::string_view address) {
    // Empty text is caught before decoding to give it a text of its own. The all-zero hash decodes
    // properly and so needs the separate test afterwards.
    if (address.empty()) return Err(builder_error::RECIPIENT_EMPTY);
    PELLACOR_ASSIGN(Hash pkh, decode_field_hash(address));
    if (pkh.is_zero()) return Err(builder_error::RECIPIENT_ZERO);
    return pkh;
}

Result<std::vector<Output>> convert_recipients(const std::vector<Recipient>& recipients) {
    const bool any_bridge = std::any_of(recipients.begin(), recipients.end(),
                                        [](const Recipient& r) { return r.bridge_evm_address.has_value(); });
    // A deposit must stand alone. This is decided for the list as a whole before any single
    // recipient is examined, so a bridge recipient next to an ordinary one gets this error even if
    // a gift is also out of range.
    if (recipients.size() > 1 && any_bridge) return Err(bridge_error::ONE_DEPOSIT_ONLY);
    std::vector<Output> out;
    bool bridge_seen = false;
    for (const Recipient& r : recipients) {
        // A negative gift, which read_recipients stored as 0, is refused here together with a real
        // 0.
        if (r.gift < 1 || r.gift > MAX_SAFE_INTEGER) return Err(builder_error::GIFT_RANGE);
        if (r.bridge_evm_address) {
            if (r.address != BRIDGE_LOCK_ROOT_B58) return Err(bridge_error::CANONICAL_ROOT_REQUIRED);
            if (bridge_seen) return Err(bridge_error::ONE_BRIDGE_RECIPIENT);
            bridge_seen = true;
            PELLACOR_ASSIGN(Output o, bridge_deposit_output(r.address, r.gift, *r.bridge_evm_address));
            out.push_back(std::move(o));
            continue;
        }
        // Without a destination the bridge root would be taken for an ordinary key hash and paid
        // as such, so this text is refused before it is decoded.
        if (r.address == BRIDGE_LOCK_ROOT_B58) return Err(bridge_error::USE_BRIDGE);
        PELLACOR_ASSIGN(Hash pkh, recipient_pkh(r.address));
        // Converted in public form, with the lock entry in the note data. plan_transaction removes
        // that entry when private outputs are requested.
        out.push_back(payment(pkh, r.gift, false));
    }
    return out;
}

// ---- planning and building ------------------------------------------------------------------

Result<Plan> plan_transaction(const std::vector<NNoteV1>& notes, const std::vector<Recipient>& recipients,
                              const Hash& signer, const BuildOptions& options) {
    HashMemoScope memo;
    if (notes.empty() || recipients.empty()) return Err(builder_error::NOTES_AND_RECIPIENTS_REQUIRED);
    PELLACOR_ASSIGN(std::vector<Output> outputs, convert_recipients(recipients));
    // A deposit carries its destination in public note data, so it cannot be made private. All
    // outputs are tested before the first is changed.
    if (options.private_outputs) {
        for (const Output& o : outputs)
            if (o.note_data.get(BRIDGE_NOTE_DATA_KEY)) return Err(bridge_error::PUBLIC_OUTPUTS_REQUIRED);
        for (Output& o : outputs) {
            // The note data is rebuilt without the lock entry and other entries are carried over.
            // The lock root of the output does not change, so it still pays the same lock. This
            // must precede planning, which receives the outputs in their final form.
            NoteData stripped;
            for (auto& [key, value] : o.note_data.entries())
                if (key != NoteData::LOCK_KEY) PELLACOR_TRY(stripped.put(key, value));
            o.note_data = std::move(stripped);
        }
    }
    PlanOptions plan_options;
    // Without a height the default of PlanOptions stays in force.
    if (options.chain_height) plan_options.chain_height = *options.chain_height;
    plan_options.private_outputs = options.private_outputs;
    return converge_fee(notes, outputs, signer, plan_options);
}

Result<Plan> plan_transaction(const Json& notes, const Json& recipients, const Hash& signer,
                              const BuildOptions& options) {
    HashMemoScope memo;
    Json parsed;
    PELLACOR_ASSIGN(const Json* value, notes_value(notes, parsed));
    // Errors come in stages: the shape of the notes, then the shape of the recipients, and only
    // then, inside plan_records, the values of the notes. A spent note is thus reported after a
    // recipient that lacks its address.
    PELLACOR_ASSIGN(std::vector<NoteRecord> records, read_notes(*value));
    PELLACOR_ASSIGN(std::vector<Recipient> rs, read_recipients(recipients));
    return plan_records(records, rs, signer, options);
}

Json TransactionResult::to_json() const {
    return Json{{"base64Tx", base64_tx}, {"feePaid", fee_paid}, {"txId", tx_id}, {"inputNotes", input_notes}};
}

namespace {

// The canonical spends noun; a map built by put already has the canonical shape.
Noun canonical_spends_noun(const tx::SpendsV1& spends, NounSlab& slab) {
    return spends.is_canonical() ? tx::spends_noun_shared(spends, slab) : tx::build_canonical_spends_noun(spends, slab);
}

}  // namespace

Noun wallet_transaction_noun(std::string_view tx_id, const tx::SpendsV1& spends, NounSlab& slab) {
    // A pair of the id as text and the spends. finish_transaction builds the same shape itself
    // because it already holds the spends noun.
    return slab.cell(slab.cord(tx_id), canonical_spends_noun(spends, slab));
}

Result<tx::Transaction> build_transaction_from_spends(const tx::SpendsV1& spends, const std::vector<NNoteV1>& notes,
                                                      bool with_id) {
    HashMemoScope memo;
    ZMap<tx::NName, tx::InputV1> inputs;
    for (auto& [name, spend] : spends.tap()) {
        const tx::NName& spent = name;  // a structured binding cannot be captured before C++20's fix in clang 16
        // Each spend is joined to its note by name. Notes that no spend uses are ignored, so the
        // full list may be passed, but a spend without a note is an error.
        auto note = std::find_if(notes.begin(), notes.end(), [&spent](const NNoteV1& n) { return n.name == spent; });
        if (note == notes.end()) return Err("missing note for " + name.to_text());
        if (note->version != 1 || !note->name.is_v1()) return Err(builder_error::ONLY_V1_NOTES);
        const tx::SpendV1* v1 = spend.as_v1();
        if (!v1) return Err(builder_error::UNEXPECTED_SPEND_VERSION);
        PELLACOR_TRY(inputs.put(name, tx::InputV1{*note, *v1}));
    }
    // Without with_id the transaction keeps this default value as its id; the inputs are the same
    // either way.
    Hash id;
    if (with_id) {
        PELLACOR_ASSIGN(id, tx::compute_tx_id_v1(spends));
    }
    return tx::Transaction{id, std::move(inputs)};
}

Result<TransactionResult> finish_transaction(const tx::SpendsV1& spends, std::uint64_t fee,
                                             const std::optional<Hash>& known_id) {
    HashMemoScope memo;
    Hash id;
    if (known_id) {
        // Taken as given and not compared with the spends. As the id covers the witnesses, one
        // computed before signing does not fit the signed spends.
        id = *known_id;
    } else {
        PELLACOR_ASSIGN(id, tx::compute_tx_id_v1(spends));
    }
    NounSlab slab;
    const Noun spends_noun = canonical_spends_noun(spends, slab);
    TransactionResult r;
    r.tx_id = id.to_b58();
    r.input_notes.reserve(spends.size());
    // Names are listed in the order in which the map visits its spends, which need not be the
    // order in which the caller supplied the notes.
    spends.for_each([&](const tx::NName& name, const tx::Spend&) { r.input_notes.push_back(name.to_text()); });
    r.base64_tx = encode_base64(slab.cell(slab.cord(r.tx_id), spends_noun));
    r.fee_paid = fee;
    return r;
}

namespace {

Result<TransactionResult> build_and_sign(const vault::Wallet& wallet, const std::vector<NoteRecord>& records,
                                         const std::vector<Recipient>& recipients, const BuildOptions& options) {
    using namespace builder_error;
    // Separate texts for the two empty cases, tested before any key is derived; the combined text
    // in plan_records is not reached from here.
    if (records.empty()) return Err(NO_NOTES);
    if (recipients.empty()) return Err(NO_RECIPIENTS);
    PELLACOR_ASSIGN(SignerKeys keys, signer_keys_from_wallet(wallet));
    const Hash signer = keys.pkh;
    auto address = Hash::from_b58(wallet.public_key);
    if (!address.ok()) return Err("invalid wallet address: " + address.error());
    // Planning uses the hash derived from the keys, not the address stored in the wallet. If the
    // two differ, the transaction would be built for another address than the one the wallet
    // shows, so it stops before planning.
    if (*address != signer) return Err(WALLET_ADDRESS_MISMATCH);

    PELLACOR_ASSIGN(Plan plan, plan_records(records, recipients, signer, options));
    // Every planned spend is a version-1 spend of a converted (version-1)
    // note: signing the spends map itself gives the signed spends of the
    // transaction those notes and spends make.
    PELLACOR_TRY(sign_spends_in_place(plan.spends, keys.private_key, keys.public_key, signer));
    // The plan was sized with a placeholder signature entry in every spend.
    // Every spend now holds one real entry by the same key; entries have one
    // noun shape, so when the first is the placeholder's size all are, and
    // the signed fee is as planned.
    std::uint64_t min_fee = plan.signed_fee;
    bool same_size = true;
    // for_each visits every spend, so this flag turns the visits after the first into no-ops. With
    // no spends at all same_size stays true.
    bool first = true;
    plan.spends.for_each([&](const tx::NName&, const tx::Spend& spend) {
        if (!first) return;
        first = false;
        spend.as_v1()->witness.pkh_signatures.for_each([&](const Hash&, const tx::PkhSignatureValue& entry) {
            same_size = signature_entry_words(entry) == placeholder_signature_words();
        });
    });
    // Only a signature of another size than the placeholder calls for a new minimum, computed from
    // the signed spends.
    if (!same_size) min_fee = tx::calculate_min_fee(plan.spends);
    // The fee is already fixed inside the signed spends and cannot be raised now. With a planned
    // fee of 300, a new minimum of 310 fails, while 290 passes and the planned 300 is still paid.
    if (min_fee > plan.fee) return Err(EXCEEDS_PLANNED_FEE);
    // The id covers the witnesses: computed from the signed spends.
    return finish_transaction(plan.spends, plan.fee);
}

}  // namespace

Result<TransactionResult> build_transaction_from_api_with_options(const vault::Wallet& wallet, const Json& notes,
                                                                  const Json& recipients,
                                                                  const BuildOptions& options) {
    HashMemoScope memo;
    // Must live until signing is done: when the notes arrive as text, the records handed to
    // build_and_sign point into this value.
    Json parsed;
    PELLACOR_ASSIGN(const Json* value, notes_value(notes, parsed));
    PELLACOR_ASSIGN(std::vector<NoteRecord> records, read_notes(*value));
    PELLACOR_ASSIGN(std::vector<Recipient> rs, read_recipients(recipients));
    return build_and_sign(wallet, records, rs, options);
}

// ---- exported operations ------------------------------------------------------------------------

Result<TransactionResult> create_and_sign_tx_with_options(const Json& vault_json, vault::VaultKey vault_key,
                                                     std::string_view nickname, const Json& notes,
                                                     const Json& recipients, const BuildOptions& options,
                                                     vault::VmkSlots& slots) {
    // Accepts the vault as JSON text or as a JSON value, then continues in the overload that takes
    // a decoded record.
    Result<vault::VaultRecord> record = vault_json.is_string()
                                            ? vault::parse_vault_record(vault_json.get_ref<const std::string&>())
                                            : vault::read_vault_record(vault_json);
    if (!record.ok()) return Err(record.error());
    return create_and_sign_tx_with_options(*record, vault_key, nickname, notes, recipients, options, slots);
}

Result<TransactionResult> create_and_sign_tx_with_options(const vault::VaultRecord& record, vault::VaultKey vault_key,
                                                     std::string_view nickname, const Json& notes,
                                                     const Json& recipients, const BuildOptions& options,
                                                     vault::VmkSlots& slots) {
    // The wallet is looked up before the notes and recipients are read, so a wrong key or nickname
    // is reported ahead of any fault in them.
    PELLACOR_ASSIGN(vault::Wallet wallet, vault::find_wallet(record, vault_key, nickname, slots));
    return build_transaction_from_api_with_options(wallet, notes, recipients, options);
}

Result<TransactionResult> create_and_sign_tx(const Json& vault_json, vault::VaultKey vault_key, std::string_view nickname,
                                          const Json& notes, const Json& recipients, vault::VmkSlots& slots) {
    // Uses default build options, so no chain height is passed on.
    return create_and_sign_tx_with_options(vault_json, vault_key, nickname, notes, recipients, BuildOptions{}, slots);
}

Result<TransactionResult> compose_unsigned_tx(std::string_view signer_address, const Json& notes,
                                            const Json& recipients, std::optional<std::uint32_t> chain_height) {
    HashMemoScope memo;
    PELLACOR_ASSIGN(Hash signer, decode_field_hash(signer_address));
    // Only the height is set; the other options keep their defaults. No key is involved, as
    // planning needs just the signer's hash.
    BuildOptions options;
    options.chain_height = chain_height;
    PELLACOR_ASSIGN(Plan plan, plan_transaction(notes, recipients, signer, options));
    // The id returned belongs to the unsigned spends. Signing changes the witnesses, which the id
    // covers, so the signed transaction has a different one.
    return finish_transaction(plan.spends, plan.fee);
}

Result<std::uint64_t> max_send_amount(std::string_view sender_address, const Json& notes,
                                    std::string_view recipient_address, bool private_outputs,
                                    std::optional<std::uint32_t> chain_height) {
    HashMemoScope memo;
    PELLACOR_ASSIGN(Hash sender, decode_field_hash(sender_address));
    // Goes through the same check as a real payment, so an empty or zero recipient fails here as
    // it would when sending. The sender is only decoded.
    PELLACOR_ASSIGN(Hash recipient, recipient_pkh(recipient_address));
    // The notes pass the same reading and conversion as for a build, so one spent or malformed
    // note fails the query and is not left out of the amount.
    PELLACOR_ASSIGN(std::vector<NNoteV1> prepared, prepare_notes(notes));
    PlanOptions options;
    if (chain_height) options.chain_height = *chain_height;
    // Passed on so that the amount is worked out for the form of output that will be sent.
    options.private_outputs = private_outputs;
    return max_payment(sender, prepared, recipient, options);
}

}  // namespace pellacor::engine
