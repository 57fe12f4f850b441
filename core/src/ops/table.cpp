#include "pellacor/common/ops.hpp"

namespace pellacor {

const OpTable& operation_table() {
    static const OpTable table = [] {
        OpTable t;
        register_storage_ops(t);
        register_noun_ops(t);
        register_crypto_ops(t);
        register_tx_ops(t);
        register_vault_ops(t);
        register_engine_ops(t);
        register_proto_ops(t);
        return t;
    }();
    return table;
}

}  // namespace pellacor
