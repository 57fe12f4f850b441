#include "pellacor/common/ops.hpp"

namespace pellacor {

void register_vault_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
