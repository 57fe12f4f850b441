#include "pellacor/common/ops.hpp"

namespace pellacor {

void register_storage_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
