#include "pellacor/common/ops.hpp"

namespace pellacor {

void register_crypto_ops(OpTable& table) { (void)table; }

}  // namespace pellacor
