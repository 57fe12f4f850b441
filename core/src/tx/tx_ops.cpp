#include "pellacor/common/ops.hpp"

namespace pellacor {

void register_tx_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
