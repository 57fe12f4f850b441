#include "pellacor/common/ops.hpp"

namespace pellacor {

void register_engine_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
