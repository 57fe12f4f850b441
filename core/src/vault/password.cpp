// The password rule for new vaults.

#include "pellacor/vault/password.hpp"

namespace pellacor::vault {

// Counts UTF-16 code units without converting: a sequence of one to three bytes adds 1 and a
// four-byte one adds 2. A byte that starts no matching sequence counts as 1 and the scan moves on
// by one byte, so malformed input still ends. "A", then C3 A9, then F0 9F 98 80 gives 1 + 1 + 2 =
// 4.
std::size_t password_length(std::string_view password) {
    std::size_t units = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(password[k]); };
    const auto continuation = [&](std::size_t k) { return k < password.size() && (byte(k) & 0xC0) == 0x80; };
    while (i < password.size()) {
        const unsigned char b = byte(i);
        std::size_t len = 1;
        std::size_t count = 1;
        if (b >= 0xC2 && b <= 0xDF && continuation(i + 1)) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
            len = 4;
            count = 2;  // a surrogate pair
        }
        units += count;
        i += len;
    }
    return units;
}

Status check_new_password(std::string_view password) {
    if (password_length(password) < MIN_PASSWORD_LENGTH) return Err(PASSWORD_TOO_SHORT);
    return {};
}

}  // namespace pellacor::vault
