#pragma once
// A value, or an HTTP status with the error text the caller sees.

#include <string>
#include <utility>
#include <variant>

namespace pellacor::devnet {

struct Failure {
    int status;
    std::string message;
};

template <class T>
class Outcome {
public:
    Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}
    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const Failure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

}  // namespace pellacor::devnet
