// The blob tools on arbitrary text: inspect, convert, sign with a fixed key,
// and verify a draft against a "signed" blob (the input split at its first
// newline). Each must answer with a result or an error text, never crash,
// and a blob the signer accepts must still inspect with the same id.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pellacor/common/secret.hpp"
#include "pellacor/engine/blob.hpp"

using namespace pellacor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto inspected = engine::inspect_tx_jam(text);
    (void)engine::to_raw_tx_jam(text);
    (void)engine::to_wallet_tx_jam(text);
    static const SecretBytes key = [] {
        SecretBytes k(32);
        for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i + 1);
        return k;
    }();
    auto signed_blob = engine::sign_tx_jam_with_key(key, text, std::nullopt);
    if (signed_blob.ok()) {
        auto again = engine::inspect_tx_jam(signed_blob->base64_tx);
        if (!again.ok() || !inspected.ok() || again->tx_id != inspected->tx_id) std::abort();
    }
    const std::size_t nl = text.find('\n');
    if (nl != std::string_view::npos) (void)engine::verify_signed_draft(text.substr(0, nl), text.substr(nl + 1));
    return 0;
}
