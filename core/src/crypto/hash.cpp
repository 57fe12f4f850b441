// Digests: numeric and text forms, ordering, noun hashing and hashables.

#include <algorithm>
#include <bit>
#include <cassert>

#include "pellacor/crypto/tip5.hpp"
#include "u64_tuple.hpp"

namespace pellacor {
namespace {

constexpr char B58_ALPHABET[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Digit value of a base58 character, or -1.
constexpr std::array<std::int8_t, 256> make_b58_index() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 58; ++i) t[static_cast<unsigned char>(B58_ALPHABET[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr std::array<std::int8_t, 256> B58_INDEX = make_b58_index();

// ---- V in 64-bit limbs ----
// V = d0 + d1*p + … + d4*p^4 stays below 2^320 even with every element at
// 2^64 - 1; six little-endian limbs leave room for any 55-digit text
// (58^55 < 2^323) before it is checked.
using belt::u128;
constexpr int LIMBS = 6;

// Division of a two-limb number by a fixed one-limb divisor with a
// precomputed reciprocal: two multiplications in place of a hardware divide
// (Möller and Granlund, "Improved division by invariant integers", 2011,
// algorithm 4). The divisor is shifted left until its top bit is set.
struct Divisor {
    int shift;            // leading zero bits of the divisor
    std::uint64_t norm;   // the divisor << shift
    std::uint64_t recip;  // floor((2^128 - 1) / norm) - 2^64

    constexpr explicit Divisor(std::uint64_t divisor)
        : shift(std::countl_zero(divisor)), norm(divisor << shift),
          recip(static_cast<std::uint64_t>(~static_cast<u128>(0) / norm)) {}

    // (hi:lo) / norm with hi < norm; the remainder goes to `rem`.
    std::uint64_t step(std::uint64_t hi, std::uint64_t lo, std::uint64_t& rem) const {
        u128 q = static_cast<u128>(recip) * hi + ((static_cast<u128>(hi) << 64) | lo);
        auto q1 = static_cast<std::uint64_t>(q >> 64) + 1;
        auto q0 = static_cast<std::uint64_t>(q);
        std::uint64_t r = lo - q1 * norm;
        if (r > q0) {
            --q1;
            r += norm;
        }
        if (r >= norm) {
            ++q1;
            r -= norm;
        }
        rem = r;
        return q1;
    }
};

struct Limbs {
    std::array<std::uint64_t, LIMBS> w{};
    int n = 0;  // limbs in use; w[n - 1] != 0 when n > 0

    // *this = *this * m + add.
    void mul_add(std::uint64_t m, std::uint64_t add) {
        std::uint64_t carry = add;
        for (int i = 0; i < n; ++i) {
            u128 t = static_cast<u128>(w[i]) * m + carry;
            w[i] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        if (carry != 0) {
            assert(n < LIMBS);
            w[n++] = carry;
        }
    }

    // *this = *this / d; returns the remainder.
    std::uint64_t div(const Divisor& d);
};

// Dividing V << shift by d << shift limb by limb gives V's quotient limbs in
// place and the remainder shifted left.
std::uint64_t Limbs::div(const Divisor& d) {
    if (n == 0) return 0;
    const int s = d.shift;
    std::uint64_t rem = s == 0 ? 0 : w[n - 1] >> (64 - s);
    for (int i = n; i-- > 0;) {
        std::uint64_t lo = w[i] << s;
        if (s != 0 && i > 0) lo |= w[i - 1] >> (64 - s);
        w[i] = d.step(rem, lo, rem);
    }
    while (n > 0 && w[n - 1] == 0) --n;
    return rem >> s;
}

Limbs value_limbs(const Hash& h) {
    Limbs v;
    v.mul_add(0, h.d[4]);
    for (int i = 3; i >= 0; --i) v.mul_add(belt::P, h.d[i]);
    return v;
}

// Base58 digits are worked ten at a time: 58^10 < 2^64.
constexpr int CHUNK_DIGITS = 10;
constexpr std::uint64_t pow58(int k) {
    std::uint64_t r = 1;
    for (int i = 0; i < k; ++i) r *= 58;
    return r;
}
constexpr std::array<std::uint64_t, CHUNK_DIGITS + 1> POW58 = [] {
    std::array<std::uint64_t, CHUNK_DIGITS + 1> t{};
    for (int k = 0; k <= CHUNK_DIGITS; ++k) t[k] = pow58(k);
    return t;
}();
constexpr Divisor CHUNK(pow58(CHUNK_DIGITS));
constexpr Divisor PRIME(belt::P);
constexpr std::uint64_t HALF_CHUNK = pow58(CHUNK_DIGITS / 2);  // below 2^32

mpz_class u64_mpz(std::uint64_t v) {
    mpz_class r;
    mpz_import(r.get_mpz_t(), 1, -1, sizeof(v), 0, 0, &v);
    return r;
}

std::uint64_t mpz_u64(const mpz_class& v) {
    std::uint64_t out = 0;
    std::size_t count = 0;
    mpz_export(&out, &count, -1, sizeof(out), 0, 0, v.get_mpz_t());
    return out;
}

const mpz_class& prime_mpz() {
    static const mpz_class p = u64_mpz(belt::P);
    return p;
}

constexpr const char* TOO_LARGE = "Hash value too large: Value too large to fit in u64";

std::string describe_char(unsigned char c, std::size_t pos) {
    std::string out = "invalid character ";
    if (c >= 0x21 && c < 0x7F) {
        out += '\'';
        out += static_cast<char>(c);
        out += '\'';
    } else {
        static const char* hex = "0123456789abcdef";
        out += "0x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out + " at byte " + std::to_string(pos);
}

}  // namespace

// ---- Hash -------------------------------------------------------------------

mpz_class Hash::to_ubig() const {
    mpz_class v = u64_mpz(d[4]);
    for (int i = 3; i >= 0; --i) v = v * prime_mpz() + u64_mpz(d[i]);
    return v;
}

std::string Hash::to_b58() const {
    Limbs v = value_limbs(*this);
    // Digits fill the buffer from its end, least significant first; V is
    // below 2^320 < 58^60, so six chunks hold it.
    char buf[CHUNK_DIGITS * LIMBS];
    std::size_t pos = sizeof(buf);
    while (v.n > 0) {
        // Ten digits as two independent runs of five on 32-bit halves.
        std::uint64_t chunk = v.div(CHUNK);
        auto hi = static_cast<std::uint32_t>(chunk / HALF_CHUNK);
        auto lo = static_cast<std::uint32_t>(chunk % HALF_CHUNK);
        pos -= CHUNK_DIGITS;
        for (int i = CHUNK_DIGITS / 2; i-- > 0;) {
            buf[pos + i] = B58_ALPHABET[hi % 58];
            buf[pos + CHUNK_DIGITS / 2 + i] = B58_ALPHABET[lo % 58];
            hi /= 58;
            lo /= 58;
        }
    }
    // The last chunk's leading zero digits are not written.
    while (pos < sizeof(buf) && buf[pos] == B58_ALPHABET[0]) ++pos;
    if (pos == sizeof(buf)) return "1";
    return std::string(buf + pos, sizeof(buf) - pos);
}

Result<Hash> Hash::from_ubig(const mpz_class& value) {
    mpz_class v = value;
    Hash h;
    for (int i = 0; i < 4; ++i) {
        mpz_class q, r;
        mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), v.get_mpz_t(), prime_mpz().get_mpz_t());
        h.d[i] = mpz_u64(r);
        v = q;
    }
    if (mpz_sizeinbase(v.get_mpz_t(), 2) > 64) return Err(TOO_LARGE);
    h.d[4] = mpz_u64(v);
    return h;
}

Result<Hash> Hash::from_b58(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (B58_INDEX[c] < 0) return Err("Invalid base58: Invalid base58: " + describe_char(c, i));
    }
    // Leading "1"s are zero bytes and do not change V.
    std::size_t first = 0;
    while (first < text.size() && text[first] == '1') ++first;
    std::string_view digits = text.substr(first);
    if (digits.empty()) return Hash{};
    // 58^55 already exceeds 2^64 * p^4, the first value too large for d4.
    if (digits.size() > 55) return Err(TOO_LARGE);
    Limbs v;
    std::size_t at = 0;
    std::size_t take = digits.size() % CHUNK_DIGITS;
    if (take == 0) take = CHUNK_DIGITS;
    while (at < digits.size()) {
        std::uint64_t chunk = 0;
        for (std::size_t i = 0; i < take; ++i)
            chunk = chunk * 58 + static_cast<std::uint64_t>(B58_INDEX[static_cast<unsigned char>(digits[at + i])]);
        v.mul_add(POW58[take], chunk);
        at += take;
        take = CHUNK_DIGITS;
    }
    Hash h;
    for (int i = 0; i < 4; ++i) h.d[i] = v.div(PRIME);
    if (v.n > 1) return Err(TOO_LARGE);
    h.d[4] = v.n == 1 ? v.w[0] : 0;
    return h;
}

Noun Hash::to_noun(NounSlab& slab) const {
    return slab.tuple({slab.atom(d[0]), slab.atom(d[1]), slab.atom(d[2]), slab.atom(d[3]), slab.atom(d[4])});
}

Result<Hash> Hash::from_noun(Noun n) {
    Hash h;
    PELLACOR_TRY(read_u64_tuple(n, h.d));
    return h;
}

std::strong_ordering operator<=>(const Hash& a, const Hash& b) {
    bool canonical = true;
    for (int i = 0; i < 4; ++i) canonical = canonical && a.d[i] < belt::P && b.d[i] < belt::P;
    if (!canonical) {
        Limbs va = value_limbs(a), vb = value_limbs(b);
        if (va.n != vb.n) return va.n <=> vb.n;
        for (int i = va.n; i-- > 0;)
            if (va.w[i] != vb.w[i]) return va.w[i] <=> vb.w[i];
    }
    // With d0..d3 below p, comparing V is comparing d4 first, then d3, …
    for (int i = 4; i >= 0; --i)
        if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

// ---- noun hashing -----------------------------------------------------------

namespace {
Hash hash_atom_uncached(std::uint64_t a) {
    std::uint64_t in[2] = {1, a};
    return hash_varlen(in);
}

// Tags, flags and small counts recur in every structure hashed; their leaf
// digests are worked out once per process.
constexpr std::uint64_t SMALL_ATOMS = 64;
const std::array<Hash, SMALL_ATOMS>& small_atom_digests() {
    static const std::array<Hash, SMALL_ATOMS> table = [] {
        std::array<Hash, SMALL_ATOMS> t;
        for (std::uint64_t i = 0; i < SMALL_ATOMS; ++i) t[i] = hash_atom_uncached(i);
        return t;
    }();
    return table;
}
}  // namespace

Hash hash_atom(std::uint64_t a) {
    if (a < SMALL_ATOMS) return small_atom_digests()[a];
    return hash_atom_uncached(a);
}

Result<Hash> hash_noun_varlen(Noun n) {
    if (n.is_atom()) {
        auto v = n.as_u64();
        if (!v) return Err(HASH_ATOM_TOO_LARGE);
        return hash_atom(*v);
    }
    // Leaves and shape from one pre-order walk: a cell emits 0, its head, 1,
    // then its tail. A null handle on the stack stands for "emit 1".
    std::vector<std::uint64_t> leaves;
    std::vector<std::uint8_t> shape;
    leaves.reserve(32);
    shape.reserve(64);
    leaves.push_back(0);  // the count, filled in below
    struct Item {
        Noun n;
        bool close;
    };
    std::vector<Item> stack;
    stack.reserve(64);
    stack.push_back({n, false});
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (it.close) {
            shape.push_back(1);
            continue;
        }
        if (it.n.is_cell()) {
            shape.push_back(0);
            stack.push_back({it.n.tail(), false});
            stack.push_back({Noun{}, true});
            stack.push_back({it.n.head(), false});
        } else {
            auto v = it.n.as_u64();
            if (!v) return Err(HASH_ATOM_TOO_LARGE);
            leaves.push_back(*v);
        }
    }
    leaves[0] = leaves.size() - 1;
    leaves.insert(leaves.end(), shape.begin(), shape.end());
    return hash_varlen(leaves);
}

Result<Hash> hash_noun_tree(Noun n) {
    // Post-order: children's digests on a value stack, combined on the way up.
    struct Item {
        Noun n;
        bool combine;
    };
    std::vector<Item> work{{n, false}};
    std::vector<Hash> values;
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        if (it.combine) {
            Hash t = values.back();
            values.pop_back();
            Hash h = values.back();
            values.back() = hash_ten_cell(h, t);
            continue;
        }
        if (it.n.is_cell()) {
            work.push_back({it.n, true});
            work.push_back({it.n.tail(), false});
            work.push_back({it.n.head(), false});
        } else {
            auto v = it.n.as_u64();
            if (!v) return Err(HASH_ATOM_TOO_LARGE);
            values.push_back(hash_atom(*v));
        }
    }
    return values.back();
}

// ---- hashables --------------------------------------------------------------

struct Hashable::Node {
    Kind kind = Kind::Leaf;
    Noun noun{};
    std::shared_ptr<NounSlab> keep;  // owns `noun` when the hashable made it
    Hash digest{};
    std::vector<Hashable> kids;      // pair: two; list: the items

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Long chains are released iteratively, not by recursion.
    ~Node() {
        std::vector<std::shared_ptr<const Node>> pending;
        for (auto& k : kids) pending.push_back(std::move(k.node_));
        kids.clear();
        while (!pending.empty()) {
            std::shared_ptr<const Node> n = std::move(pending.back());
            pending.pop_back();
            if (n && n.use_count() == 1) {
                auto* m = const_cast<Node*>(n.get());
                for (auto& k : m->kids) pending.push_back(std::move(k.node_));
                m->kids.clear();
            }
        }
    }
};

namespace {
const std::shared_ptr<const Hashable::Node>& null_node() {
    static const std::shared_ptr<const Hashable::Node> n = std::make_shared<Hashable::Node>();
    return n;
}
}  // namespace

Hashable::Hashable() : node_(null_node()) {}

Hashable Hashable::leaf(Noun n) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::Leaf;
    node->noun = n;
    return Hashable(std::move(node));
}

Hashable Hashable::leaf_from_atom(std::uint64_t a) {
    if (a == 0) return Hashable();
    auto node = std::make_shared<Node>();
    node->kind = Kind::Leaf;
    if (a <= Noun::DIRECT_MAX) {
        node->noun = Noun::direct(a);
    } else {
        node->keep = std::make_shared<NounSlab>();
        node->noun = node->keep->atom(a);
    }
    return Hashable(std::move(node));
}

Hashable Hashable::leaf_from_tas(std::string_view text) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::Leaf;
    node->keep = std::make_shared<NounSlab>();
    node->noun = node->keep->cord(text);
    return Hashable(std::move(node));
}

