/*
 * Keeps a table of named operations and runs them on JSON arguments, turning the outcome into one
 * reply object: success with optional data, or no success with an error text. Operations read
 * their arguments through the arg_ helpers, whose errors name the argument at fault and can be
 * returned as they are for OpTable::call to wrap. Exceptions thrown by an operation end up in the
 * same form of reply.
 */
#include "pellacor/common/ops.hpp"

#include <exception>

#include "pellacor/common/json_bounded.hpp"

namespace pellacor {

void OpTable::add(std::string name, OpGroup group, OpFn fn) {
    // The key is a separate copy because name is moved into the entry. Adding a name again
    // replaces its entry.
    std::string key = name;
    ops_[key] = OpEntry{std::move(name), group, std::move(fn)};
}

const OpEntry* OpTable::find(const std::string& name) const {
    auto it = ops_.find(name);
    return it == ops_.end() ? nullptr : &it->second;
}

std::vector<std::string> OpTable::names(OpGroup group) const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : ops_)
        if (entry.group == group) out.push_back(name);
    return out;
}

namespace {
Json failure(std::string message) { return Json{{"success", false}, {"error", std::move(message)}}; }
}  // namespace

Json OpTable::call(const std::string& name, const Json& args, OpContext& ctx) const {
    const OpEntry* entry = find(name);
    if (entry == nullptr) return failure("Unknown operation: " + name);
    if (!args.is_object()) return failure("Arguments must be a JSON object");
    // Measured before anything copies or prints the arguments (both recurse).
    if (auto st = check_json_bounds(args); !st.ok()) return failure(st.error());
    try {
        Result<Json> r = entry->fn(args, ctx);
        if (!r.ok()) return failure(r.error());
        Json out{{"success", true}};
        // A null result means success with nothing to report, so the reply then has no "data"
        // member.
        if (!r.value().is_null()) out["data"] = std::move(r).value();
        return out;
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("Unexpected failure in " + name);
    }
}

Result<const Json*> arg_member(const Json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end()) return Err(std::string("Missing argument: ") + name);
    // The pointer leads into args, so it is good only while args lives unchanged. A member set to
    // null counts as present and is left to the caller's type check.
    return &*it;
}

Result<std::string> arg_string(const Json& args, const char* name) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, name));
    if (!v->is_string()) return Err(std::string("Argument ") + name + " must be a string");
    return v->get<std::string>();
}

Result<SecretBytes> arg_secret(const Json& args, const char* name) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, name));
    if (!v->is_string()) return Err(std::string("Argument ") + name + " must be a string");
    // The text is read by reference, which avoids a temporary std::string that would be freed
    // without being wiped.
    return SecretBytes::from_string(v->get_ref<const std::string&>());
}

Result<std::vector<std::string>> arg_string_list(const Json& args, const char* name) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, name));
    const std::string error = std::string("Argument ") + name + " must be an array of strings";
    if (!v->is_array()) return Err(error);
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const Json& item : *v) {
        if (!item.is_string()) return Err(error);
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::uint64_t> arg_u64(const Json& args, const char* name) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, name));
    // Parsed text stores 5 as unsigned, but a value built from a C++ int is signed, so both are
    // accepted. -1 and 5.0 are refused.
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
        return Err(std::string("Argument ") + name + " must be a non-negative integer");
    return v->get<std::uint64_t>();
}

}  // namespace pellacor
