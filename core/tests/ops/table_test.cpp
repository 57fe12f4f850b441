#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "pellacor/common/ops.hpp"

using namespace pellacor;

namespace {

void register_extra_ops(OpTable& table) {
    table.add("extra.echo", OpGroup::Device, [](const Json& args, OpContext&) -> Result<Json> { return args; });
}

void register_late_ops(OpTable& table) {
    table.add("late.echo", OpGroup::Device, [](const Json& args, OpContext&) -> Result<Json> { return args; });
}

// Runs in a fresh process (the death-test child), where the table was not
// built yet; the exit code says which step failed.
[[noreturn]] void join_modules_then_use_the_table() {
    if (!add_operation_module(register_extra_ops).ok()) std::exit(10);
    if (!add_operation_module(register_extra_ops).ok()) std::exit(11);  // the same module twice
    const OpTable& table = operation_table();
    const OpEntry* extra = table.find("extra.echo");
    if (extra == nullptr || extra->group != OpGroup::Device) std::exit(12);
    OpContext ctx;
    if (table.call("extra.echo", Json{{"a", 1}}, ctx) != Json{{"success", true}, {"data", {{"a", 1}}}}) std::exit(13);
    if (table.find("cheetahPkhB58") == nullptr) std::exit(14);  // the core's own operations are all there
    // Once in use, the table takes no further module and stays as it was.
    if (add_operation_module(register_late_ops).ok()) std::exit(15);
    if (operation_table().find("late.echo") != nullptr) std::exit(16);
    if (!add_operation_module(register_extra_ops).ok()) std::exit(17);
    std::exit(0);
}

}  // namespace

TEST(OperationTable, ModulesJoinAtStartUpOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(join_modules_then_use_the_table(), testing::ExitedWithCode(0), "");
}

TEST(OperationTable, CoreModulesAreTheProcessTable) {
    // Nothing added a module in this process: both hold the same operations.
    OpTable core;
    register_core_ops(core);
    for (OpGroup g : {OpGroup::Wallet, OpGroup::Stateless, OpGroup::Storage, OpGroup::Diagnostic, OpGroup::Device})
        EXPECT_EQ(core.names(g), operation_table().names(g));
    EXPECT_TRUE(operation_table().names(OpGroup::Device).empty());
    EXPECT_FALSE(add_operation_module(register_late_ops).ok());
}
