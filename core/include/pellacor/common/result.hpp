#pragma once
// Result<T>: a value or the error text that reaches the user unchanged.
//
// A caller that answers a failure in more than one way (an HTTP status, a
// process exit code) names its own error type E; E holds the text in a
// `message` member beside whatever else the caller needs, and error() gives
// that text in either case.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pellacor {

struct Error {
    std::string message;
};

inline Error Err(std::string message) { return Error{std::move(message)}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).message; }
    const E& failure() const { return std::get<1>(v_); }
    E take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_->message; }
    const E& failure() const { return *error_; }
    E take_error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace pellacor

// Returns the error of a failed Result from the enclosing function, which
// answers with the same error type.
#define PELLACOR_TRY(expr)                                     \
    do {                                                       \
        auto&& pellacor_try_r_ = (expr);                       \
        if (!pellacor_try_r_.ok())                             \
            return pellacor_try_r_.failure();                  \
    } while (0)

// Binds the value of a Result to `var`, or returns its error.
#define PELLACOR_ASSIGN_CAT_(a, b) a##b
#define PELLACOR_ASSIGN_CAT(a, b) PELLACOR_ASSIGN_CAT_(a, b)
#define PELLACOR_ASSIGN(var, expr) PELLACOR_ASSIGN_IMPL_(var, expr, PELLACOR_ASSIGN_CAT(pellacor_r_, __LINE__))
#define PELLACOR_ASSIGN_IMPL_(var, expr, tmp)                  \
    auto tmp = (expr);                                         \
    if (!tmp.ok()) return std::move(tmp).take_error();         \
    var = std::move(tmp).value()
