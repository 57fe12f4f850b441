/*
 * Reads and writes gRPC-web bodies, which are frames laid end to end: a flag byte, a four-byte
 * big-endian length, then the payload. Parsing returns the flags uninterpreted, while the builders
 * write 0x00 for a message and 0x80 for the trailers that carry the status.
 */
#include "grpc_web.hpp"

namespace pellacor::devnet {

// An empty body gives an empty list. One incomplete frame fails the whole body, and the frames
// before it are dropped.
Result<std::vector<GrpcFrame>> parse_grpc_frames(std::string_view body) {
    std::vector<GrpcFrame> frames;
    std::size_t pos = 0;
    while (pos < body.size()) {
        if (body.size() - pos < 5) return Err("truncated gRPC-web frame");
        // The step through uint8_t matters where char is signed: 0x80 would otherwise widen to
        // 0xFFFFFF80 and spoil the length. Length bytes 00 00 01 02 give 258.
        auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[pos + i])); };
        std::uint32_t len = (b(1) << 24) | (b(2) << 16) | (b(3) << 8) | b(4);
        GrpcFrame f;
        f.flag = static_cast<std::uint8_t>(body[pos]);
        pos += 5;
        // Comparing with the bytes left avoids computing pos + len, which could wrap where size_t
        // has 32 bits.
        if (body.size() - pos < len) return Err("truncated gRPC-web frame");
        f.payload.assign(body.substr(pos, len));
        pos += len;
        frames.push_back(std::move(f));
    }
    return frames;
}

namespace {
std::string frame(std::uint8_t flag, std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 5);
    auto n = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<char>(flag));
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(payload);
    return out;
}
}  // namespace

std::string grpc_data_frame(std::string_view message) { return frame(0x00, message); }

std::string grpc_trailer_frame(GrpcStatus status, std::string_view message) {
    std::string text = "grpc-status: " + std::to_string(static_cast<int>(status)) + "\r\n";
    // Encoding the message keeps a line break inside it from ending the trailer line early.
    if (!message.empty()) text += "grpc-message: " + percent_encode(message) + "\r\n";
    return frame(0x80, text);
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // A percent sign is not in the kept set, so it becomes %25 and decoding stays unambiguous.
        // Other text is encoded byte by byte: a space gives %20, a UTF-8 "é" gives %C3%A9.
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace pellacor::devnet
