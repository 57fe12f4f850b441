// The vault message envelope: any JSON message to the handler answers with
// {"success":true,...} or {"success":false,"error":text}, never throws or
// crashes. Messages that derive a key from a password (creating and unlocking
// a vault, checking a password) are left out: each takes a second by design.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/common/ops.hpp"
#include "pellacor/messages/handler.hpp"

using namespace pellacor;

namespace {

class MemoryStore : public VaultRecordStore {
public:
    Result<std::optional<Json>> load() override { return record_; }
    Status save(const Json& record) override {
        record_ = record;
        return {};
    }
    Status erase() override {
        record_.reset();
        return {};
    }

private:
    std::optional<Json> record_;
};

bool derives_a_key(const Json& m) {
    if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) return false;
    const std::string type = m["type"].get<std::string>();
    return m.contains("password") || type == "vault:newVault" || type == "vault:unlock" ||
           type == "vault:checkPassword" || type == "vault:exportWallet";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json message = Json::parse(data, data + size, nullptr, false);
    if (message.is_discarded() || derives_a_key(message)) return 0;
    static VaultMessageHandler handler(std::make_unique<MemoryStore>());
    Json answer = handler.handle(message);
    if (!answer.is_object() || !answer.contains("success") || !answer["success"].is_boolean()) std::abort();
    if (!answer["success"].get<bool>() && (!answer.contains("error") || !answer["error"].is_string())) std::abort();
    return 0;
}
