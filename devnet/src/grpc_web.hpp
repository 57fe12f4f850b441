#pragma once
// gRPC-web framing: each message is a 5-byte prefix (flag byte, 4-byte
// big-endian length) and its payload; flag 0x80 marks the trailer frame, whose
// payload is HTTP/1-style header lines ("grpc-status: 0\r\n...").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pellacor/common/result.hpp"

namespace pellacor::devnet {

// gRPC status codes used by the service.
enum class GrpcStatus : int {
    Ok = 0,
    InvalidArgument = 3,
    NotFound = 5,
    AlreadyExists = 6,
    PermissionDenied = 7,
    FailedPrecondition = 9,
    Unimplemented = 12,
    Internal = 13,
    Unavailable = 14,
    Unauthenticated = 16,
};

struct GrpcFrame {
    std::uint8_t flag = 0;
    std::string payload;
};

// Splits a request body into frames. Errors: "truncated gRPC-web frame".
Result<std::vector<GrpcFrame>> parse_grpc_frames(std::string_view body);

std::string grpc_data_frame(std::string_view message);
// Trailer frame with "grpc-status" and, when not empty, the percent-encoded
// "grpc-message".
std::string grpc_trailer_frame(GrpcStatus status, std::string_view message);
// Percent-encoding with the rules of URI components.
std::string percent_encode(std::string_view text);

}  // namespace pellacor::devnet
