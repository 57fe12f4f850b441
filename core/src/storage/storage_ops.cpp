// The three desktop-storage operations of the operation table.

#include "pellacor/common/ops.hpp"
#include "storage/desktop_storage.hpp"

namespace pellacor {

namespace {

// Gathers the "keys" argument as an all-or-nothing list: one non-string element rejects the whole
// call before storage is touched. Order and duplicates are passed on as given, and an empty array
// yields an empty list, not an error.
Result<std::vector<std::string>> arg_keys(const Json& args) {
    PELLACOR_ASSIGN(const Json* keys, arg_member(args, "keys"));
    if (!keys->is_array()) return Err("Argument keys must be a list of strings");
    std::vector<std::string> out;
    out.reserve(keys->size());
    for (const auto& k : *keys) {
        if (!k.is_string()) return Err("Argument keys must be a list of strings");
        out.push_back(k.get<std::string>());
    }
    return out;
}

}  // namespace

void register_storage_ops(OpTable& table) {
    // A DesktopStorage is built from ctx.data_dir on each call and the lambda captures nothing, so
    // no storage state is held here between operations.
    table.add("desktop_storage_get", OpGroup::Storage, [](const Json& args, OpContext& ctx) -> Result<Json> {
        PELLACOR_ASSIGN(auto keys, arg_keys(args));
        return storage::DesktopStorage(ctx.data_dir).get(keys);
    });
    table.add("desktop_storage_set", OpGroup::Storage, [](const Json& args, OpContext& ctx) -> Result<Json> {
        PELLACOR_ASSIGN(const Json* items, arg_member(args, "items"));
        if (!items->is_object()) return Err("Argument items must be an object");
        // A failure from set leaves the lambda here, so the JSON null below is returned after
        // success alone.
        PELLACOR_TRY(storage::DesktopStorage(ctx.data_dir).set(*items));
        return Json(nullptr);
    });
    table.add("desktop_storage_remove", OpGroup::Storage, [](const Json& args, OpContext& ctx) -> Result<Json> {
        PELLACOR_ASSIGN(auto keys, arg_keys(args));
        PELLACOR_TRY(storage::DesktopStorage(ctx.data_dir).remove(keys));
        return Json(nullptr);
    });
}

}  // namespace pellacor
