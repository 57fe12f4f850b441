#pragma once
// The error of a request the service refuses: the HTTP status it answers
// with and the text the caller sees.

#include <string>
#include <utility>

#include "pellacor/common/result.hpp"

namespace pellacor::devnet {

struct HttpError {
    int status;
    std::string message;
};

template <class T>
using HttpResult = Result<T, HttpError>;

// A fault in the caller's request or parameters.
inline HttpError bad_request(std::string message) { return HttpError{400, std::move(message)}; }
inline HttpError unauthorized(std::string message) { return HttpError{401, std::move(message)}; }
inline HttpError not_found(std::string message) { return HttpError{404, std::move(message)}; }

}  // namespace pellacor::devnet
