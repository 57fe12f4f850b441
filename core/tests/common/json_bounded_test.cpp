// Bounded JSON: depth and size limits checked before a value is built, depth
// of built values measured without recursion, and the storable check.

#include "pellacor/common/json_bounded.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace pellacor;
using Json = nlohmann::json;

namespace {

// The nesting depth equals levels as long as inner is a scalar: nested(2) gives "[[1]]", which is
// two levels deep.
std::string nested(std::size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Searching backwards from position 0 can match at the start alone, so the rest of the string is
// not scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(JsonBounded, ParseRefusesWhatBreaksALimit) {
    struct Case {
        const char* name;
        std::string text;
        // Limits are set per row so that a short text can break them: the "too large" row is 102
        // bytes with its quotes against a limit of 50. A bare scalar opens no level and so passes
        // with depth 0.
        std::size_t max_depth, max_bytes;
        const char* error;  // prefix; nullptr: parses
    } cases[] = {
        {"100,000 levels", nested(100'000), JSON_MAX_DEPTH, JSON_MAX_BYTES, JSON_ERR_TOO_DEEP},
        {"100,000 object levels", std::string(100'000, '{') + std::string(100'000, '}'), JSON_MAX_DEPTH, JSON_MAX_BYTES, JSON_ERR_TOO_DEEP},
        {"one level past the limit", nested(JSON_MAX_DEPTH + 1), JSON_MAX_DEPTH, JSON_MAX_BYTES, JSON_ERR_TOO_DEEP},
        {"exactly at the limit", nested(JSON_MAX_DEPTH), JSON_MAX_DEPTH, JSON_MAX_BYTES, nullptr},
        {"brackets inside strings do not count", "[\"" + std::string(500, '[') + "\\\"]\"]", 2, JSON_MAX_BYTES, nullptr},
        {"escaped quote keeps the string open", R"(["\"[[[[", 1])", 1, JSON_MAX_BYTES, nullptr},
        {"tighter depth", R"({"a":{"b":[1]}})", 2, JSON_MAX_BYTES, JSON_ERR_TOO_DEEP},
        {"too large", "\"" + std::string(100, 'x') + "\"", JSON_MAX_DEPTH, 50, JSON_ERR_TOO_LARGE},
        {"syntax error", "{\"password\":\"hunter2\"", JSON_MAX_DEPTH, JSON_MAX_BYTES, JSON_ERR_INVALID},
        {"unbalanced closers", "]]]]", JSON_MAX_DEPTH, JSON_MAX_BYTES, JSON_ERR_INVALID},
        {"scalar", "42", 0, JSON_MAX_BYTES, nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_json_bounded(c.text, c.max_depth, c.max_bytes);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_TRUE(starts_with(r.error(), c.error)) << c.name << ": " << r.error();
            // Parser texts quote the input; ours never do.
            EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << c.name;
        }
    }
    // The message is spelled out with its number, so a change of the depth limit has to be made
    // here as well.
    EXPECT_EQ(parse_json_bounded(nested(100'000)).error(), "JSON nesting is too deep (limit 128 levels)");
    // In a braced Json value, a list of pairs that start with a string becomes an object and other
    // lists become arrays, so this reads as an object holding an array whose second item is an
    // object.
    EXPECT_EQ(*parse_json_bounded(R"({"a":[1,{"b":null}]})"), (Json{{"a", {1, {{"b", nullptr}}}}}));
}

TEST(JsonBounded, DepthOfBuiltValuesWithoutRecursion) {
    // Built by the (iterative) parser with no limit, as a careless caller would.
    Json deep = Json::parse(nested(100'000));
    // Asks for more than the limit and not for 100,000, so a count that stops early still passes.
    EXPECT_GT(json_depth(deep), JSON_MAX_DEPTH);
    EXPECT_TRUE(starts_with(check_json_bounds(deep).error(), JSON_ERR_TOO_DEEP));
    EXPECT_EQ(json_depth(Json(7)), 0u);
    EXPECT_EQ(json_depth(Json::array()), 1u);
    // The four levels are the outer object, its array, the inner object and the empty array, which
    // counts although it holds nothing.
    EXPECT_EQ(json_depth(Json{{"a", {1, {{"b", Json::array()}}}}}), 4u);
    EXPECT_TRUE(check_json_bounds(Json{{"a", {1, 2}}}, 2).ok());
    // The inner {2} is an array of its own, making three levels against the limit of 2 that the
    // value above just meets.
    EXPECT_FALSE(check_json_bounds(Json{{"a", {1, {2}}}}, 2).ok());
}

TEST(JsonBounded, StorableValuesOnly) {
    // JSON has no notation for NaN, and the bytes 0xff and 0xfe do not occur in valid UTF-8, so
    // neither value could be written and read back.
    Json nan_inside = Json{{"x", {1.0, std::numeric_limits<double>::quiet_NaN()}}};
    Json bad_utf8 = Json{{"t", std::string("\xff\xfe")}};
    Json at_room = Json::parse(nested(JSON_MAX_DEPTH - 1));
    Json past_room = Json::parse(nested(JSON_MAX_DEPTH));
    struct Case {
        const char* name;
        const Json* value;
        const char* error;
    } cases[] = {
        {"not finite", &nan_inside, JSON_ERR_NOT_STORABLE},
        {"invalid UTF-8", &bad_utf8, JSON_ERR_NOT_STORABLE},
        {"fills the file's depth", &at_room, nullptr},
        {"one level too many inside the file", &past_room, JSON_ERR_TOO_DEEP},
    };
    for (const auto& c : cases) {
        // The second argument counts the levels that will surround the value. With the limit of
        // 128, a value 127 deep fits inside one more level and one 128 deep does not.
        Status st = check_json_storable(*c.value, 1);
        if (c.error == nullptr) EXPECT_TRUE(st.ok()) << c.name << ": " << (st.ok() ? "" : st.error());
        else EXPECT_TRUE(!st.ok() && starts_with(st.error(), c.error)) << c.name;
    }
    // With its quotes the string takes 66 bytes as text, past the limit of 32 passed here.
    EXPECT_TRUE(starts_with(check_json_storable(Json(std::string(64, 'x')), 0, 32).error(), JSON_ERR_TOO_LARGE));
}
