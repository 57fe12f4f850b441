#include <gtest/gtest.h>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/common/secret.hpp"

using namespace pellacor;

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(as_bytes(plain)), encoded) << plain;
        auto d = base64_decode(encoded);
        ASSERT_TRUE(d.ok()) << encoded << ": " << d.error();
        EXPECT_EQ(std::string(d->begin(), d->end()), plain) << encoded;
        auto s = base64_decode_secret(encoded);
        ASSERT_TRUE(s.ok()) << encoded;
        EXPECT_EQ(s->view(), plain) << encoded;
    }
}

TEST(Base64, RejectsNonCanonicalInput) {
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
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + n);
        auto d = base64_decode(base64_encode(b));
        ASSERT_TRUE(d.ok()) << n;
        EXPECT_EQ(*d, b) << n;
    }
}

TEST(Hex, RoundTripAndErrors) {
    auto d = hex_decode("00ffA1");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(hex_encode(*d), "00ffa1");
    EXPECT_FALSE(hex_decode("abc").ok());
    EXPECT_FALSE(hex_decode("zz").ok());
}

TEST(SecretBytes, MovesOwnershipAndGrows) {
    SecretBytes a = SecretBytes::from_string("correct horse");
    SecretBytes b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), "correct horse");
    b.append(" battery staple");
    EXPECT_EQ(b.view(), "correct horse battery staple");
    b.resize(7);
    EXPECT_EQ(b.view(), "correct");
    SecretBytes c = b.clone();
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), "correct");
    static_assert(!std::is_copy_constructible_v<SecretBytes>);
}

TEST(SecretBytes, ConstantTimeEqual) {
    Bytes a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, d{1, 2};
    EXPECT_TRUE(constant_time_equal(a, b));
    EXPECT_FALSE(constant_time_equal(a, c));
    EXPECT_FALSE(constant_time_equal(a, d));
}

TEST(Random, FillsDistinctBuffers) {
    Bytes a(32), b(32);
    ASSERT_TRUE(random_fill(a).ok());
    ASSERT_TRUE(random_fill(b).ok());
    EXPECT_NE(a, b);
}

TEST(OpTable, AnswersWithEnvelopes) {
    OpTable t;
    t.add("echo", OpGroup::Diagnostic, [](const Json& args, OpContext&) -> Result<Json> { return args; });
    t.add("fail", OpGroup::Diagnostic, [](const Json&, OpContext&) -> Result<Json> { return Err("nope"); });
    t.add("none", OpGroup::Diagnostic, [](const Json&, OpContext&) -> Result<Json> { return Json(); });
    t.add("throws", OpGroup::Diagnostic, [](const Json& a, OpContext&) -> Result<Json> { return a.at("x"); });
    OpContext ctx;
    EXPECT_EQ(t.call("echo", Json{{"a", 1}}, ctx), (Json{{"success", true}, {"data", {{"a", 1}}}}));
    EXPECT_EQ(t.call("fail", Json::object(), ctx), (Json{{"success", false}, {"error", "nope"}}));
    EXPECT_EQ(t.call("none", Json::object(), ctx), (Json{{"success", true}}));
    EXPECT_EQ(t.call("missing", Json::object(), ctx)["error"], "Unknown operation: missing");
    EXPECT_EQ(t.call("echo", Json::array(), ctx)["error"], "Arguments must be a JSON object");
    EXPECT_FALSE(t.call("throws", Json::object(), ctx)["success"].get<bool>());
}
