#pragma once
// The message-signing scheme of the service sign-in.
//
// digest    = hash_varlen([n, b0, b1, ..., b(n-1)]) over the n UTF-8 bytes of
//             the message, each byte one element;
// signature = Schnorr signature of the digest under the wallet's key, sent as
//             base58 of chal (32 bytes big-endian) followed by sig (32 bytes
//             big-endian);
// public_key = base58 of the 97-byte public-key form.

#include <string>
#include <string_view>

#include "pellacor/common/ops.hpp"
#include "pellacor/crypto/tip5.hpp"

namespace pellacor {

Hash login_message_digest(std::string_view message);

// Checks a sign-in signature for `address`: the public key must hash to the
// address and the signature must verify. Errors: "Invalid public key",
// "Signing address mismatch", "Invalid login signature".
Status verify_login_signature(std::string_view address, std::string_view message, std::string_view signature_b58,
                              std::string_view public_key_b58);

}  // namespace pellacor
