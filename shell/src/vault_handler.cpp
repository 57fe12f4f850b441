#include "vault_handler.hpp"

#include "pellacor/common/ops.hpp"
#include "pellacor/messages/handler.hpp"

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

namespace {

// The wallet's message handler over the desktop storage of `data_dir`. The
// command router calls it from its one vault queue, so messages stay strictly
// ordered and off the window's thread.
class CoreVaultHandler final : public VaultMessageHandler {
public:
    explicit CoreVaultHandler(const std::filesystem::path& data_dir)
        : handler_(make_desktop_record_store(data_dir)) {}
    Json handle(const Json& message) override { return handler_.handle(message); }

private:
    pellacor::VaultMessageHandler handler_;
};

}  // namespace

std::unique_ptr<VaultMessageHandler> make_vault_handler(const std::filesystem::path& data_dir) {
    return std::make_unique<CoreVaultHandler>(data_dir);
}

}  // namespace pellacor::shell
