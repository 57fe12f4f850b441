#include "engine_ops_internal.hpp"

namespace pellacor {

void register_blob_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
