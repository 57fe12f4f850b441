#include "engine_ops_internal.hpp"

namespace pellacor {

void register_builder_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
