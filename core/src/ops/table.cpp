/*
 * Builds the process's one operation table on first use: core operations first, then added modules
 * in the order they came.
 */
#include "pellacor/common/ops.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace pellacor {

namespace {

std::mutex g_modules_mu;
std::vector<OpModule> g_modules;
bool g_table_built = false;

}  // namespace

void register_core_ops(OpTable& table) {
    register_storage_ops(table);
    register_noun_ops(table);
    register_crypto_ops(table);
    register_tx_ops(table);
    register_vault_ops(table);
    register_engine_ops(table);
    register_proto_ops(table);
}

Status add_operation_module(OpModule module) {
    std::lock_guard lock(g_modules_mu);
    if (std::find(g_modules.begin(), g_modules.end(), module) != g_modules.end()) return {};
    // A repeated module is answered above with success, even after the build; only a new one is
    // refused here.
    if (g_table_built) return Err("The operation table is already in use");
    g_modules.push_back(module);
    return {};
}

const OpTable& operation_table() {
    static const OpTable table = [] {
        OpTable t;
        register_core_ops(t);
        std::lock_guard lock(g_modules_mu);
        g_table_built = true;
        // Modules run with g_modules_mu held, so a module must not call add_operation_module.
        for (OpModule module : g_modules) module(t);
        return t;
    }();
    return table;
}

}  // namespace pellacor
