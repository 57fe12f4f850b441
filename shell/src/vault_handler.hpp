#pragma once
// The seam to the core message handler: the page's "vault:*" messages go
// through one VaultMessageHandler, which owns the vault session. Messages are
// handled one at a time, in the order sent, away from the window's thread.

#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

namespace pellacor::shell {

using Json = nlohmann::json;

class VaultMessageHandler {
public:
    virtual ~VaultMessageHandler() = default;
    // Answers one message {type, ...fields} with the envelope
    // {success: true, data?} or {success: false, error}. Never throws.
    virtual Json handle(const Json& message) = 0;
};

// Stands in until the wallet's handler is wired in: "vault:status" reports
// whether a vault record is stored (never unlocked), "vault:suspend" succeeds,
// and every other message answers "Vault unavailable".
class UnavailableVaultHandler final : public VaultMessageHandler {
public:
    explicit UnavailableVaultHandler(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    Json handle(const Json& message) override;

private:
    std::filesystem::path data_dir_;
};

// The handler the program uses; replaced when the message handler lands.
std::unique_ptr<VaultMessageHandler> make_vault_handler(const std::filesystem::path& data_dir);

}  // namespace pellacor::shell
