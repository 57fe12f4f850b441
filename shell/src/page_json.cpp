/*
 * Moves JSON between text and values under size and depth limits, and overwrites the memory it
 * passed through. parse_page_json feeds nlohmann's event parser into BoundedSax, which builds the
 * tree and can stop it midway. check_page_json applies similar limits to a value that already
 * exists, and serialize_page_json writes a value back to text. Walks over finished values use an
 * explicit list of pending nodes, so deep nesting cannot exhaust the call stack.
 */
#include "page_json.hpp"

#include <vector>

#include "pellacor/common/secret.hpp"

namespace pellacor::shell {

void wipe_memory(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) secure_wipe(p, n);
}

void wipe_text(WipedString& text) noexcept {
    wipe_memory(text.data(), text.size());
    text.clear();
}

namespace {

// Builds the value like nlohmann's own DOM parser, with a depth limit that
// stops the parse at once, and wipes the lexer's token buffer after each
// string so the last (or longest) one does not linger in freed memory.
class BoundedSax {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit BoundedSax(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)) != nullptr; }
    bool string(string_t& v) {
        // The value gets its own copy, so the lexer's buffer can be overwritten right after.
        bool ok = put(Json(v)) != nullptr;
        wipe_memory(v.data(), v.size());
        return ok;
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    // The key waits in key_ until the next event brings its value; put then uses it and wipes it.
    bool key(string_t& k) {
        key_ = k;
        wipe_memory(k.data(), k.size());
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failed_ = true;
        return false;
    }

    bool too_deep = false;
    bool failed_ = false;

private:
    // Places v at the root, at the end of the open array, or under key_ in the open object, and
    // returns its address for open to stack. Those addresses stay valid because a container gets
    // no new element while a child of it is open, so an array never reallocates under a stacked
    // pointer.
    Json* put(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // A repeated key finds the existing slot, so the last value wins.
        Json& slot = parent[key_];
        slot = std::move(v);
        wipe_memory(key_.data(), key_.size());
        return &slot;
    }
    bool open(Json v) {
        // The stack holds the containers now open. With 63 open the next is level 64 and accepted;
        // with 64 open the next is refused, which ends the parse.
        if (stack_.size() + 1 > PAGE_JSON_MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        Json* at = put(std::move(v));
        stack_.push_back(at);
        return true;
    }

    Json& root_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

Result<Json> parse_page_json(std::string_view text) {
    if (text.size() > PAGE_JSON_MAX_BYTES) return Err(PAGE_JSON_TOO_LARGE);
    Json root;
    BoundedSax sax(root);
    bool ok = false;
    try {
        // The last two arguments refuse text after the value and refuse comments.
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
    } catch (...) {
        ok = false;
    }
    // Tested first because stopping for depth also makes ok false, and the caller should get the
    // more exact message.
    if (sax.too_deep) {
        wipe_json(root);
        return Err(PAGE_JSON_TOO_DEEP);
    }
    if (!ok || sax.failed_) {
        wipe_json(root);
        return Err("Malformed message");
    }
    return root;
}

// Counts an estimate rather than the exact text length. For {"a":"bc"} the key adds 1 + 4, the
// object 2 and the string 2 + 2, so 11 in all. Numbers, booleans and nulls count 8 each.
Status check_page_json(const Json& value, std::size_t max_depth, std::size_t max_bytes) {
    std::vector<std::pair<const Json*, std::size_t>> todo{{&value, 1}};
    std::size_t bytes = 0;
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (v->is_structured()) {
            // Only containers are tested, so a plain value inside the deepest allowed container
            // passes.
            if (depth > max_depth) return Err(PAGE_JSON_TOO_DEEP);
            if (v->is_object()) {
                for (auto it = v->begin(); it != v->end(); ++it) {
                    bytes += it.key().size() + 4;
                    todo.emplace_back(&it.value(), depth + 1);
                }
            } else {
                for (const auto& e : *v) todo.emplace_back(&e, depth + 1);
            }
            bytes += 2;
        } else if (v->is_string()) {
            bytes += v->get_ref<const std::string&>().size() + 2;
        } else {
            bytes += 8;
        }
        if (bytes > max_bytes) return Err(PAGE_JSON_TOO_LARGE);
    }
    return {};
}

void wipe_json(Json& value) {
    std::vector<Json*> todo{&value};
    while (!todo.empty()) {
        Json* v = todo.back();
        todo.pop_back();
        if (v->is_string()) {
            auto& s = v->get_ref<std::string&>();
            wipe_memory(s.data(), s.size());
        } else if (v->is_binary()) {
            auto& b = v->get_binary();
            wipe_memory(b.data(), b.size());
        } else if (v->is_structured()) {
            for (auto& e : *v) todo.push_back(&e);
        }
    }
    // nlohmann destroys nested values without recursion.
    value = nullptr;
}

WipedString serialize_page_json(const Json& value) {
    WipedString out;
    nlohmann::detail::serializer<Json> s(
        nlohmann::detail::output_adapter<char, WipedString>(out), ' ', Json::error_handler_t::replace);
    // No indentation, and non-ASCII characters stay as UTF-8 instead of being escaped.
    s.dump(value, false, false, 0);
    return out;
}

}  // namespace pellacor::shell
