#pragma once
// Sign-in ("Vava" challenge and token), session cookies, API keys and the
// contact lists of signed-in addresses.
//
// Flow: POST /auth/vava/challenge names an address and gets a one-time
// challenge whose "message" the wallet signs; POST /auth/vava/token presents
// the signature and public key and, when both check out, gets an HttpOnly
// session cookie; POST /auth/keys with that cookie creates an API key for the
// address. RPC requests carry the key as a bearer token.
//
// Secrets held here (session cookies, API keys) are kept only as SHA-256
// hashes, in memory and in the state file.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_error.hpp"
#include "pellacor/common/result.hpp"

namespace pellacor::devnet {

// Checks a signed sign-in message: Ok when `signature` is a valid signature of
// `message` by `public_key` and that key hashes to `address`.
using MessageVerifier = std::function<Status(const std::string& address, const std::string& message,
                                             const std::string& signature, const std::string& public_key)>;
// Ok when `address` is a well-formed base58 public-key hash.
using AddressCheck = std::function<Status(const std::string& address)>;

inline constexpr const char* API_KEY_PREFIX = "hm_";
inline constexpr const char* SESSION_COOKIE = "hm_session";

struct Contact {
    std::string id;
    std::string alias;
    std::string address;
};

class AuthStore {
public:
    AuthStore(MessageVerifier verify, AddressCheck check_address);

    // POST /auth/vava/challenge {"address", "account_type", "origin"}.
    HttpResult<nlohmann::json> create_challenge(const nlohmann::json& body, std::int64_t now);
    // POST /auth/vava/token. On success `cookie_value` receives the new session
    // cookie's value.
    HttpResult<nlohmann::json> redeem_token(const nlohmann::json& body, std::int64_t now, std::string& cookie_value);
    // POST /auth/keys {"name", "networks", "expires_at"} for the session's address.
    HttpResult<nlohmann::json> create_key(const std::string& cookie_value, const nlohmann::json& body, std::int64_t now);

    // The address a live key belongs to.
    std::optional<std::string> address_for_key(const std::string& key, std::int64_t now) const;
    // Revokes by key id or by the key text; false when neither matches.
    bool revoke(const std::string& id_or_key);

    // Contacts of one address.
    std::vector<Contact> contacts(const std::string& owner) const;
    HttpResult<Contact> save_contact(const std::string& owner, const std::string& address, const std::string& alias);
    HttpResult<bool> delete_contact(const std::string& owner, const std::string& id);

    nlohmann::json to_json() const;
    Status load_json(const nlohmann::json& j);

private:
    struct Challenge {
        std::string id, nonce, address, origin, message;
        std::int64_t issued = 0, expires = 0;
    };
    struct Session {
        std::string address;
        std::int64_t expires = 0;
    };
    struct ApiKey {
        std::string id, address, name;
        std::vector<std::string> networks;
        std::int64_t created = 0, expires = 0;
        bool revoked = false;
    };

    void prune(std::int64_t now);

    MessageVerifier verify_;
    AddressCheck check_address_;
    mutable std::mutex mu_;
    std::map<std::string, Challenge> challenges_;                 // by id
    std::map<std::string, Session> sessions_;                     // by cookie hash
    std::map<std::string, ApiKey> keys_;                          // by key hash
    std::map<std::string, std::vector<Contact>> contacts_;        // by owner address
    std::uint64_t next_contact_ = 1;
};

// Lower-case hex of SHA-256.
std::string sha256_hex(const std::string& text);
// Hex of n random bytes from the system source.
std::string random_hex(std::size_t n);

}  // namespace pellacor::devnet
