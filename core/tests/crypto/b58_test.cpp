// Digest text form and ordering against a big-integer model written here from
// the definition V = d0 + d1*p + d2*p^2 + d3*p^3 + d4*p^4.

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "pellacor/crypto/belt.hpp"
#include "pellacor/crypto/tip5.hpp"

namespace pellacor {
namespace {

constexpr const char* ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr const char* TOO_LARGE = "Hash value too large: Value too large to fit in u64";
constexpr std::uint64_t P = belt::P;
constexpr std::uint64_t MAX64 = ~0ULL;

// Goes through decimal text because mpz_class has no constructor for long long, which is what a
// 64-bit integer is on some platforms.
mpz_class big(std::uint64_t v) { return mpz_class(std::to_string(v)); }
// These constants are initialised from top to bottom, so P_BIG has to stay above P4, which is
// computed from it.
const mpz_class P_BIG = big(P);
const mpz_class TWO64 = mpz_class(1) << 64;
const mpz_class P4 = P_BIG * P_BIG * P_BIG * P_BIG;

// stoull throws when the value does not fit in 64 bits, so callers first take a remainder or
// compare with TWO64.
std::uint64_t small(const mpz_class& v) { return std::stoull(v.get_str()); }

// Elements are used as they are, without reduction modulo p. Different digests can thus share one
// V: d0 = p and d1 = 1 both give p.
mpz_class model_value(const Hash& h) {
    mpz_class v = 0, pk = 1;
    for (int i = 0; i < 5; ++i) {
        v += big(h.d[i]) * pk;
        pk *= P_BIG;
    }
    return v;
}

// Base58 digits of V, most significant first, by repeated division.
std::string model_encode(mpz_class v) {
    // The loop below would produce no digit for zero, whose text is a single "1".
    if (v == 0) return "1";
    std::string out;
    while (v > 0) {
        mpz_class r = v % 58;
        // Digits come out lowest first, hence the reversal at the end. For 58 the remainders are 0
        // and then 1, giving "12", which is turned into "21".
        out += ALPHABET[small(r)];
        v /= 58;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

mpz_class model_parse(const std::string& text) {
    mpz_class v = 0;
    // The text must hold alphabet characters only, as a failed find is not checked. Leading '1's
    // multiply and add zero, so they leave v at 0.
    for (char c : text) v = v * 58 + static_cast<unsigned long>(std::string_view(ALPHABET).find(c));
    return v;
}

// The digest of V, or nothing when V div p^4 does not fit in 64 bits.
std::optional<Hash> model_digest(mpz_class v) {
    Hash h;
    for (int i = 0; i < 4; ++i) {
        h.d[i] = small(v % P_BIG);
        v /= P_BIG;
    }
    // What remains after four divisions is d4. It is bounded by 64 bits and not by p, so d4 = p is
    // a valid result. The test has to come before small, which would throw.
    if (v >= TWO64) return std::nullopt;
    h.d[4] = small(v);
    return h;
}

std::string show(const Hash& h) {
    std::string s = "[";
    for (int i = 0; i < 5; ++i) {
        if (i > 0) s += ' ';
        s += std::to_string(h.d[i]);
    }
    return s + "]";
}

struct Case {
    std::string name;
    Hash h;
};

std::vector<Case> digest_cases() {
    std::vector<Case> cases;
    cases.push_back({"zero", Hash{}});
    // Each edge value is placed in each of the five positions with the other elements zero, so a
    // mistake in the weight of one position stands out.
    const std::pair<const char*, std::uint64_t> edges[] = {{"0", 0}, {"1", 1}, {"p-1", P - 1}, {"p", P}, {"2^64-1", MAX64}};
    for (int i = 0; i < 5; ++i)
        for (const auto& [label, v] : edges) {
            Hash h;
            h.d[i] = v;
            std::string name = "d";
            name += std::to_string(i);
            name += '=';
            name += label;
            cases.push_back({name, h});
        }
    cases.push_back({"all p-1", Hash{{P - 1, P - 1, P - 1, P - 1, P - 1}}});
    cases.push_back({"all p", Hash{{P, P, P, P, P}}});
    cases.push_back({"all 2^64-1", Hash{{MAX64, MAX64, MAX64, MAX64, MAX64}}});
    cases.push_back({"d0..d3 p-1, d4 2^64-1", Hash{{P - 1, P - 1, P - 1, P - 1, MAX64}}});

    // The seed is fixed and the generator's sequence is set by the C++ standard, so a case number
    // in a failure message names the same digest on the next run.
    std::mt19937_64 rng(58);
    const std::uint64_t near[] = {0, 1, P - 2, P - 1, P, P + 1, MAX64 - 1, MAX64};
    for (int i = 0; i < 400; ++i) {
        Hash h;
        std::string kind;
        switch (i % 5) {
            case 0:
                kind = "canonical";
                for (auto& x : h.d) x = rng() % P;
                break;
            case 1:
                kind = "any 64-bit";
                for (auto& x : h.d) x = rng();
                break;
            case 2:
                kind = "near p and 2^64";
                for (auto& x : h.d) x = near[rng() % 8];
                break;
            case 3: {
                kind = "short";
                int top = static_cast<int>(rng() % 5);
                for (int j = 0; j <= top; ++j) h.d[j] = rng() % P;
                // The elements above top stay zero and the top one is cut below 1000, which gives
                // short texts. With top = 0 that is at most two digits, since 58^2 is 3364.
                h.d[top] %= 1000;
                break;
            }
            default:
                kind = "d4 at or above p";
                for (int j = 0; j < 4; ++j) h.d[j] = rng() % P;
                // MAX64 - P + 1 is the number of values from P to MAX64 inclusive, so the sum
                // reaches both ends and does not wrap.
                h.d[4] = P + rng() % (MAX64 - P + 1);
                break;
        }
        cases.push_back({"random " + std::to_string(i) + " (" + kind + ")", h});
    }
    return cases;
}

TEST(DigestB58, EncodesAsTheModelDoes) {
    for (const auto& c : digest_cases()) {
        SCOPED_TRACE(c.name + " " + show(c.h));
        mpz_class v = model_value(c.h);
        std::string text = c.h.to_b58();
        EXPECT_EQ(text, model_encode(v));
        // The cases include the digest with all elements at 2^64-1, which has the largest V there
        // is, so the bound holds for non-canonical digests too.
        EXPECT_LE(text.size(), 55u);
        EXPECT_EQ(c.h.to_ubig(), v);
    }
}

TEST(DigestB58, RoundTrips) {
    for (const auto& c : digest_cases()) {
        SCOPED_TRACE(c.name + " " + show(c.h));
        std::string text = c.h.to_b58();
        auto back = Hash::from_b58(text);
        // Derived from V and not from the elements, because the text carries V alone and cannot
        // tell how it was split.
        auto expect = model_digest(model_value(c.h));
        if (!expect) {
            // Elements above p can push V to 2^64 * p^4 or beyond: such a
            // text is written but not read back.
            ASSERT_FALSE(back.ok());
            EXPECT_EQ(back.error(), TOO_LARGE);
            continue;
        }
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, *expect);
        // d0..d3 below p: the same five elements come back; otherwise the
        // canonical digest of the same V.
        bool canonical = c.h.d[0] < P && c.h.d[1] < P && c.h.d[2] < P && c.h.d[3] < P;
        if (canonical) {
            EXPECT_EQ(*back, c.h);
        }
        EXPECT_EQ(back->to_b58(), text);
        // The elements may differ while V stays: a digest with d0 = p comes back with d0 = 0 and
        // d1 = 1.
        EXPECT_EQ(model_value(*back), model_value(c.h));
        // Leading "1"s change nothing.
        auto padded = Hash::from_b58("111" + text);
        ASSERT_TRUE(padded.ok());
        EXPECT_EQ(*padded, *back);
    }
}

TEST(DigestB58, DecodesRandomTextsAsTheModelDoes) {
    std::mt19937_64 rng(5858);
    for (int i = 0; i < 600; ++i) {
        std::size_t ones = i % 4 == 0 ? rng() % 4 : 0;
        // Lengths run from 1 to 56, past the 55 digits of the largest value that fits, so both the
        // accepting and the refusing path can be drawn.
        std::size_t len = 1 + rng() % 56;
        std::string text(ones, '1');
        for (std::size_t j = 0; j < len; ++j) text += ALPHABET[rng() % 58];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + text);
        auto got = Hash::from_b58(text);
        auto expect = model_digest(model_parse(text));
        if (!expect) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), TOO_LARGE);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *expect);
        }
    }
}

