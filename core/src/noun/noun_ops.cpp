#include "pellacor/common/ops.hpp"

namespace pellacor {

void register_noun_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
