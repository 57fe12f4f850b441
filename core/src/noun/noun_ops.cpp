// Diagnostic operations on nouns: jam, cue and the base64 carrier.
#include "pellacor/common/bytes.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/noun/jam.hpp"
#include "noun/json.hpp"

namespace pellacor {

namespace {

// noun_from_json builds into the local slab, which stays alive until jam has run and the hex text
// is made.
Result<Json> op_jam(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(const Json* j, arg_member(args, "noun"));
    NounSlab slab;
    PELLACOR_ASSIGN(Noun n, noun_from_json(*j, slab));
    return Json{{"hex", hex_encode(jam(n))}};
}

// Undoes op_jam. Bad hex, bytes that do not cue and a noun noun_to_json refuses each end the call
// with that step's own error.
Result<Json> op_cue(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string hex, arg_string(args, "hex"));
    PELLACOR_ASSIGN(Bytes bytes, hex_decode(hex));
    PELLACOR_ASSIGN(NounSlab slab, cue(bytes));
    PELLACOR_ASSIGN(Json j, noun_to_json(slab.root()));
    return Json{{"noun", std::move(j)}};
}

// Goes from base64 text straight to JSON; d stays in scope until noun_to_json has read its noun.
Result<Json> op_decode_noun(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string text, arg_string(args, "text"));
    PELLACOR_ASSIGN(std::string field, arg_string(args, "field"));
    PELLACOR_ASSIGN(DecodedNoun d, decode_base64(text, field));
    PELLACOR_ASSIGN(Json j, noun_to_json(d.noun()));
    return Json{{"noun", std::move(j)}};
}

}  // namespace

// Reached through register_core_ops, so these names are in the table before those of added
// modules.
void register_noun_ops(OpTable& table) {
    table.add("dev.jam", OpGroup::Diagnostic, op_jam);
    table.add("dev.cue", OpGroup::Diagnostic, op_cue);
    table.add("dev.decodeNoun", OpGroup::Diagnostic, op_decode_noun);
}

}  // namespace pellacor