Hashable Hashable::hash(const Hash& d) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::Digest;
    node->digest = d;
    return Hashable(std::move(node));
}

Hashable Hashable::cell(Hashable a, Hashable b) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::Pair;
    node->kids.reserve(2);
    node->kids.push_back(std::move(a));
    node->kids.push_back(std::move(b));
    return Hashable(std::move(node));
}

Hashable Hashable::triple(Hashable a, Hashable b, Hashable c) { return cell(std::move(a), cell(std::move(b), std::move(c))); }

Hashable Hashable::cell_chain(std::vector<Hashable> items) {
    if (items.empty()) return Hashable();
    Hashable acc = std::move(items.back());
    for (std::size_t i = items.size() - 1; i-- > 0;) acc = cell(std::move(items[i]), std::move(acc));
    return acc;
}

Hashable Hashable::list(std::vector<Hashable> items) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::List;
    node->kids = std::move(items);
    return Hashable(std::move(node));
}

Hashable::Kind Hashable::kind() const { return node_->kind; }
Noun Hashable::leaf_noun() const { return node_->noun; }
const Hash& Hashable::digest() const { return node_->digest; }
const Hashable& Hashable::head() const { return node_->kids.at(0); }
const Hashable& Hashable::tail() const { return node_->kids.at(1); }
const std::vector<Hashable>& Hashable::items() const { return node_->kids; }

