/*
 * Parses JSON text and checks JSON values against limits on nesting depth and byte size, so that
 * recursive work on them stays bounded. Text is measured first by length and then by a bracket
 * scan, both before the parser runs. Values already built are walked with an explicit stack, so
 * the check itself does not recurse. Both ways of measuring count an array or object as one level
 * and a scalar as none.
 */
#include "pellacor/common/json_bounded.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace pellacor {

using Json = nlohmann::json;

namespace {

std::string too_deep(std::size_t max_depth) {
    return std::string(JSON_ERR_TOO_DEEP) + " (limit " + std::to_string(max_depth) + " levels)";
}
std::string too_large(std::size_t max_bytes) {
    return std::string(JSON_ERR_TOO_LARGE) + " (limit " + std::to_string(max_bytes) + " bytes)";
}

// The deepest bracket nesting of `text` outside strings, or max_depth + 1 as
// soon as it is passed. Malformed text is left to the parser.
std::size_t text_depth(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            // Brackets inside a string are not nesting: ["[["] has depth 1.
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > max_depth) return deepest;
                }
                break;
            case ']':
            case '}':
                // A surplus closing bracket must not wrap the unsigned depth; the parser rejects
                // such text afterwards.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

}  // namespace

Result<Json> parse_json_bounded(std::string_view text, std::size_t max_depth, std::size_t max_bytes) {
    if (text.size() > max_bytes) return Err(too_large(max_bytes));
    if (text_depth(text, max_depth) > max_depth) return Err(too_deep(max_depth));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // The parser's own text quotes the input, which may hold secrets: only the place is given.
        return Err(std::string(JSON_ERR_INVALID) + " (at byte " + std::to_string(e.byte) + ")");
    } catch (const Json::exception&) {
        return Err(std::string(JSON_ERR_INVALID));
    }
}

std::size_t json_depth(const Json& value, std::size_t stop_after) {
    std::size_t deepest = 0;
    // Each entry pairs a value with the number of levels around it. For [1,[2]] the outer array is
    // level 1, the inner one level 2, and the result is 2.
    std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        auto [v, above] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        const std::size_t here = above + 1;
        if (here > deepest) {
            deepest = here;
            // A container is reached only through its parent, so the depth grows one at a time and
            // this returns stop_after + 1.
            if (deepest > stop_after) return deepest;
        }
        for (const Json& child : *v)
            if (child.is_structured()) stack.emplace_back(&child, here);
    }
    return deepest;
}

Status check_json_bounds(const Json& value, std::size_t max_depth) {
    if (json_depth(value, max_depth) > max_depth) return Err(too_deep(max_depth));
    return {};
}

Status check_json_storable(const Json& value, std::size_t enclosing_levels, std::size_t max_bytes) {
    // The levels that will enclose the value count against the limit. The clamp keeps the unsigned
    // subtraction from wrapping; with no room left only a scalar passes.
    const std::size_t room = enclosing_levels >= JSON_MAX_DEPTH ? 0 : JSON_MAX_DEPTH - enclosing_levels;
    if (json_depth(value, room) > room) return Err(too_deep(JSON_MAX_DEPTH));
    // Non-finite numbers would be written as null: not the value stored.
    std::vector<const Json*> stack{&value};
    while (!stack.empty()) {
        const Json* v = stack.back();
        stack.pop_back();
        if (v->is_number_float() && !std::isfinite(v->get<double>()))
            return Err(std::string(JSON_ERR_NOT_STORABLE) + " (a number is not finite)");
        if (v->is_structured())
            for (const Json& child : *v) stack.push_back(&child);
    }
    std::string text;
    try {
        // The depth check has to come first because dump recurses. The strict handler makes it
        // throw on invalid UTF-8 instead of altering the text, which is built here only to be
        // measured.
        text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return Err(std::string(JSON_ERR_NOT_STORABLE) + " (a text is not valid UTF-8)");
    }
    if (text.size() > max_bytes) return Err(too_large(max_bytes));
    return {};
}

}  // namespace pellacor
