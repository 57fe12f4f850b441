/*
 * Makes repeatable wallet keys and takes an HTTP client through login: fetch a challenge, sign its
 * message, trade the signature for a session cookie, then the cookie for an API key that rpc()
 * sends as a bearer token. sign_in() runs that chain up to the key; session_for() stops at the
 * cookie, so tests can make the token step fail. Failures are recorded with EXPECT macros, which
 * do not end the test, so after a missing answer the helpers return an empty value and the caller
 * runs on. The helpers keep no state between calls; cookie and key travel through return values
 * and arguments.
 */
#pragma once
// Keys, sign-in and JSON-RPC helpers shared by the service tests.

#include <array>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "chain.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/messages/login.hpp"
#include "pellacor/vault/base58.hpp"
#include "timefmt.hpp"

namespace pellacor::devnet::testing {

using nlohmann::json;

// A wallet key made from a small label (test keys only).
struct TestKey {
    // Big-endian scalar: sign_digest() reads it with from_be32, so sk[31] is the lowest byte.
    std::array<std::uint8_t, 32> sk{};
    SchnorrPubkey pk;
    std::string address;

    explicit TestKey(std::uint8_t label) {
        sk[0] = 0x21;
        sk[15] = 0x5a;
        // Only this byte differs between labels, so the same label gives the same key and address
        // in every run, and label 0 still gives a non-zero secret.
        sk[31] = label;
        pk = SchnorrPubkey{cheetah_pub_from_sk(sk)};
        address = pk.to_hash().to_b58();
    }
    explicit TestKey(const std::array<std::uint8_t, 32>& secret) : sk(secret) {
        pk = SchnorrPubkey{cheetah_pub_from_sk(sk)};
        address = pk.to_hash().to_b58();
    }
    Hash pkh() const { return pk.to_hash(); }
    // Encodes the whole public key, not its hash; the address is the hash.
    std::string public_key_b58() const {
        auto bytes = pk.to_bytes97();
        auto text = vault::base58_encode(bytes);
        return std::string(reinterpret_cast<const char*>(text.data()), text.size());
    }
    SchnorrSignature sign_digest(const Hash& digest) const {
        T8 k = T8::from_be32(sk);
        auto sig = schnorr_sign_digest(k, pk, digest);
        EXPECT_TRUE(sig.ok()) << sig.error();
        return *sig;
    }
    // chal ‖ sig, 32 bytes big-endian each, in base58.
    std::string sign_message_b58(const std::string& message) const {
        SchnorrSignature s = sign_digest(login_message_digest(message));
        std::array<std::uint8_t, 64> raw{};
        auto c = s.chal.to_be32();
        auto g = s.sig.to_be32();
        std::copy(c.begin(), c.end(), raw.begin());
        std::copy(g.begin(), g.end(), raw.begin() + 32);
        auto text = vault::base58_encode(raw);
        return std::string(reinterpret_cast<const char*>(text.data()), text.size());
    }
};

// A status mismatch is recorded but the body is still returned, so a test can look into an error
// answer. No answer gives a null value.
inline json post_json(httplib::Client& c, const std::string& path, const json& body, int expect_status,
                      const httplib::Headers& headers = {}) {
    auto res = c.Post(path.c_str(), headers, body.dump(), "application/json");
    EXPECT_TRUE(res) << path << ": no answer";
    if (!res) return json();
    EXPECT_EQ(res->status, expect_status) << path << ": " << res->body;
    // With exceptions off, a body that is not JSON comes back as a discarded value instead of
    // throwing.
    return json::parse(res->body, nullptr, false);
}

inline constexpr const char* TEST_ORIGIN = "http://pellacor.localhost";

struct ChallengeAnswer {
    json challenge;
};

// Runs the challenge and token steps; returns the session cookie header value
// ("hm_session=...") or empty when the token step failed with `token_status`.
inline std::string session_for(httplib::Client& c, const TestKey& claimed, const TestKey& signer,
                               int token_status = 200, bool tamper_message = false) {
    // The challenge is asked for the claimed address, while signature and public key below come
    // from the signer. Passing two different keys plays a wallet claiming an address it has no key
    // for.
    json ch = post_json(c, "/auth/vava/challenge",
                        {{"address", claimed.address}, {"account_type", "v1"}, {"origin", TEST_ORIGIN}}, 200);
    std::string message = ch["message"].get<std::string>();
    // Only the signed text gets the extra space; the request carries the original message, so the
    // signature covers a different digest.
    std::string signed_text = tamper_message ? message + " " : message;
    json tok = {{"address", claimed.address},
                {"account_type", "v1"},
                {"challenge_id", ch["challenge_id"]},
                {"nonce", ch["nonce"]},
                {"message", message},
                {"signature", signer.sign_message_b58(signed_text)},
                {"public_key", signer.public_key_b58()},
                {"origin", TEST_ORIGIN},
                {"link_account", false}};
    auto res = c.Post("/auth/vava/token", tok.dump(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return "";
    EXPECT_EQ(res->status, token_status) << res->body;
    // The actual status decides here, not token_status, which is only the expectation.
    if (res->status != 200) return "";
    std::string set_cookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos) << set_cookie;
    // Keeps the name=value pair and drops the attributes: "hm_session=x; HttpOnly" becomes
    // "hm_session=x". Without a semicolon the whole text stays.
    return set_cookie.substr(0, set_cookie.find(';'));
}

// Full sign-in; returns {"key", "api_key"}.
inline json sign_in(httplib::Client& c, const TestKey& key, std::optional<std::string> expires_at = std::nullopt) {
    std::string cookie = session_for(c, key, key);
    json body = {{"name", "Pellacor desktop"}, {"networks", {"mainnet"}}};
    // The default lifetime is 30 days: 720 * 3600 * 1000 = 2,592,000,000 ms, which exceeds a
    // 32-bit int, hence the LL.
    body["expires_at"] = expires_at ? *expires_at : format_iso_ms(now_ms() + 720LL * 3600 * 1000);
    return post_json(c, "/auth/keys", body, 200, {{"Cookie", cookie}});
}

// One JSON-RPC call; returns the whole answer object, or the HTTP status in
// "_status" when it was not 200.
inline json rpc(httplib::Client& c, const std::string& key, const std::string& method, const json& params,
                const std::string& path = "/rpc/v1") {
    // The params are wrapped as the single element of an array, so {"a":1} is sent as [{"a":1}].
    json req = {{"jsonrpc", "2.0"}, {"id", "t1"}, {"method", method}, {"params", json::array({params})}};
    httplib::Headers h;
    // An empty key sends no Authorization header at all, which lets a test call without
    // credentials.
    if (!key.empty()) h.emplace("Authorization", "Bearer " + key);
    auto res = c.Post(path.c_str(), h, req.dump(), "application/json");
    // 0 is no HTTP status, so a lost connection stays distinct from a refusal. Neither records a
    // test failure here; the caller judges.
    if (!res) return json{{"_status", 0}};
    if (res->status != 200) return json{{"_status", res->status}, {"_body", res->body}};
    return json::parse(res->body, nullptr, false);
}

inline json admin(httplib::Client& c, const std::string& path, const json& body, int expect = 200) {
    return post_json(c, path, body, expect);
}

}  // namespace pellacor::devnet::testing
