#include "vault_handler.hpp"

#include "pellacor/common/ops.hpp"
#include "pellacor/messages/handler.hpp"

namespace pellacor::shell {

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
