#pragma once
// Result<T>: a value or the error text that reaches the user unchanged.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pellacor {

struct Error {
    std::string message;
};

inline Error Err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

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
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    Error take_error() && { return Error{std::move(error_)}; }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace pellacor

// Returns the error of a failed Result from the enclosing function.
#define PELLACOR_TRY(expr)                                     \
    do {                                                       \
        auto&& pellacor_try_r_ = (expr);                       \
        if (!pellacor_try_r_.ok())                             \
            return ::pellacor::Err(pellacor_try_r_.error());   \
    } while (0)

// Binds the value of a Result to `var`, or returns its error.
#define PELLACOR_ASSIGN_CAT_(a, b) a##b
#define PELLACOR_ASSIGN_CAT(a, b) PELLACOR_ASSIGN_CAT_(a, b)
#define PELLACOR_ASSIGN(var, expr) PELLACOR_ASSIGN_IMPL_(var, expr, PELLACOR_ASSIGN_CAT(pellacor_r_, __LINE__))
#define PELLACOR_ASSIGN_IMPL_(var, expr, tmp)                  \
    auto tmp = (expr);                                         \
    if (!tmp.ok()) return ::pellacor::Err(tmp.error());        \
    var = std::move(tmp).value()
