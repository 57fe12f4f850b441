/*
 * Keeps sign-in challenges, sessions, API keys and contacts in memory behind one mutex. A client
 * asks for a challenge, signs its message, redeems it for a session cookie and uses that session
 * to create API keys, which later requests present to be mapped back to an address. Cookies and
 * API keys are stored under their SHA-256 hashes. Times are milliseconds passed in by the caller,
 * so the store reads no clock. to_json and load_json carry keys and contacts across runs, but not
 * challenges or sessions.
 */
#include "auth.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "pellacor/common/bytes.hpp"
#include "timefmt.hpp"

namespace pellacor::devnet {

using nlohmann::json;

namespace {

constexpr std::int64_t CHALLENGE_LIFETIME_MS = 5 * 60 * 1000;
constexpr std::int64_t SESSION_LIFETIME_MS = 24 * 3600 * 1000;
// 720 hours are 30 days, or 2,592,000,000 ms. That is more than a 32-bit int holds, so the LL
// suffix is needed here and in the next line.
constexpr std::int64_t DEFAULT_KEY_LIFETIME_MS = 720LL * 3600 * 1000;
constexpr std::int64_t MAX_KEY_LIFETIME_MS = 366LL * 24 * 3600 * 1000;
constexpr std::size_t MAX_CHALLENGES = 10000;
constexpr std::size_t MAX_CONTACTS = 1000;
constexpr std::size_t MAX_TEXT = 512;

// A string member, or nothing when absent or not a string.
std::optional<std::string> text(const json& body, const char* name) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Text made up of whitespace alone becomes empty, which callers can then refuse as missing.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Gives 64 lowercase or uppercase digits as hex_encode writes them, used as the map key for
// sessions and API keys. Saved keys are stored under this value, so changing it would make them
// impossible to find after a reload.
std::string sha256_hex(const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out, &len, EVP_sha256(), nullptr);
    return hex_encode(std::span<const std::uint8_t>(out, len));
}

// n counts bytes, so the text has 2 * n characters: random_hex(12) gives 24.
std::string random_hex(std::size_t n) {
    std::vector<std::uint8_t> buf(n);
    if (!random_fill(buf).ok()) std::abort();  // no random source: nothing safe to hand out
    return hex_encode(buf);
}

AuthStore::AuthStore(MessageVerifier verify, AddressCheck check_address)
    : verify_(std::move(verify)), check_address_(std::move(check_address)) {}

// The caller must hold mu_. An entry that expires exactly at now is already removed. API keys are
// not pruned; address_for_key checks their expiry instead.
void AuthStore::prune(std::int64_t now) {
    std::erase_if(challenges_, [&](const auto& kv) { return kv.second.expires <= now; });
    std::erase_if(sessions_, [&](const auto& kv) { return kv.second.expires <= now; });
}

HttpResult<json> AuthStore::create_challenge(const json& body, std::int64_t now) {
    auto address = text(body, "address");
    auto account_type = text(body, "account_type");
    auto origin = text(body, "origin");
    if (!address || address->empty()) return bad_request("address is required");
    if (!account_type || *account_type != "v1") return bad_request("account_type must be \"v1\"");
    // The origin becomes one line of the signed message, so a line break in it could add lines
    // that look like other fields.
    if (!origin || origin->empty() || origin->size() > MAX_TEXT || origin->find('\n') != std::string::npos ||
        origin->find('\r') != std::string::npos)
        return bad_request("origin is required");
    if (auto st = check_address_(*address); !st.ok()) return bad_request("invalid address: " + st.error());

    Challenge c;
    c.id = "ch_" + random_hex(12);
    c.nonce = random_hex(16);
    c.address = *address;
    c.origin = *origin;
    c.issued = now;
    c.expires = now + CHALLENGE_LIFETIME_MS;
    // redeem_token compares this text in full, so the client must return it byte for byte. The
    // time here comes from format_iso_s, while the JSON fields use format_iso_ms.
    c.message = "Harrowmere Vava authentication\nAddress: " + c.address + "\nOrigin: " + c.origin +
                "\nChallenge: " + c.nonce + "\nIssued At: " + format_iso_s(c.issued);
    // Built before the challenge is moved into the map below.
    json out = {{"challenge_id", c.id},      {"nonce", c.nonce},          {"issued_at", format_iso_ms(c.issued)},
                {"expires_at", format_iso_ms(c.expires)}, {"address", c.address}, {"account_type", "v1"},
                {"message", c.message}};
    std::lock_guard lock(mu_);
    // Pruning first keeps expired challenges from counting towards the limit.
    prune(now);
    if (challenges_.size() >= MAX_CHALLENGES) return HttpError{429, "too many pending challenges"};
    challenges_.emplace(c.id, std::move(c));
    return out;
}

// cookie_value is written only once every check has passed; on an error the caller's string is
// left as it was.
HttpResult<json> AuthStore::redeem_token(const json& body, std::int64_t now, std::string& cookie_value) {
    auto address = text(body, "address");
    auto account_type = text(body, "account_type");
    auto challenge_id = text(body, "challenge_id");
    auto nonce = text(body, "nonce");
    auto message = text(body, "message");
    auto signature = text(body, "signature");
    auto public_key = text(body, "public_key");
    if (!address || !challenge_id || !nonce || !message || !signature || !public_key)
        return bad_request("address, challenge_id, nonce, message, signature and public_key are required");
    if (!account_type || *account_type != "v1") return bad_request("account_type must be \"v1\"");

    Challenge c;
    {
        std::lock_guard lock(mu_);
        prune(now);
        auto it = challenges_.find(*challenge_id);
        if (it == challenges_.end()) return unauthorized("unknown or expired challenge");
        c = it->second;
        // Lookup and removal happen under one lock, so two requests with the same id cannot both
        // continue. Removal comes before the checks, so a failed attempt uses up the challenge as
        // well.
        challenges_.erase(it);  // one attempt per challenge
    }
    if (c.address != *address) return unauthorized("challenge was issued for another address");
    if (c.nonce != *nonce || c.message != *message) return unauthorized("challenge does not match");
    // The origin may be left out, but one that is given must match.
    if (auto origin = text(body, "origin"); origin && *origin != c.origin)
        return unauthorized("challenge was issued for another origin");
    // Verifies the stored address and message, and runs without the lock so that other requests
    // need not wait for it.
    if (auto st = verify_(c.address, c.message, *signature, *public_key); !st.ok()) return unauthorized(st.error());

    cookie_value = random_hex(32);
    std::lock_guard lock(mu_);
    // The map gets the hash; the cookie itself leaves through cookie_value.
    sessions_[sha256_hex(cookie_value)] = Session{c.address, now + SESSION_LIFETIME_MS};
    return json{{"ok", true}, {"address", c.address}, {"account_type", "v1"}};
}

HttpResult<json> AuthStore::create_key(const std::string& cookie_value, const json& body, std::int64_t now) {
    std::string address;
    {
        std::lock_guard lock(mu_);
        prune(now);
        // An empty cookie means no session and is not looked up.
        auto it = cookie_value.empty() ? sessions_.end() : sessions_.find(sha256_hex(cookie_value));
        if (it == sessions_.end()) return unauthorized("sign in first");
        address = it->second.address;
    }
    if (!body.is_object()) return bad_request("request body must be a JSON object");
    ApiKey k;
    k.address = address;
    k.name = text(body, "name").value_or("");
    if (k.name.size() > MAX_TEXT) return bad_request("name is too long");
    // Without a networks member the key gets an empty list. The names are stored as given and not
    // checked here.
    if (auto it = body.find("networks"); it != body.end()) {
        if (!it->is_array()) return bad_request("networks must be a list");
        for (const auto& n : *it) {
            if (!n.is_string()) return bad_request("networks must be a list of texts");
            k.networks.push_back(n.get<std::string>());
        }
    }
    k.created = now;
    k.expires = now + DEFAULT_KEY_LIFETIME_MS;
    // A null expiry counts as absent and keeps the 30-day default. Any other value that is not a
    // readable time is refused.
    if (auto it = body.find("expires_at"); it != body.end() && !it->is_null()) {
        auto when = it->is_string() ? parse_iso(it->get<std::string>()) : std::nullopt;
        if (!when) return bad_request("expires_at must be an ISO 8601 time");
        // A time equal to now is refused, since address_for_key would treat such a key as expired
        // at once.
        if (*when <= now) return bad_request("expires_at must be in the future");
        if (*when - now > MAX_KEY_LIFETIME_MS) return bad_request("expires_at is too far in the future");
        k.expires = *when;
    }
    k.id = "key_" + random_hex(8);
    std::string key = std::string(API_KEY_PREFIX) + random_hex(24);
    // Built while k still holds its values, because k is moved into the map below. The reply is
    // where the key appears in full; the store keeps its hash.
    json api_key = {{"id", k.id},
                    {"name", k.name},
                    {"networks", k.networks},
                    {"created_at", format_iso_ms(k.created)},
                    {"expires_at", format_iso_ms(k.expires)}};
    std::lock_guard lock(mu_);
    keys_[sha256_hex(key)] = std::move(k);
    return json{{"key", key}, {"api_key", api_key}};
}

std::optional<std::string> AuthStore::address_for_key(const std::string& key, std::int64_t now) const {
    // Text without the prefix is turned away before any hashing or locking.
    if (key.rfind(API_KEY_PREFIX, 0) != 0) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = keys_.find(sha256_hex(key));
    // Unknown, revoked and expired keys give the same empty result, so the caller cannot tell
    // which it was.
    if (it == keys_.end() || it->second.revoked || it->second.expires <= now) return std::nullopt;
    return it->second.address;
}

bool AuthStore::revoke(const std::string& id_or_key) {
    std::lock_guard lock(mu_);
    // The argument is first tried as a full key through its hash, then as an id by going through
    // all entries. The entry is marked and not erased, so it is still saved, and revoking it again
    // also returns true.
    if (auto it = keys_.find(sha256_hex(id_or_key)); it != keys_.end()) {
        it->second.revoked = true;
        return true;
    }
    for (auto& [h, k] : keys_)
        if (k.id == id_or_key) {
            k.revoked = true;
            return true;
        }
    return false;
}

std::vector<Contact> AuthStore::contacts(const std::string& owner) const {
    std::lock_guard lock(mu_);
    auto it = contacts_.find(owner);
    // Returns a copy made under the lock, so the caller can use it while others change the list.
    return it == contacts_.end() ? std::vector<Contact>{} : it->second;
}

HttpResult<Contact> AuthStore::save_contact(const std::string& owner, const std::string& address_in,
                                         const std::string& alias_in) {
    std::string address = trim(address_in), alias = trim(alias_in);
    if (address.empty() || alias.empty()) return bad_request("address and alias are required");
    if (address.size() > MAX_TEXT || alias.size() > MAX_TEXT) return bad_request("address or alias is too long");
    std::lock_guard lock(mu_);
    auto& list = contacts_[owner];
    for (auto& c : list)
        if (c.address == address) {
            // An address already in the list gets the new alias and keeps its id. This comes
            // before the limit check, so a full list can still be edited.
            c.alias = alias;
            return c;
        }
    if (list.size() >= MAX_CONTACTS) return bad_request("too many contacts");
    // The counter is shared by all owners and never goes back on a delete, so a removed contact's
    // id is not handed out again.
    Contact c{"contact_" + std::to_string(next_contact_++), alias, address};
    list.push_back(c);
    return c;
}

HttpResult<bool> AuthStore::delete_contact(const std::string& owner, const std::string& id) {
    std::lock_guard lock(mu_);
    // The search covers just this owner's list, so another owner's id gives the same answer as an
    // unknown one.
    auto it = contacts_.find(owner);
    if (it != contacts_.end()) {
        auto n = std::erase_if(it->second, [&](const Contact& c) { return c.id == id; });
        if (n > 0) return true;
    }
    return not_found("Contact not found");
}

// The hash is written in place of the key, so a saved state cannot show a key again. Sessions and
// challenges are left out, so users sign in anew after a restart.
json AuthStore::to_json() const {
    std::lock_guard lock(mu_);
    json keys = json::array();
    for (const auto& [h, k] : keys_)
        keys.push_back({{"hash", h},
                        {"id", k.id},
                        {"address", k.address},
                        {"name", k.name},
                        {"networks", k.networks},
                        {"created", k.created},
                        {"expires", k.expires},
                        {"revoked", k.revoked}});
    json contacts = json::object();
    for (const auto& [owner, list] : contacts_) {
        json l = json::array();
        for (const auto& c : list) l.push_back({{"id", c.id}, {"alias", c.alias}, {"address", c.address}});
        contacts[owner] = l;
    }
    return {{"keys", keys}, {"contacts", contacts}, {"nextContact", next_contact_}};
}

// Reads the layout that to_json writes, so member names must change in both. at() and get() throw
// on a missing or wrongly typed member, and the catch turns that into an error status. Loaded keys
// and contacts replace the current ones and are not merged with them.
Status AuthStore::load_json(const json& j) {
    try {
        std::map<std::string, ApiKey> keys;
        for (const auto& k : j.at("keys")) {
            ApiKey a;
            a.id = k.at("id").get<std::string>();
            a.address = k.at("address").get<std::string>();
            a.name = k.at("name").get<std::string>();
            a.networks = k.at("networks").get<std::vector<std::string>>();
            a.created = k.at("created").get<std::int64_t>();
            a.expires = k.at("expires").get<std::int64_t>();
            a.revoked = k.at("revoked").get<bool>();
            keys[k.at("hash").get<std::string>()] = std::move(a);
        }
        std::map<std::string, std::vector<Contact>> contacts;
        for (const auto& [owner, list] : j.at("contacts").items())
            for (const auto& c : list)
                contacts[owner].push_back(Contact{c.at("id").get<std::string>(), c.at("alias").get<std::string>(),
                                                  c.at("address").get<std::string>()});
        std::lock_guard lock(mu_);
        keys_ = std::move(keys);
        contacts_ = std::move(contacts);
        // Restoring the counter keeps new contact ids from repeating those already loaded.
        next_contact_ = j.at("nextContact").get<std::uint64_t>();
    } catch (const json::exception& e) {
        return Err(std::string("invalid sign-in state: ") + e.what());
    }
    return {};
}

}  // namespace pellacor::devnet