TEST(DigestB58, DecodingBoundaries) {
    // The smallest V whose quotient by p^4 is 2^64. One less splits into d4 = 2^64-1 with the
    // other four elements at p-1.
    const mpz_class first_too_large = TWO64 * P4;
    const std::string too_large_text = model_encode(first_too_large);
    const std::string last_fit_text = model_encode(first_too_large - 1);
    // Both sit among the 55-digit texts: 58^54 < 2^64 * p^4 < 58^55.
    ASSERT_EQ(too_large_text.size(), 55u);
    ASSERT_EQ(last_fit_text.size(), 55u);
    // '2' is the digit one and '1' is zero, so a "2" followed by n '1's is exactly 58^n.
    const std::string digits55 = "2" + std::string(54, '1');  // 58^54
    const std::string digits56 = "2" + std::string(55, '1');  // 58^55

    struct Case {
        std::string name, text;
        std::optional<Hash> expect;  // nothing: the "too large" error
    };
    // The rows with long runs of '1' show that the limit is on the value and not on the length of
    // the text: sixty '1's are still zero.
    const Case cases[] = {
        {"empty", "", Hash{}},
        {"one '1'", "1", Hash{}},
        {"sixty '1's", std::string(60, '1'), Hash{}},
        {"'1's then 2", std::string(56, '1') + "2", Hash{{1, 0, 0, 0, 0}}},
        {"z", "z", Hash{{57, 0, 0, 0, 0}}},
        {"21", "21", Hash{{58, 0, 0, 0, 0}}},
        {"55 digits, 58^54", digits55, model_digest(model_parse(digits55))},
        {"55 digits, all z", std::string(55, 'z'), std::nullopt},
        {"54 digits, all z", std::string(54, 'z'), model_digest(model_parse(std::string(54, 'z')))},
        {"56 digits", digits56, std::nullopt},
        {"56 digits after '1's", "111" + digits56, std::nullopt},
        {"55 digits after '1's", "111" + digits55, model_digest(model_parse(digits55))},
        {"last value that fits", last_fit_text, Hash{{P - 1, P - 1, P - 1, P - 1, MAX64}}},
        {"last value that fits after '1's", "11" + last_fit_text, Hash{{P - 1, P - 1, P - 1, P - 1, MAX64}}},
        {"first value too large", too_large_text, std::nullopt},
        {"d4 = p", model_encode(P_BIG * P4), Hash{{0, 0, 0, 0, P}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.text);
        auto got = Hash::from_b58(c.text);
        if (!c.expect) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), TOO_LARGE);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.expect) << show(*got);
        }
    }
}

