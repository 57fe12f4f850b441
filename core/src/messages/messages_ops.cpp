/*
 * Registers no operations; the table passed in is left unchanged.
 */
#include "pellacor/common/ops.hpp"

namespace pellacor {

void register_messages_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
