/*
 * Fills the operation table by running the builder and blob registrations in turn.
 */
#include "engine_ops_internal.hpp"

namespace pellacor {

void register_engine_ops(OpTable& table) {
    register_builder_ops(table);
    register_blob_ops(table);
}

}  // namespace pellacor
