/*
 * Builds the JSON note records an explorer would send, starting from spend conditions.
 * make_note_fixtures derives four locks from three key hashes and passes each record through
 * make_note_record; the lock travels in the note data as base64 jam, as a JSON object, or not at
 * all.
 */
#include "note_fixtures.hpp"

#include "pellacor/engine/planner.hpp"
#include "pellacor/noun/jam.hpp"

namespace pellacor::engine {

namespace {

// An absent bound becomes null, so both keys are present in the result.
Json range_object(const tx::TimelockRange& r) {
    return Json{{"min", r.min ? Json(*r.min) : Json(nullptr)}, {"max", r.max ? Json(*r.max) : Json(nullptr)}};
}

std::string lock_b64(const tx::SpendCondition& lock) {
    // The slab owns the noun's cells, so it has to live until the encoding is done.
    NounSlab slab;
    return encode_base64(tx::LockData{lock}.to_noun(slab));
}

}  // namespace

Json lock_object(const tx::SpendCondition& lock) {
    Json data = Json::array();
    for (const tx::LockPrimitive& p : lock.primitives) {
        if (const tx::Pkh* pkh = p.as_pkh()) {
            Json h = Json::array();
            for (const Hash& d : pkh->h.tap()) h.push_back(d.to_b58());
            data.push_back(Json{{"pkh", Json{{"m", pkh->m}, {"h", h}}}});
        } else if (const tx::Tim* tim = p.as_tim()) {
            data.push_back(Json{{"tim", Json{{"relative", range_object(tim->relative)}, {"absolute", range_object(tim->absolute)}}}});
        } else if (const tx::Hax* hax = p.as_hax()) {
            Json h = Json::array();
            for (const Hash& d : hax->hashes.tap()) h.push_back(d.to_b58());
            data.push_back(Json{{"hax", h}});
        } else {
            // Whatever is not pkh, tim or hax ends up here, so a new primitive kind needs its own
            // branch above.
            data.push_back(Json{{"brn", true}});
        }
    }
    return Json{{"version", 0}, {"data", data}};
}

Json make_note_record(const tx::SpendCondition& lock, const Hash& last, std::uint64_t origin_page,
                      std::uint64_t assets, const Json& note_data, bool is_coinbase) {
    // The first name comes from the lock's hash, so records under one lock share it and differ by
    // last name.
    return Json{{"version", 1},
                {"originPage", origin_page},
                {"firstName", tx::NName::first_v1(lock.to_hash()).to_b58()},
                {"lastName", last.to_b58()},
                {"noteData", note_data},
                {"assets", assets},
                {"isCoinbase", is_coinbase},
                {"spentOn", nullptr}};
}

Json make_note_fixtures(const Hash& owner, const Hash& other, const Hash& third, std::uint64_t tip,
                        std::uint64_t seed) {
    std::uint64_t counter = 0;
    // Each call takes the next number, so the order of the records below fixes their last names:
    // seed 2 hashes 2007 to 2014.
    auto last = [&] { return hash_atom(seed * 1000 + 7 + counter++); };
    const tx::SpendCondition standard = pkh_lock(owner);
    const tx::SpendCondition coinbase = coinbase_lock(owner);
    const tx::SpendCondition multisig{{tx::LockPrimitive::pkh(2, {owner, other, third})}};
    const tx::SpendCondition foreign = pkh_lock(other);
    // Clamped at page 0 for a small tip. The coinbase pages below are not clamped: they need a tip
    // of at least 100, or the unsigned subtraction wraps.
    const std::uint64_t page = tip >= 10 ? tip - 10 : 0;

    Json out = Json::object();
    out["std-lock-b64"] = make_note_record(standard, last(), page, 3276800, Json{{"lock", lock_b64(standard)}}, false);
    out["std-bare"] = make_note_record(standard, last(), page, 2621440, Json::object(), false);
    // The version is text here and a number in the other records.
    out["std-bare"]["version"] = "1";
    out["std-lock-obj"] = make_note_record(standard, last(), page, 1966080, Json{{"lock", lock_object(standard)}}, false);
    Json reconstructed = lock_object(standard);
    reconstructed["source"] = "reconstructed";
    out["std-reconstructed"] = make_note_record(standard, last(), page, 1310720, Json{{"lock", reconstructed}}, false);
    out["std-reconstructed"]["noteData"]["extra"] = nullptr;
    out["coinbase"] = make_note_record(coinbase, last(), tip - 99, 5242880, nullptr, true);
    out["coinbase-mature"] = make_note_record(coinbase, last(), tip - 100, 3932160, Json::object(), true);
    out["multisig"] = make_note_record(multisig, last(), page, 4587520, Json{{"lock", lock_b64(multisig)}}, false);
    out["foreign"] = make_note_record(foreign, last(), page, 5898240, Json{{"lock", lock_b64(foreign)}}, false);
    return out;
}

}  // namespace pellacor::engine
