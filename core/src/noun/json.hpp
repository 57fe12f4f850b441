#pragma once
// Nouns as JSON, for diagnostic operations and tests: an atom is a decimal
// string, a cell a two-element array [head, tail], and an array of n > 2
// elements the right-nested tuple of its items.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor {

// Builds the noun in `slab`. Errors name the fault: "noun: expected a decimal
// string or an array", "noun: invalid decimal atom", "noun: array needs at
// least two elements". Accepts unsigned JSON numbers for atoms too.
Result<Noun> noun_from_json(const nlohmann::json& j, NounSlab& slab);

// Writes cells as two-element arrays. A noun whose tree holds more than
// `max_nouns` nouns (shared sub-nouns counted each time) fails with
// "noun too large for JSON".
Result<nlohmann::json> noun_to_json(Noun n, std::size_t max_nouns = 1'000'000);

}  // namespace pellacor
