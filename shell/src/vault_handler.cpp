#include "vault_handler.hpp"

#include "pellacor/common/ops.hpp"

namespace pellacor::shell {

namespace {
Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }
}  // namespace

Json UnavailableVaultHandler::handle(const Json& message) {
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string())
        return failure("Invalid message");
    const std::string type = message["type"].get<std::string>();
    if (type == "vault:suspend") return Json{{"success", true}};
    if (type == "vault:status") {
        OpContext ctx{data_dir_};
        Json got = operation_table().call("desktop_storage_get", Json{{"keys", Json::array({"quarle_vault_v1"})}}, ctx);
        if (!got.value("success", false)) return failure(got.value("error", std::string("Vault unavailable")));
        bool exists = got.contains("data") && got["data"].is_object() && got["data"].contains("quarle_vault_v1");
        return Json{{"success", true}, {"data", {{"exists", exists}, {"unlocked", false}}}};
    }
    return failure("Vault unavailable");
}

std::unique_ptr<VaultMessageHandler> make_vault_handler(const std::filesystem::path& data_dir) {
    return std::make_unique<UnavailableVaultHandler>(data_dir);
}

}  // namespace pellacor::shell
