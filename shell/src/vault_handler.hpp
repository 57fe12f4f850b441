#pragma once
// The seam to the core message handler: the page's "vault:*" messages go
// through one VaultMessageHandler, which owns the vault session. Messages are
// handled one at a time, in the order sent, away from the window's thread.

#include <filesystem>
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

// The wallet's message handler over the desktop storage of `data_dir`.
std::unique_ptr<VaultMessageHandler> make_vault_handler(const std::filesystem::path& data_dir);

}  // namespace pellacor::shell