Noun Hashable::to_noun(NounSlab& slab) const {
    // Post-order with a value stack.
    struct Item {
        const Hashable* h;
        bool build;
    };
    std::vector<Item> work{{this, false}};
    std::vector<Noun> values;
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        const Node& n = *it.h->node_;
        if (it.build) {
            if (n.kind == Kind::Pair) {
                Noun t = values.back();
                values.pop_back();
                values.back() = slab.cell(values.back(), t);
            } else {  // list
                Noun acc{};
                for (std::size_t i = 0; i < n.kids.size(); ++i) {
                    acc = slab.cell(values.back(), acc);
                    values.pop_back();
                }
                values.push_back(slab.cell(Noun::direct(TAG_LIST), acc));
            }
            continue;
        }
        switch (n.kind) {
            case Kind::Leaf:
                values.push_back(slab.cell(Noun::direct(TAG_LEAF), slab.copy(n.noun)));
                break;
            case Kind::Digest:
                values.push_back(slab.cell(Noun::direct(TAG_HASH), n.digest.to_noun(slab)));
                break;
            case Kind::Pair:
            case Kind::List:
                work.push_back({it.h, true});
                for (std::size_t i = n.kids.size(); i-- > 0;) work.push_back({&n.kids[i], false});
                break;
        }
    }
    return values.back();
}

