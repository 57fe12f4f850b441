#pragma once
#include "pellacor/common/ops.hpp"

namespace pellacor {
// Planner, builder and fee operations.
void register_builder_ops(OpTable& table);
// Blob tools and bridge intents.
void register_blob_ops(OpTable& table);
}  // namespace pellacor
