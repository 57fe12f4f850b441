/*
 * Tests the shared helpers for base64 and hex text, secret buffers, constant-time comparison,
 * random bytes, results with typed errors, and the operation table. Many of the tests walk a table
 * of cases or a range of sizes and attach the case to the check, so a failure names its input. The
 * two tests about locked pages ask is_locked, which reads the process's own memory map, and they
 * relax their checks where locking is not permitted. The result test drives three small functions
 * defined just above it, chained so that the first failing step decides the error.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

using namespace pellacor;

TEST(Base64, Rfc4648Vectors) {
    // The lengths 0 to 6 cover the remainders modulo 3 that decide the padding: one byte left over
    // gives "==", two give "=", none gives no padding.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(as_bytes(plain)), encoded) << plain;
        auto d = base64_decode(encoded);
        ASSERT_TRUE(d.ok()) << encoded << ": " << d.error();
        EXPECT_EQ(std::string(d->begin(), d->end()), plain) << encoded;
        // The decoder into a secret buffer runs on the same texts, so the two decoders are held to
        // the same answers.
        auto s = base64_decode_secret(encoded);
        ASSERT_TRUE(s.ok()) << encoded;
        EXPECT_EQ(s->view(), plain) << encoded;
    }
}

TEST(Base64, RejectsNonCanonicalInput) {
    // The numbers in the messages are character codes. "Zh==" fails because 'h' stands for 33,
    // binary 100001, and a single byte uses just the top two bits of the second symbol, so the low
    // four must be zero; 'g', 32, is the accepted form. "Zm9=" fails likewise on the two low bits
    // of '9'.
    const std::pair<const char*, const char*> cases[] = {
        {"Zg", "Invalid input length."},
        {"Zm9", "Invalid input length."},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zg=a", "Invalid padding."},
        {"Z===", "Invalid padding."},
        {"Zm 9", "Invalid symbol 32, offset 2."},
        {"Zm-v", "Invalid symbol 45, offset 2."},
        {"=Zm9", "Invalid padding."},
    };
    for (auto [text, error] : cases) {
        auto d = base64_decode(text);
        ASSERT_FALSE(d.ok()) << text;
        EXPECT_EQ(d.error(), error) << text;
    }
}

TEST(Base64, RoundTripsEveryLength) {
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes b(n);
        // 37 is odd, so bytes do not repeat within a buffer this short, and adding n starts the
        // pattern elsewhere for each length. A swapped or dropped byte therefore shows up.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + n);
        auto d = base64_decode(base64_encode(b));
        ASSERT_TRUE(d.ok()) << n;
        EXPECT_EQ(*d, b) << n;
    }
}

TEST(Hex, RoundTripAndErrors) {
    auto d = hex_decode("00ffA1");
    ASSERT_TRUE(d.ok());
    // Upper-case input is accepted, but the encoder writes lower case, so "A1" comes back as "a1".
    EXPECT_EQ(hex_encode(*d), "00ffa1");
    EXPECT_FALSE(hex_decode("abc").ok());
    EXPECT_FALSE(hex_decode("zz").ok());
}

TEST(SecretBytes, MovesOwnershipAndGrows) {
    SecretBytes a = SecretBytes::from_string("correct horse");
    SecretBytes b = std::move(a);
    // Reading the moved-from object is intended: the bytes must have one owner, so the source has
    // to report itself empty.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), "correct horse");
    b.append(" battery staple");
    EXPECT_EQ(b.view(), "correct horse battery staple");
    b.resize(7);
    EXPECT_EQ(b.view(), "correct");
    SecretBytes c = b.clone();
    // Clearing the original after cloning shows that the clone holds its own bytes.
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), "correct");
    // Checked at compile time: a second copy of a secret has to be asked for through clone().
    static_assert(!std::is_copy_constructible_v<SecretBytes>);
}

TEST(SecretBytes, ReserveKeepsContentsAndAppendsInPlace) {
    struct Case {
        const char* name;
        const char* start;
        std::size_t reserve;
    };
    const Case cases[] = {
        {"empty, reserved", "", 40},
        {"short text, reserved past it", "correct", 200},
        {"reserve below the size is a no-op", "correct horse", 3},
    };
    for (const auto& c : cases) {
        SecretBytes s = SecretBytes::from_string(c.start);
        s.reserve(c.reserve);
        EXPECT_EQ(s.view(), c.start) << c.name;
        EXPECT_GE(s.capacity(), c.reserve) << c.name;
        EXPECT_GE(s.capacity(), s.size()) << c.name;
        // Appends that fit the capacity leave the buffer where it is.
        const std::uint8_t* at = s.data();
        std::string expected = c.start;
        // Ends with at most four spare bytes, so the eight-byte append after the loop cannot fit
        // and has to take the growth path.
        while (s.size() + 5 <= s.capacity()) {
            s.append("12345");
            expected += "12345";
        }
        // The text is empty here only if the start was empty and no append fitted; there is then
        // no buffer content whose address matters.
        if (!expected.empty()) {
            EXPECT_EQ(s.data(), at) << c.name;
        }
        EXPECT_EQ(s.view(), expected) << c.name;
        // One more append moves it and keeps every byte.
        s.append("abcdefgh");
        expected += "abcdefgh";
        EXPECT_EQ(s.view(), expected) << c.name;
    }
}

TEST(SecretBytes, GrowthByAppendKeepsContents) {
    SecretBytes s;
    std::string expected;
    // The pieces are two to four bytes long and add up to 1090 bytes, so growth is tested from an
    // empty buffer without a reserve.
    for (int i = 0; i < 300; ++i) {
        const std::string piece = std::to_string(i) + " ";
        s.append(piece);
        expected += piece;
    }
    EXPECT_EQ(s.view(), expected);
    EXPECT_LE(s.size(), s.capacity());
    s.resize(4);
    // The four bytes kept are "0 1 ". The next two used to be "2 ", and growing back to six must
    // show zeros there, not the old text.
    EXPECT_EQ(s.view(), expected.substr(0, 4));
    s.resize(6);  // regrown bytes read as zero
    EXPECT_EQ(s.view(), expected.substr(0, 4) + std::string(2, '\0'));
}

// Whether the mapping holding `p` is locked in memory, from /proc/self/smaps.
bool is_locked(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping starts with a line such as "lo-hi perms", with hexadecimal bounds. Field lines
        // fail this parse: "Anonymous:" does begin with the hex digit A, but an 'n' follows where
        // the dash must be.
        if (head >> std::hex >> lo >> dash >> hi && dash == '-' && line.find(' ') > line.find('-')) {
            // The upper bound is exclusive, so an address equal to hi belongs to a later mapping.
            inside = at >= lo && at < hi;
            continue;
        }
        if (inside && line.rfind("Locked:", 0) == 0) {
            std::istringstream kb(line.substr(7));
            std::size_t n = 0;
            kb >> n;
            return n > 0;
        }
    }
    // Also reached when the file cannot be opened, so false can mean "unknown". Both tests
    // therefore probe once before they insist on locking.
    return false;
}

TEST(SecretBytes, PageStaysLockedWhileAnotherSecretOnItLives) {
    // Small secrets end up side by side; find two that share a page.
    std::vector<SecretBytes> held;
    for (int i = 0; i < 64; ++i) held.push_back(SecretBytes::from_string("sixteen byte key"));
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Both whole buffers on one page.
    auto page_of = [&](const SecretBytes& s, std::size_t at) {
        return (reinterpret_cast<std::uintptr_t>(s.data()) + at) / page;
    };
    // Looks at the first and last byte of both buffers, since a buffer that straddles a page
    // boundary would not prove anything about a shared page.
    auto one_page = [&](const SecretBytes& x, const SecretBytes& y) {
        const auto p = page_of(x, 0);
        return page_of(x, x.size() - 1) == p && page_of(y, 0) == p && page_of(y, y.size() - 1) == p;
    };
    // held.size() stands for "no pair found". The break below leaves just the inner loop; the
    // outer one stops because a has changed.
    std::size_t a = held.size(), b = held.size();
    for (std::size_t i = 0; i + 1 < held.size() && a == held.size(); ++i)
        for (std::size_t j = i + 1; j < held.size(); ++j)
            if (one_page(held[i], held[j])) {
                a = i;
                b = j;
                break;
            }
    ASSERT_LT(a, held.size()) << "no two small secrets share a page";
    if (!is_locked(held[b].data())) GTEST_SKIP() << "memory locking is not permitted here";
    // The system locks and unlocks whole pages and does not count nested locks, so a plain unlock
    // for this buffer would also unlock its neighbour's bytes.
    held[a] = SecretBytes();  // releases one of the two
    EXPECT_TRUE(is_locked(held[b].data()));
    EXPECT_EQ(held[b].view(), "sixteen byte key");
}

// Secrets of every size class, at and around the class edges and past the
// largest, keep their bytes through growth and release, sit in locked memory
// where locking is allowed, and a fresh secret in a reused block starts
// zeroed.
TEST(SecretBytes, EverySizeKeepsItsBytesAndStartsZeroed) {
    for (std::size_t size : {1u, 31u, 32u, 33u, 100u, 1000u, 4095u, 4096u, 4097u, 10000u}) {
        std::vector<std::uint8_t> want(size);
        for (std::size_t i = 0; i < size; ++i) want[i] = static_cast<std::uint8_t>(i * 7 + size);
        std::vector<SecretBytes> many;
        for (int k = 0; k < 20; ++k) many.emplace_back(want.data(), want.size());
        for (const SecretBytes& s : many)
            ASSERT_TRUE(std::equal(want.begin(), want.end(), s.data())) << size << " bytes";
        // Where the first secret is not locked, locking is taken as unavailable and the check is
        // skipped; otherwise the other secrets must be locked too.
        if (is_locked(many[0].data())) {
            for (const SecretBytes& s : many) EXPECT_TRUE(is_locked(s.data())) << size << " bytes";
        }
        many[3].append(want.data(), want.size());  // moves to a larger block
        ASSERT_EQ(many[3].size(), 2 * size);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), many[3].data() + size)) << size << " bytes";
        // The release has to come before the fresh secret is made, so that a block which held the
        // pattern can be handed out again and leftovers would be seen.
        many.clear();
        SecretBytes fresh(size);
        EXPECT_TRUE(std::all_of(fresh.data(), fresh.data() + size, [](std::uint8_t b) { return b == 0; }))
            << size << " bytes";
    }
}

TEST(SecretBytes, ConstantTimeEqual) {
    Bytes a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, d{1, 2};
    EXPECT_TRUE(constant_time_equal(a, b));
    EXPECT_FALSE(constant_time_equal(a, c));
    // d is a prefix of a: a difference in length alone must make the buffers unequal.
    EXPECT_FALSE(constant_time_equal(a, d));
}

TEST(Random, FillsDistinctBuffers) {
    Bytes a(32), b(32);
    ASSERT_TRUE(random_fill(a).ok());
    ASSERT_TRUE(random_fill(b).ok());
    // Two random 32-byte buffers agree with a chance of 1 in 2^256, while two that were left
    // unfilled would both be zeros and fail here.
    EXPECT_NE(a, b);
}

namespace {

// An error that carries a code beside its text, as an HTTP service's does.
struct CodedError {
    int code;
    std::string message;
};

Result<int, CodedError> digit(char c) {
    if (c < '0' || c > '9') return CodedError{400, std::string("not a digit: ") + c};
    return c - '0';
}
Result<void, CodedError> even(int v) {
    if (v % 2 != 0) return CodedError{409, "odd: " + std::to_string(v)};
    // For a Result without a value, the empty braces mean success.
    return {};
}
// The sum of two digits whose first is even.
Result<int, CodedError> even_sum(char a, char b) {
    PELLACOR_ASSIGN(const int x, digit(a));
    PELLACOR_TRY(even(x));
    // b is read after a has passed even, so "3y" reports 409 for the odd 3 and not 400 for the
    // 'y'.
    PELLACOR_ASSIGN(const int y, digit(b));
    return x + y;
}

}  // namespace

// The macros hand on the enclosing function's own error type, code and all,
// from the first step that fails.
TEST(Result, ErrorTypeTravelsThroughTryAndAssign) {
    struct Case {
        const char* in;
        int sum;  // when no code
        int code;
        const char* message;
    } cases[] = {
        {"48", 12, 0, ""},
        {"x8", 0, 400, "not a digit: x"},
        {"38", 0, 409, "odd: 3"},
        {"4y", 0, 400, "not a digit: y"},
        {"3y", 0, 409, "odd: 3"},
    };
    for (const Case& c : cases) {
        Result<int, CodedError> r = even_sum(c.in[0], c.in[1]);
        ASSERT_EQ(r.ok(), c.code == 0) << c.in;
        if (r.ok()) {
            EXPECT_EQ(*r, c.sum) << c.in;
            continue;
        }
        EXPECT_EQ(r.failure().code, c.code) << c.in;
        EXPECT_EQ(r.error(), c.message) << c.in;
        // Taking the error may empty r, so this follows the checks that read it in place.
        CodedError taken = std::move(r).take_error();
        EXPECT_EQ(taken.code, c.code) << c.in;
        EXPECT_EQ(taken.message, c.message) << c.in;
    }
}

TEST(OpTable, AnswersWithEnvelopes) {
    OpTable t;
    t.add("echo", OpGroup::Diagnostic, [](const Json& args, OpContext&) -> Result<Json> { return args; });
    t.add("fail", OpGroup::Diagnostic, [](const Json&, OpContext&) -> Result<Json> { return Err("nope"); });
    // A null result counts as success, and its envelope carries no "data" member.
    t.add("none", OpGroup::Diagnostic, [](const Json&, OpContext&) -> Result<Json> { return Json(); });
    // at() throws on an object without "x"; the table has to turn that into a failure envelope
    // instead of letting it reach the caller.
    t.add("throws", OpGroup::Diagnostic, [](const Json& a, OpContext&) -> Result<Json> { return a.at("x"); });
    OpContext ctx;
    EXPECT_EQ(t.call("echo", Json{{"a", 1}}, ctx), (Json{{"success", true}, {"data", {{"a", 1}}}}));
    EXPECT_EQ(t.call("fail", Json::object(), ctx), (Json{{"success", false}, {"error", "nope"}}));
    EXPECT_EQ(t.call("none", Json::object(), ctx), (Json{{"success", true}}));
    EXPECT_EQ(t.call("missing", Json::object(), ctx)["error"], "Unknown operation: missing");
    // echo would return an array happily, so this error shows that the table checks the arguments
    // before it runs the handler.
    EXPECT_EQ(t.call("echo", Json::array(), ctx)["error"], "Arguments must be a JSON object");
    EXPECT_FALSE(t.call("throws", Json::object(), ctx)["success"].get<bool>());
}
