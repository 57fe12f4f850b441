#pragma once
// A name -> handler registry: the one way the native code dispatches by name
// (messages, RPC methods, command-line commands). The operation table
// (ops.hpp) is the same pattern with a caller group per entry.
//
//   Registry<Handler> r;
//   r.add("vault:status", &status);
//   if (const Handler* h = r.find(type)) return (*h)(args);

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellacor {

template <class Fn>
class Registry {
public:
    Registry() = default;
    Registry(std::initializer_list<std::pair<const std::string, Fn>> entries) : entries_(entries) {}

    // Adds or replaces the handler of `name`.
    void add(std::string name, Fn fn) { entries_.insert_or_assign(std::move(name), std::move(fn)); }
    // The handler of `name`, or nullptr.
    const Fn* find(std::string_view name) const {
        auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : &it->second;
    }
    // Every name, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& [name, fn] : entries_) out.push_back(name);
        return out;
    }

private:
    std::map<std::string, Fn, std::less<>> entries_;
};

}  // namespace pellacor