Result<Hash> hash_hashable(const Hashable& root) {
    struct Item {
        const Hashable* h;
        bool combine;
    };
    std::vector<Item> work{{&root, false}};
    std::vector<Hash> values;
    std::vector<std::uint64_t> list_input;
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        const Hashable& h = *it.h;
        if (it.combine) {
            if (h.kind() == Hashable::Kind::Pair) {
                Hash t = values.back();
                values.pop_back();
                values.back() = hash_ten_cell(values.back(), t);
            } else {
                // hash_noun_varlen of [[d1] [[d2] … ~]] computed directly: the
                // leaves are the 5k elements and the final 0; the shape is, per
                // item, 0 then the 5-tuple's shape (0 1 0 1 0 1 0 1) then 1.
                std::size_t k = h.items().size();
                list_input.clear();
                list_input.reserve(1 + 5 * k + 1 + 10 * k);
                list_input.push_back(5 * k + 1);
                std::size_t base = values.size() - k;
                for (std::size_t i = 0; i < k; ++i)
                    for (int j = 0; j < 5; ++j) list_input.push_back(values[base + i].d[j]);
                list_input.push_back(0);
                for (std::size_t i = 0; i < k; ++i) {
                    list_input.push_back(0);
                    for (int j = 0; j < 4; ++j) {
                        list_input.push_back(0);
                        list_input.push_back(1);
                    }
                    list_input.push_back(1);
                }
                Hash d = hash_varlen(list_input);
                values.resize(base);
                values.push_back(d);
            }
            continue;
        }
        switch (h.kind()) {
            case Hashable::Kind::Digest:
                values.push_back(h.digest());
                break;
            case Hashable::Kind::Leaf: {
                PELLACOR_ASSIGN(Hash d, hash_noun_varlen(h.leaf_noun()));
                values.push_back(d);
                break;
            }
            case Hashable::Kind::Pair:
            case Hashable::Kind::List:
                work.push_back({&h, true});
                for (std::size_t i = h.items().size(); i-- > 0;) work.push_back({&h.items()[i], false});
                break;
        }
    }
    return values.back();
}

}  // namespace pellacor
