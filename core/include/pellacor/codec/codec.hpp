#pragma once
// Typed records to and from nouns.
//
// Every encodable type T has a NounCodec<T> with
//   static Noun encode(const T& value, NounSlab& slab);   // total
//   static Result<T> decode(Noun n);                       // checks the shape
// and the free functions to_noun / from_noun call it. Built in: u64 (atom),
// bool (loobean: 0 = yes), std::string (cord, UTF-8), Hash (5-tuple),
// std::optional (~ or [~ x]), std::vector (list ending in ~), std::array
// (N-tuple), std::pair / std::tuple (right-nested), std::variant of tagged
// alternatives ([tag data]), UntypedNoun (any noun) and the z-sets / z-maps
// of codec/zset.hpp.
//
// A record lists its fields once, in order:
//
//   struct Seed { Hash recipient; std::uint64_t gift; std::optional<Hash> parent; };
//   template <> struct pellacor::NounCodec<Seed> : pellacor::RecordCodec<Seed> {
//       static constexpr auto fields = std::make_tuple(
//           noun_field("recipient", &Seed::recipient),
//           noun_field("gift", &Seed::gift),
//           noun_field("parent", &Seed::parent));
//   };
//
// It encodes as [recipient [gift parent]] (no terminating ~). Decoding reads
// field i at axis 2, 6, 14, … and the last at 2^k - 1; a field whose value
// does not decode fails with "Failed to decode field <name>: <inner error>",
// and a missing field (the path runs into an atom) with the noun-access error
// "Custom error: not a cell".
//
// A tagged variant is a std::variant whose alternatives each name their tag:
//
//   struct LockPkh { static constexpr std::string_view NOUN_TAG = "pkh"; Pkh data; };
//   template <> struct NounCodec<LockPkh> { /* encodes the data only */ };
//   using LockPrimitive = std::variant<LockPkh, LockTim, LockHax, LockBrn>;
//
// encodes as [%tag data]; an unknown tag fails with "Invalid enum variant".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor {

// ---- decoding errors ------------------------------------------------------------

inline constexpr const char* DECODE_EXPECTED_ATOM = "Expected atom, found cell";
inline constexpr const char* DECODE_EXPECTED_CELL = "Expected cell, found atom";
inline constexpr const char* DECODE_INVALID_VARIANT = "Invalid enum variant";
inline constexpr const char* DECODE_INVALID_VARIANT_DATA = "Invalid enum data";
inline constexpr const char* DECODE_INVALID_TAG = "Invalid tag";
inline constexpr const char* DECODE_U64_TOO_LARGE = "Custom error: Atom too large for u64";
inline constexpr const char* DECODE_OPTION = "Custom error: Invalid Option encoding";
inline constexpr const char* DECODE_OPTION_EXPECTED_NULL = "Custom error: Invalid Option encoding - expected ~";
inline constexpr const char* DECODE_NOT_A_CELL = "Custom error: not a cell";
inline constexpr const char* DECODE_NOT_AN_ATOM = "Custom error: not an atom";
inline constexpr const char* DECODE_INVALID_UTF8 = "Custom error: Invalid UTF-8";

// "Custom error: <detail>"
Error decode_custom(std::string_view detail);
// "Failed to decode field <field>: <inner>"
Error decode_field_error(std::string_view field, std::string_view inner);

// Noun access with the noun-access errors ("Custom error: not a cell").
Result<Noun> noun_slot(Noun n, std::uint64_t axis);
// The axis of field i (0-based) of a record of k fields: 2, 6, 14, … and
// 2^k - 1 for the last.
std::uint64_t record_axis(std::size_t i, std::size_t k);

// ---- the codec trait ---------------------------------------------------------------

template <class T, class = void>
struct NounCodec;

template <class T>
Noun to_noun(const T& value, NounSlab& slab) {
    return NounCodec<T>::encode(value, slab);
}
template <class T>
Result<T> from_noun(Noun n) {
    return NounCodec<T>::decode(n);
}

// Unsigned 64-bit number: an atom below 2^64.
template <>
struct NounCodec<std::uint64_t> {
    static Noun encode(std::uint64_t v, NounSlab& slab) { return slab.atom(v); }
    static Result<std::uint64_t> decode(Noun n);
};

// Flag: loobean, 0 = yes, 1 = no; any other atom is "Invalid enum variant".
template <>
struct NounCodec<bool> {
    static Noun encode(bool v, NounSlab&) { return Noun::direct(v ? 0 : 1); }
    static Result<bool> decode(Noun n);
};

// Text: the cord of its UTF-8 bytes.
template <>
struct NounCodec<std::string> {
    static Noun encode(const std::string& v, NounSlab& slab) { return slab.cord(v); }
    static Result<std::string> decode(Noun n);
};

