/*
 * Converts between JSON trees and nouns, walking both ways with an explicit stack so that deep
 * input does not deepen the call stack here. A container is met twice: first to schedule its
 * children, then, marked expanded, to combine their finished results from `out`. New nouns live in
 * the caller's slab, and bad input ends the walk with an Err.
 */
#include "noun/json.hpp"

#include <string>
#include <vector>

namespace pellacor {

namespace {

Result<Noun> atom_from_decimal(const std::string& s, NounSlab& slab) {
    // Checking the length before parsing bounds the cost of the big-number conversion. Leading
    // zeros pass, so "007" gives 7.
    if (s.empty() || s.size() > 100'000) return Err("noun: invalid decimal atom");
    for (char c : s)
        if (c < '0' || c > '9') return Err("noun: invalid decimal atom");
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so stoull cannot overflow.
    if (s.size() <= 19) return slab.atom(std::stoull(s));
    mpz_class v(s, 10);
    return slab.atom(v);
}

}  // namespace

Result<Noun> noun_from_json(const nlohmann::json& j, NounSlab& slab) {
    // Post-order over the JSON tree with an explicit stack.
    struct Frame {
        const nlohmann::json* node;
        bool expanded;
    };
    std::vector<Frame> stack{{&j, false}};
    std::vector<Noun> out;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        const nlohmann::json& x = *f.node;
        if (f.expanded) {
            std::size_t k = x.size();
            Noun acc = out.back();
            out.pop_back();
            // The last item is on top of `out`, so the fold runs right to left: for [1, 2, 3], acc
            // goes from 3 to [2 3] to [1 [2 3]].
            for (std::size_t i = 1; i < k; ++i) {
                acc = slab.cell(out.back(), acc);
                out.pop_back();
            }
            out.push_back(acc);
            continue;
        }
        if (x.is_string()) {
            PELLACOR_ASSIGN(Noun a, atom_from_decimal(x.get_ref<const std::string&>(), slab));
            out.push_back(a);
        } else if (x.is_number_unsigned()) {
            out.push_back(slab.atom(x.get<std::uint64_t>()));
        } else if (x.is_number_integer() && x.get<std::int64_t>() >= 0) {
            out.push_back(slab.atom(static_cast<std::uint64_t>(x.get<std::int64_t>())));
        } else if (x.is_array()) {
            if (x.size() < 2) return Err("noun: array needs at least two elements");
            stack.push_back({&x, true});
            // Pushed last to first, so items finish in array order, which the fold above depends
            // on.
            for (std::size_t i = x.size(); i-- > 0;) stack.push_back({&x[i], false});
        } else {
            return Err("noun: expected a decimal string or an array");
        }
    }
    return out.back();
}

Result<nlohmann::json> noun_to_json(Noun n, std::size_t max_nouns) {
    // nlohmann's own printer recurses, so the depth is kept modest too.
    constexpr std::size_t MAX_DEPTH = 10'000;
    std::size_t visited = 0;
    // Counted before any JSON is built, since a shared sub-noun is written out at each place it
    // occurs.
    for (bool ok = for_each_noun(n, [&](Noun) { return ++visited <= max_nouns; }); !ok;)
        return Err("noun too large for JSON");
    struct Frame {
        Noun n;
        std::size_t depth;
        bool expanded;
    };
    std::vector<Frame> stack{{n, 0, false}};
    std::vector<nlohmann::json> out;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.expanded) {
            // The tail finished after the head, so it comes off first.
            nlohmann::json t = std::move(out.back());
            out.pop_back();
            nlohmann::json h = std::move(out.back());
            out.pop_back();
            nlohmann::json c = nlohmann::json::array();
            c.push_back(std::move(h));
            c.push_back(std::move(t));
            out.push_back(std::move(c));
            continue;
        }
        if (f.n.is_atom()) {
            std::optional<std::uint64_t> v = f.n.as_u64();
            out.push_back(v ? std::to_string(*v) : f.n.to_mpz().get_str(10));
            continue;
        }
        // An atom at depth 10,000 still prints; a cell there fails.
        if (f.depth >= MAX_DEPTH) return Err("noun too deep for JSON");
        stack.push_back({f.n, f.depth, true});
        stack.push_back({f.n.tail(), f.depth + 1, false});
        stack.push_back({f.n.head(), f.depth + 1, false});
    }
    return std::move(out.back());
}

}  // namespace pellacor
