#pragma once
// QR codes for the receive screen: text in, SVG markup out.

#include <string>

#include "pellacor/common/result.hpp"

namespace pellacor::shell {

// Encodes `text` (UTF-8, byte mode, error correction level M) as an SVG of
// dark modules on a light background with a four-module quiet zone. Fails
// with "Text is too long for a QR code" or "Unable to encode QR code".
Result<std::string> qr_svg(const std::string& text);

}  // namespace pellacor::shell