// Digest: [d0 d1 d2 d3 d4].
template <>
struct NounCodec<Hash> {
    static Noun encode(const Hash& v, NounSlab& slab) { return v.to_noun(slab); }
    static Result<Hash> decode(Noun n) { return Hash::from_noun(n); }
};

// Optional value: ~ or [~ x].
template <class T>
struct NounCodec<std::optional<T>> {
    static Noun encode(const std::optional<T>& v, NounSlab& slab) {
        if (!v) return Noun();
        return slab.cell(Noun(), to_noun(*v, slab));
    }
    static Result<std::optional<T>> decode(Noun n) {
        if (n.is_atom()) {
            if (n.same(Noun())) return std::optional<T>();
            return Err(DECODE_OPTION);
        }
        if (!n.head().same(Noun())) return Err(DECODE_OPTION_EXPECTED_NULL);
        PELLACOR_ASSIGN(T v, from_noun<T>(n.tail()));
        return std::optional<T>(std::move(v));
    }
};

// List: [x1 [x2 … [xn ~]]]; decoding reads items until the terminating atom.
template <class T>
struct NounCodec<std::vector<T>> {
    static Noun encode(const std::vector<T>& v, NounSlab& slab) {
        Noun acc;
        for (std::size_t i = v.size(); i-- > 0;) acc = slab.cell(to_noun(v[i], slab), acc);
        return acc;
    }
    static Result<std::vector<T>> decode(Noun n) {
        std::vector<T> out;
        for (; n.is_cell(); n = n.tail()) {
            PELLACOR_ASSIGN(T item, from_noun<T>(n.head()));
            out.push_back(std::move(item));
        }
        return out;
    }
};

// Fixed array: N-tuple without terminator.
template <class T, std::size_t N>
struct NounCodec<std::array<T, N>> {
    static_assert(N >= 1);
    static Noun encode(const std::array<T, N>& v, NounSlab& slab) {
        Noun acc = to_noun(v[N - 1], slab);
        for (std::size_t i = N - 1; i-- > 0;) acc = slab.cell(to_noun(v[i], slab), acc);
        return acc;
    }
    static Result<std::array<T, N>> decode(Noun n) {
        std::array<T, N> out{};
        if constexpr (N > 1) {
            if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
        }
        for (std::size_t i = 0; i < N; ++i) {
            PELLACOR_ASSIGN(Noun item, noun_slot(n, record_axis(i, N)));
            PELLACOR_ASSIGN(out[i], from_noun<T>(item));
        }
        return out;
    }
};

// Pairs and tuples: right-nested, read as a record.
template <class... Ts>
struct NounCodec<std::tuple<Ts...>> {
    static constexpr std::size_t K = sizeof...(Ts);
    static_assert(K >= 1);
    static Noun encode(const std::tuple<Ts...>& v, NounSlab& slab) {
        return encode_from<0>(v, slab);
    }
    static Result<std::tuple<Ts...>> decode(Noun n) {
        if constexpr (K > 1) {
            if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
        }
        std::tuple<Ts...> out;
        PELLACOR_TRY(decode_from<0>(n, out));
        return out;
    }

private:
    template <std::size_t I>
    static Noun encode_from(const std::tuple<Ts...>& v, NounSlab& slab) {
        Noun here = to_noun(std::get<I>(v), slab);
        if constexpr (I + 1 == K) {
            return here;
        } else {
            return slab.cell(here, encode_from<I + 1>(v, slab));
        }
    }
    template <std::size_t I>
    static Status decode_from(Noun n, std::tuple<Ts...>& out) {
        if constexpr (I == K) {
            return {};
        } else {
            PELLACOR_ASSIGN(Noun item, noun_slot(n, record_axis(I, K)));
            using E = std::tuple_element_t<I, std::tuple<Ts...>>;
            PELLACOR_ASSIGN(std::get<I>(out), from_noun<E>(item));
            return decode_from<I + 1>(n, out);
        }
    }
};

template <class A, class B>
struct NounCodec<std::pair<A, B>> {
    static Noun encode(const std::pair<A, B>& v, NounSlab& slab) {
        return slab.cell(to_noun(v.first, slab), to_noun(v.second, slab));
    }
    static Result<std::pair<A, B>> decode(Noun n) {
        if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
        PELLACOR_ASSIGN(A a, from_noun<A>(n.head()));
        PELLACOR_ASSIGN(B b, from_noun<B>(n.tail()));
        return std::pair<A, B>(std::move(a), std::move(b));
    }
};

// ---- records ------------------------------------------------------------------------

