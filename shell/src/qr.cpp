/*
 * Turns text into a QR symbol with libqrencode and draws it as one SVG path, merging neighbouring
 * dark modules of a row into one rectangle to keep the markup short.
 */
#include "qr.hpp"

#include <cerrno>
#include <memory>

#include <qrencode.h>

namespace pellacor::shell {

Result<std::string> qr_svg(const std::string& text) {
    if (text.empty()) return Err("Unable to encode QR code");
    if (text.size() > 2331) return Err("Text is too long for a QR code");  // byte capacity at level M
    // The failure branch reads errno, so a leftover ERANGE from an earlier call must not be
    // mistaken for text that is too long.
    errno = 0;
    // The length is passed explicitly, so zero bytes in the text do not end it.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code) return Err(errno == ERANGE ? "Text is too long for a QR code" : "Unable to encode QR code");
    const int n = code->width;
    const int quiet = 4;
    const int size = n + 2 * quiet;
    std::string path;
    path.reserve(static_cast<std::size_t>(n) * n * 4);
    for (int y = 0; y < n; ++y) {
        int x = 0;
        while (x < n) {
            // Bit 0 of a module byte marks it dark.
            if (!(code->data[y * n + x] & 1)) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < n && (code->data[y * n + x + run] & 1)) ++run;
            // Seven dark modules from column 0 of row 0 give "M4 4h7v1h-7z", shifted by the quiet
            // zone.
            path += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h" + std::to_string(run) +
                    "v1h-" + std::to_string(run) + "z";
            x += run;
        }
    }
    std::string s = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + s + " " + s +
           "\" shape-rendering=\"crispEdges\"><rect width=\"" + s + "\" height=\"" + s +
           "\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"" + path + "\"/></svg>";
}

}  // namespace pellacor::shell