TEST(DigestB58, InvalidCharacters) {
    // The largest value that fits, so the text itself is acceptable and the character added at
    // byte 55 is the one thing wrong with it.
    const std::string valid55 = model_encode(TWO64 * P4 - 1);
    // Six valid characters, which puts a bad one appended to them at byte 6.
    const std::string prefix = "3yZe7d";
    struct Case {
        std::string name, text, error;
    };
    const std::string pre = "Invalid base58: Invalid base58: invalid character ";
    // Bad characters are quoted when printable and shown as hex otherwise, with the space among
    // the latter. The NUL row passes its length, since the string would end early without it, and
    // "\xff" is kept apart from "2" so that the escape does not take in the digit.
    const Case cases[] = {
        {"zero digit first", "0", pre + "'0' at byte 0"},
        {"capital O in the middle", "222O222", pre + "'O' at byte 3"},
        {"capital I last", prefix + "I", pre + "'I' at byte 6"},
        {"small l after '1's", "111l", pre + "'l' at byte 3"},
        {"plus", prefix + "+", pre + "'+' at byte 6"},
        {"tilde", "~", pre + "'~' at byte 0"},
        {"space", "2 3", pre + "0x20 at byte 1"},
        {"NUL", std::string("22\0", 3), pre + "0x00 at byte 2"},
        {"DEL", "2\x7f", pre + "0x7f at byte 1"},
        {"high byte", "\xff" "2", pre + "0xff at byte 0"},
        {"UTF-8", "2\xc3\xa9", pre + "0xc3 at byte 1"},
        {"after 55 digits", valid55 + "0", pre + "'0' at byte 55"},
        // A bad character is named even where the text is also too long.
        {"after 60 digits", std::string(60, 'z') + "O", pre + "'O' at byte 60"},
        {"before too many digits", "O" + std::string(60, 'z'), pre + "'O' at byte 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Hash::from_b58(c.text);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
}

// Digests with elements at or above p are ordered by V; equal V falls back to
// the elements, d4 first.
TEST(DigestOrder, NonCanonicalElementsFollowTheModel) {
    std::mt19937_64 rng(11);
    // A small pool around 0 and p makes digests with equal V but different elements likely, which
    // independent 64-bit draws would hardly produce.
    const std::uint64_t pool[] = {0, 1, 2, P - 1, P, P + 1, MAX64};
    for (int i = 0; i < 2000; ++i) {
        Hash a, b;
        for (auto& x : a.d) x = pool[rng() % 7];
        for (auto& x : b.d) x = i % 2 ? pool[rng() % 7] : rng();
        if (i % 3 == 0) {  // one element apart
            b = a;
            // The drawn value may equal the old one, so this branch also yields identical digests.
            b.d[rng() % 5] = pool[rng() % 7];
        }
        SCOPED_TRACE(show(a) + " vs " + show(b));
        int c = cmp(model_value(a), model_value(b));
        std::strong_ordering expect = c < 0   ? std::strong_ordering::less
                                      : c > 0 ? std::strong_ordering::greater
                                              : std::strong_ordering::equal;
        // Example: d0 = p and d1 = 1 both have V = p. Going down from d4, the first difference is
        // at d1, where 0 is below 1, so the digest with d0 = p is the lesser.
        if (c == 0)
            for (int j = 4; j >= 0; --j)
                if (a.d[j] != b.d[j]) {
                    expect = a.d[j] < b.d[j] ? std::strong_ordering::less : std::strong_ordering::greater;
                    break;
                }
        EXPECT_EQ(a <=> b, expect);
        // Swapping the operands must mirror the answer and leave equality as it is.
        EXPECT_EQ(b <=> a, expect == std::strong_ordering::equal ? expect
                           : expect == std::strong_ordering::less ? std::strong_ordering::greater
                                                                  : std::strong_ordering::less);
    }
}

}  // namespace
}  // namespace pellacor