template <class T, class M>
struct NounField {
    const char* name;
    M T::*member;
    using value_type = M;
};
template <class T, class M>
constexpr NounField<T, M> noun_field(const char* name, M T::*member) {
    return {name, member};
}

// Base for NounCodec<T> of a record; the derived codec declares
// `static constexpr auto fields = std::make_tuple(noun_field(...), ...)`.
template <class T>
struct RecordCodec {
    static Noun encode(const T& v, NounSlab& slab) {
        constexpr auto& fs = NounCodec<T>::fields;
        return encode_from<0>(fs, v, slab);
    }
    static Result<T> decode(Noun n) {
        constexpr auto& fs = NounCodec<T>::fields;
        constexpr std::size_t k = std::tuple_size_v<std::remove_cvref_t<decltype(fs)>>;
        if constexpr (k > 1) {
            if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
        }
        T out{};
        PELLACOR_TRY(decode_from<0>(fs, n, out));
        return out;
    }

private:
    template <std::size_t I, class F>
    static Noun encode_from(const F& fs, const T& v, NounSlab& slab) {
        constexpr std::size_t k = std::tuple_size_v<F>;
        const auto& f = std::get<I>(fs);
        Noun here = to_noun(v.*(f.member), slab);
        if constexpr (I + 1 == k) {
            return here;
        } else {
            return slab.cell(here, encode_from<I + 1>(fs, v, slab));
        }
    }
    template <std::size_t I, class F>
    static Status decode_from(const F& fs, Noun n, T& out) {
        constexpr std::size_t k = std::tuple_size_v<F>;
        if constexpr (I == k) {
            return {};
        } else {
            const auto& f = std::get<I>(fs);
            using M = typename std::remove_cvref_t<decltype(f)>::value_type;
            PELLACOR_ASSIGN(Noun item, noun_slot(n, record_axis(I, k)));
            auto r = from_noun<M>(item);
            if (!r.ok()) return decode_field_error(f.name, r.error());
            out.*(f.member) = std::move(r).value();
            return decode_from<I + 1>(fs, n, out);
        }
    }
};

// ---- tagged variants ---------------------------------------------------------------------

// [%tag data] with `data` already encoded.
Noun encode_tagged(NounSlab& slab, std::string_view tag, Noun data);

template <class... Alts>
struct NounCodec<std::variant<Alts...>, std::void_t<decltype(Alts::NOUN_TAG)...>> {
    static Noun encode(const std::variant<Alts...>& v, NounSlab& slab) {
        return std::visit(
            [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                return encode_tagged(slab, A::NOUN_TAG, to_noun(alt, slab));
            },
            v);
    }
    static Result<std::variant<Alts...>> decode(Noun n) {
        if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
        Noun tag = n.head();
        if (tag.is_cell()) return Err(DECODE_INVALID_VARIANT);
        std::string text = tag.to_cord();
        std::optional<Result<std::variant<Alts...>>> out;
        (try_alt<Alts>(text, n.tail(), out) || ...);
        if (!out) return Err(DECODE_INVALID_VARIANT);
        return std::move(*out);
    }

private:
    template <class A>
    static bool try_alt(const std::string& text, Noun data, std::optional<Result<std::variant<Alts...>>>& out) {
        if (text != std::string_view(A::NOUN_TAG)) return false;
        auto r = from_noun<A>(data);
        if (r.ok())
            out.emplace(std::variant<Alts...>(std::in_place_type<A>, std::move(r).value()));
        else
            out.emplace(Err(r.error()));
        return true;
    }
};

// ---- arbitrary nouns ----------------------------------------------------------------------

// Any noun, held as its jam bytes (so it owns no slab).
class UntypedNoun {
public:
    // The noun ~.
    UntypedNoun();
    explicit UntypedNoun(Noun n);
    // From jam bytes; they are cued (error: the cue text) and kept in
    // canonical form.
    static Result<UntypedNoun> from_jam(std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t>& jam_bytes() const { return jam_; }
    // The noun, rebuilt in `slab`.
    Noun to_noun(NounSlab& slab) const;
    // Decodes the contained noun as T.
    template <class T>
    Result<T> to_typed() const {
        NounSlab slab;
        return from_noun<T>(to_noun(slab));
    }

    // Equal nouns have equal canonical jam bytes.
    friend bool operator==(const UntypedNoun&, const UntypedNoun&) = default;

private:
    std::vector<std::uint8_t> jam_;
};

template <>
struct NounCodec<UntypedNoun> {
    static Noun encode(const UntypedNoun& v, NounSlab& slab) { return v.to_noun(slab); }
    static Result<UntypedNoun> decode(Noun n) { return UntypedNoun(n); }
};

}  // namespace pellacor
