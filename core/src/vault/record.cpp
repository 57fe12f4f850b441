/*
 * Creates vaults, turns them into JSON records and opens those records again with two levels of
 * keys. A password and the stored KDF settings give a KEK, the KEK unwraps the random VMK, and the
 * VMK encrypts the padding and wallets. create_vault puts a fresh VMK into a VmkSlots table, and
 * from_vault uses that slot to build the record. Opening runs parse_vault_record, then open_vmk,
 * then decrypt_vault_data. Salt, nonces, ciphertexts and tags stay Base64 text in the record and
 * are decoded and length-checked when a key is derived or something is decrypted.
 */
#include "pellacor/vault/record.hpp"

#include <chrono>
#include <new>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"

namespace pellacor::vault {

namespace {

constexpr std::string_view kVaultDataAad = "vault-data";
constexpr std::size_t kBlobMin = AEAD_NONCE_SIZE + AEAD_TAG_SIZE;

// Both name lookups scan this one table, so writing and reading agree. The texts end up in stored
// logs: changing one makes existing records fail with "unknown variant", and a new VaultOp needs a
// row to be written under its own name.
constexpr std::pair<VaultOp, std::string_view> kOpNames[] = {
    {VaultOp::BuildVault, "BUILD_VAULT"},     {VaultOp::Unlock, "UNLOCK"},
    {VaultOp::UnlockSession, "UNLOCK_SESSION"}, {VaultOp::Lock, "LOCK"},
    {VaultOp::CheckPassword, "CHECK_PASSWORD"}, {VaultOp::ImportWallet, "IMPORT_WALLET"},
    {VaultOp::RenameWallet, "RENAME_WALLET"},   {VaultOp::DeleteWallet, "DELETE_WALLET"},
    {VaultOp::GetPubkey, "GET_PUBKEY"},         {VaultOp::GetWallets, "GET_WALLETS"},
    {VaultOp::ExportWallet, "EXPORT_WALLET"},
};

// ---- reading the record -------------------------------------------------

const char* type_name(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        default: return "value";
    }
}

Result<const Json*> member(const Json& obj, const char* name, const std::string& where) {
    auto it = obj.find(name);
    if (it == obj.end()) return Err("missing field `" + std::string(name) + "`" + where);
    return &*it;
}

std::string at(const std::string& path) { return " at `" + path + "`"; }

Result<const Json*> expect_object(const Json& obj, const char* name, const std::string& path) {
    PELLACOR_ASSIGN(const Json* v, member(obj, name, ""));
    if (!v->is_object()) return Err(std::string("invalid type: ") + type_name(*v) + ", expected a map" + at(path));
    return v;
}

Result<std::string> expect_string(const Json& obj, const char* name, const std::string& path) {
    auto it = obj.find(name);
    // A missing field is reported at its parent, found by cutting the path at the last dot:
    // "log[0].operation" gives "log[0]".
    if (it == obj.end()) return Err("missing field `" + std::string(name) + "`" + at(path.substr(0, path.rfind('.'))));
    if (!it->is_string()) return Err(std::string("invalid type: ") + type_name(*it) + ", expected a string" + at(path));
    return it->get<std::string>();
}

Result<std::uint64_t> expect_u64(const Json& obj, const char* name, const std::string& path) {
    auto it = obj.find(name);
    if (it == obj.end()) return Err("missing field `" + std::string(name) + "`" + at(path.substr(0, path.rfind('.'))));
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // The parser stores 5 as unsigned, but JSON built in code from a signed int keeps it signed,
    // so both forms are accepted. A value of -1 passes neither test and gets the "invalid value"
    // text below.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (it->is_number_integer())
        return Err("invalid value: integer `" + std::to_string(it->get<std::int64_t>()) + "`, expected u64" + at(path));
    return Err(std::string("invalid type: ") + type_name(*it) + ", expected u64" + at(path));
}

// All four top-level members must exist before any of their types is examined, so a record whose
// kdf is a number and whose data is absent reports the missing data. Extra members are ignored.
// The Base64 texts and KDF costs are taken as they stand; decode_member and check_stored_cost
// judge them later.
Result<VaultRecord> read_record(const Json& j) {
    if (!j.is_object()) return Err(std::string("invalid type: ") + type_name(j) + ", expected a vault record map");
    VaultRecord r;
    if (!j.contains("kdf")) return Err("missing field `kdf`");
    if (!j.contains("wrappedVmk")) return Err("missing field `wrappedVmk`");
    if (!j.contains("log")) return Err("missing field `log`");
    if (!j.contains("data")) return Err("missing field `data`");

    PELLACOR_ASSIGN(const Json* kdf, expect_object(j, "kdf", "kdf"));
    PELLACOR_ASSIGN(std::string type, expect_string(*kdf, "kdfType", "kdf.kdfType"));
    auto kt = kdf_type_from_name(type);
    if (!kt.ok()) return Err(kt.error() + at("kdf.kdfType"));
    r.kdf.kdf_type = *kt;
    PELLACOR_ASSIGN(r.kdf.salt, expect_string(*kdf, "salt", "kdf.salt"));
    PELLACOR_ASSIGN(r.kdf.m, expect_u64(*kdf, "m", "kdf.m"));
    PELLACOR_ASSIGN(r.kdf.t, expect_u64(*kdf, "t", "kdf.t"));
    PELLACOR_ASSIGN(r.kdf.p, expect_u64(*kdf, "p", "kdf.p"));

    PELLACOR_ASSIGN(const Json* w, expect_object(j, "wrappedVmk", "wrappedVmk"));
    PELLACOR_ASSIGN(r.wrapped_vmk.nonce, expect_string(*w, "nonce", "wrappedVmk.nonce"));
    PELLACOR_ASSIGN(r.wrapped_vmk.ct, expect_string(*w, "ct", "wrappedVmk.ct"));
    PELLACOR_ASSIGN(r.wrapped_vmk.tag, expect_string(*w, "tag", "wrappedVmk.tag"));

    const Json& log = j["log"];
    if (!log.is_array()) return Err(std::string("invalid type: ") + type_name(log) + ", expected a sequence" + at("log"));
    r.log.reserve(log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        std::string path = "log[" + std::to_string(i) + "]";
        const Json& e = log[i];
        if (!e.is_object()) return Err(std::string("invalid type: ") + type_name(e) + ", expected a map" + at(path));
        LogEntry entry;
        PELLACOR_ASSIGN(entry.timestamp, expect_u64(e, "timestamp", path + ".timestamp"));
        PELLACOR_ASSIGN(std::string op, expect_string(e, "operation", path + ".operation"));
        auto parsed = vault_op_from_name(op);
        if (!parsed.ok()) return Err(parsed.error() + at(path + ".operation"));
        entry.operation = *parsed;
        r.log.push_back(entry);
    }
    PELLACOR_ASSIGN(r.data, expect_string(j, "data", "data"));
    return r;
}

// ---- vault data serialization --------------------------------------------

// nlohmann's serializer writes straight into wiped memory through this sink.
class SecretSink final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit SecretSink(SecretBytes& out) : out_(out) {}
    void write_character(char c) override { out_.append(reinterpret_cast<const std::uint8_t*>(&c), 1); }
    void write_characters(const char* s, std::size_t n) override {
        out_.append(reinterpret_cast<const std::uint8_t*>(s), n);
    }

private:
    SecretBytes& out_;
};

using Serializer = nlohmann::detail::serializer<Json>;

// Serializes `j` compactly into `out`; the serializer's own buffers (which
// hold escaped pieces of the text) are wiped after it is destroyed.
void dump_into(SecretBytes& out, const Json& j) {
    // Raw storage with placement new keeps the bytes reachable after the serializer's destructor
    // has run; a plain local object would leave nothing that could still be wiped. Cleanup does
    // both steps in this order, also when dump throws.
    alignas(Serializer) unsigned char storage[sizeof(Serializer)];
    // Strict mode throws on a string that is not valid UTF-8 instead of replacing bytes, and
    // serialize_vault_data turns that into an error.
    auto* s = new (storage) Serializer(std::make_shared<SecretSink>(out), ' ', Json::error_handler_t::strict);
    struct Cleanup {
        Serializer* s;
        unsigned char* raw;
        ~Cleanup() {
            s->~Serializer();
            secure_wipe(raw, sizeof(Serializer));
        }
    } cleanup{s, storage};
    s->dump(j, false, false, 0);
}

// Builds nonce, ciphertext and tag in one buffer, with encryption writing straight into the
// middle. A 100-byte plaintext gives a 128-byte blob, with the ciphertext at offset 12 and the tag
// at 112, which becomes 172 Base64 characters. decrypt_vault_data relies on this layout.
Result<std::string> encrypt_plain(const SecretBytes& plain, std::span<const std::uint8_t> vmk) {
    Bytes blob(AEAD_NONCE_SIZE + plain.size() + AEAD_TAG_SIZE);
    std::span<std::uint8_t> nonce(blob.data(), AEAD_NONCE_SIZE);
    // Each call needs a fresh nonce: repeating one under the same VMK would expose relations
    // between the plaintexts and undermine the tag.
    auto rnd = random_fill(nonce);
    if (!rnd.ok()) return Err("failed to generate data nonce: " + rnd.error());
    AeadTag tag{};
    auto enc = aead_encrypt(std::span<std::uint8_t>(blob.data() + AEAD_NONCE_SIZE, plain.size()), tag, vmk, nonce,
                            as_bytes(kVaultDataAad), plain.span());
    if (!enc.ok()) return Err("failed to encrypt vault data");
    std::copy(tag.begin(), tag.end(), blob.end() - AEAD_TAG_SIZE);
    return base64_encode(blob);
}

// Takes root as mutable because wallets is moved out, not copied, which avoids a second plaintext
// tree. The caller wipes what is left in root, on failure too.
Result<VaultData> vault_data_from_json(Json& root) {
    const std::string prefix = "failed to deserialize vault data: ";
    if (!root.is_object())
        return Err(prefix + "invalid type: " + type_name(root) + ", expected struct VaultData");
    auto pad = root.find("padding");
    if (pad == root.end()) return Err(prefix + "missing field `padding`");
    auto wallets = root.find("wallets");
    if (wallets == root.end()) return Err(prefix + "missing field `wallets`");
    if (!pad->is_array()) return Err(prefix + "invalid type: " + type_name(*pad) + ", expected an array of 32 bytes");
    if (pad->size() != 32)
        return Err(prefix + "invalid length " + std::to_string(pad->size()) + ", expected an array of length 32");
    VaultData data;
    for (std::size_t i = 0; i < 32; ++i) {
        const Json& b = (*pad)[i];
        // Parsed non-negative integers are unsigned, so -1 and 1.0 fail the first test and 256
        // fails the second. This keeps the narrowing cast below exact.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
            return Err(prefix + "invalid value at padding[" + std::to_string(i) + "], expected u8");
        data.padding[i] = static_cast<std::uint8_t>(b.get<std::uint64_t>());
    }
    if (!wallets->is_object()) return Err(prefix + "invalid type: " + type_name(*wallets) + ", expected a map");
    data.wallets = std::move(*wallets);
    return data;
}

}  // namespace

// ---- names -----------------------------------------------------------------

std::string_view vault_op_name(VaultOp op) {
    for (const auto& [o, name] : kOpNames)
        if (o == op) return name;
    return "BUILD_VAULT";
}

Result<VaultOp> vault_op_from_name(std::string_view name) {
    for (const auto& [o, n] : kOpNames)
        if (n == name) return o;
    return Err("unknown variant `" + std::string(name) + "`");
}

// ---- record <-> JSON -------------------------------------------------------

Json log_to_json(const std::vector<LogEntry>& log) {
    // Starting from an explicit array makes an empty log come out as [] and not null, which
    // read_record would reject.
    Json list = Json::array();
    for (const auto& e : log) list.push_back(Json{{"timestamp", e.timestamp}, {"operation", vault_op_name(e.operation)}});
    return list;
}

void to_json(Json& j, const VaultRecord& r) {
    j = Json{
        {"kdf",
         {{"kdfType", kdf_type_name(r.kdf.kdf_type)}, {"salt", r.kdf.salt}, {"m", r.kdf.m}, {"t", r.kdf.t}, {"p", r.kdf.p}}},
        {"wrappedVmk", {{"nonce", r.wrapped_vmk.nonce}, {"ct", r.wrapped_vmk.ct}, {"tag", r.wrapped_vmk.tag}}},
        {"log", log_to_json(r.log)},
        {"data", r.data},
    };
}

Json vault_record_to_json(const VaultRecord& record) {
    Json j;
    to_json(j, record);
    return j;
}

Result<VaultRecord> read_vault_record(const Json& j) {
    auto r = read_record(j);
    if (!r.ok()) return Err("failed to deserialize vault: " + r.error());
    return r;
}

Result<VaultRecord> parse_vault_record(std::string_view text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception& e) {
        return Err(std::string("failed to deserialize vault: ") + e.what());
    }
    return read_vault_record(j);
}

// ---- member decoding -------------------------------------------------------

Result<std::vector<std::uint8_t>> decode_member(std::string_view text, std::string_view path, std::size_t length) {
    auto d = base64_decode(text);
    if (!d.ok()) return Err("failed to decode " + std::string(path) + ": " + d.error());
    if (d->size() != length) return Err(std::string(path) + " has invalid length");
    return std::move(d).value();
}

Result<std::array<std::uint8_t, 32>> decode_array(std::string_view text, std::string_view path) {
    PELLACOR_ASSIGN(auto bytes, decode_member(text, path, 32));
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

Result<KdfParams> decode_kdf(const KdfDescription& kdf) {
    KdfParams params;
    PELLACOR_ASSIGN(params.salt, decode_array(kdf.salt, "kdf.salt"));
    params.type = kdf.kdf_type;
    params.cost = Argon2Cost{kdf.m, kdf.t, kdf.p};
    return params;
}

// Bounds the work a stored record can demand before Argon2 runs with its numbers. m, t and p have
// their own limits and m times t has another, so values that pass singly can still fail together.
Status check_stored_cost(const KdfDescription& kdf) {
    // Values of 2^32 and above have their own texts from the derivation.
    constexpr std::uint64_t limit = std::uint64_t{1} << 32;
    if (kdf.kdf_type != KdfType::Argon2id || kdf.m >= limit || kdf.t >= limit || kdf.p >= limit) return {};
    // The product cannot overflow: both factors are below 2^32 at this point, so it stays below
    // 2^64.
    if (kdf.m <= MAX_STORED_ARGON2_M && kdf.t <= MAX_STORED_ARGON2_T && kdf.p <= MAX_STORED_ARGON2_P &&
        kdf.m * kdf.t <= MAX_STORED_ARGON2_WORK)
        return {};
    return Err(std::string("unsupported vault key-derivation cost: m = ") + std::to_string(kdf.m) + " KiB, t = " +
               std::to_string(kdf.t) + ", p = " + std::to_string(kdf.p) + " (this wallet reads at most m = " +
               std::to_string(MAX_STORED_ARGON2_M) + " KiB, t = " + std::to_string(MAX_STORED_ARGON2_T) +
               ", p = " + std::to_string(MAX_STORED_ARGON2_P) + " and m \u00d7 t = " +
               std::to_string(MAX_STORED_ARGON2_WORK) + ")");
}

// The salt is decoded first, so a record with both a bad salt and an excessive cost reports the
// salt. The cost check must stay ahead of the last call, since Argon2 fills about m KiB of memory.
// That call picks the overload for decoded KdfParams, not this one.
Result<SecretBytes> derive_kek(std::span<const std::uint8_t> password, const KdfDescription& kdf) {
    PELLACOR_ASSIGN(KdfParams params, decode_kdf(kdf));
    PELLACOR_TRY(check_stored_cost(kdf));
    return derive_kek(password, params);
}

// ---- the VMK -----------------------------------------------------------------

Result<SecretBytes> unwrap_vmk(std::span<const std::uint8_t> kek, const WrappedVmk& wrapped, const KdfDescription& kdf) {
    // The salt serves as associated data here, as it does in create_vault, so a wrapped key opens
    // only together with the salt it was made with.
    PELLACOR_ASSIGN(auto salt, decode_array(kdf.salt, "kdf.salt"));
    PELLACOR_ASSIGN(auto nonce, decode_member(wrapped.nonce, "wrappedVmk.nonce", AEAD_NONCE_SIZE));
    PELLACOR_ASSIGN(auto ct, decode_array(wrapped.ct, "wrappedVmk.ct"));
    PELLACOR_ASSIGN(auto tag, decode_member(wrapped.tag, "wrappedVmk.tag", AEAD_TAG_SIZE));
    auto vmk = aead_decrypt(kek, nonce, salt, ct, tag);
    // A wrong password gives a wrong KEK and fails the tag check just as altered data does, so one
    // message covers both.
    if (!vmk.ok()) return Err("failed to unwrap VMK");
    return vmk;
}

Result<SecretBytes> open_vmk(std::span<const std::uint8_t> password, const VaultRecord& record) {
    PELLACOR_ASSIGN(SecretBytes kek, derive_kek(password, record.kdf));
    return unwrap_vmk(kek.span(), record.wrapped_vmk, record.kdf);  // kek wiped on return
}

// ---- vault data --------------------------------------------------------------

VaultData& VaultData::operator=(VaultData&& other) noexcept {
    // Without this test a self-move would wipe the very wallets it is meant to keep.
    if (this != &other) {
        // The old wallets are overwritten first, since the assignment below would release their
        // memory with the text still in it. The source keeps its padding until its own destructor
        // wipes it.
        wipe_json(wallets);
        padding = other.padding;
        wallets = std::move(other.wallets);
    }
    return *this;
}

VaultData::~VaultData() {
    wipe_json(wallets);
    secure_wipe(padding.data(), padding.size());
}

VaultData VaultData::clone() const {
    VaultData copy;
    copy.padding = padding;
    copy.wallets = wallets;
    return copy;
}

// Recurses through containers and overwrites the leaves in place; get_ptr reaches the stored value
// itself, where get would hand back a copy. It has to run before the tree is freed or reassigned.
void wipe_json(Json& j) {
    switch (j.type()) {
        case Json::value_t::string: secure_wipe(*j.get_ptr<std::string*>()); break;
        case Json::value_t::object:
            for (auto& [k, v] : j.items()) wipe_json(v);
            break;
        case Json::value_t::array:
            for (auto& v : j) wipe_json(v);
            break;
        case Json::value_t::number_integer: *j.get_ptr<std::int64_t*>() = 0; break;
        case Json::value_t::number_unsigned: *j.get_ptr<std::uint64_t*>() = 0; break;
        case Json::value_t::number_float: *j.get_ptr<double*>() = 0; break;
        default: break;
    }
}

// Writes the outer object by hand so that the JSON text is collected in SecretBytes, with wallets
// going through dump_into. Padding bytes are written in decimal, so the text length varies with
// their values: 32 numbers and 31 commas take 63 to 127 characters.
Result<SecretBytes> serialize_vault_data(const VaultData& data) {
    SecretBytes out;
    try {
        out.append("{\"padding\":[");
        for (std::size_t i = 0; i < data.padding.size(); ++i) {
            if (i != 0) out.append(",");
            out.append(std::to_string(data.padding[i]));
        }
        out.append("],\"wallets\":");
        // vault_data_from_json accepts only a map, so anything else is refused before it could be
        // encrypted into a blob that does not read back.
        if (!data.wallets.is_object()) return Err("failed to serialize vault data: wallets must be a map");
        dump_into(out, data.wallets);
        out.append("}");
    } catch (const std::exception& e) {
        return Err(std::string("failed to serialize vault data: ") + e.what());
    }
    return out;
}

Result<std::string> encrypt_vault_data_with_vmk(const VaultData& data, std::span<const std::uint8_t> vmk) {
    PELLACOR_ASSIGN(SecretBytes plain, serialize_vault_data(data));
    return encrypt_plain(plain, vmk);
}

Result<std::string> encrypt_vault_data(const VaultData& data, VaultKey vault_key, VmkSlots& slots) {
    PELLACOR_ASSIGN(SecretBytes plain, serialize_vault_data(data));
    return slots.with_vmk(vault_key, [&](const SecretBytes& vmk) { return encrypt_plain(plain, vmk.span()); });
}

Result<VaultData> decrypt_vault_data(std::string_view data, std::span<const std::uint8_t> vmk) {
    auto blob = base64_decode(data);
    if (!blob.ok()) return Err("failed to decode vault data: " + blob.error());
    Bytes& b = *blob;
    // Declared before the length check so that the decoded bytes are wiped on every later return.
    struct Wipe {
        Bytes& b;
        ~Wipe() { secure_wipe(b.data(), b.size()); }
    } wipe_blob{b};
    // Guards the span cuts below: with 20 bytes, b.size() - kBlobMin would wrap around to a huge
    // count. Exactly 28 bytes pass, and if the tag holds, the empty plaintext then fails in
    // Json::parse.
    if (b.size() < kBlobMin) return Err("vault data blob too short");
    std::span<const std::uint8_t> all(b);
    auto plain = aead_decrypt(vmk, all.first(AEAD_NONCE_SIZE), as_bytes(kVaultDataAad),
                              all.subspan(AEAD_NONCE_SIZE, b.size() - kBlobMin), all.last(AEAD_TAG_SIZE));
    if (!plain.ok()) return Err("failed to decrypt vault data");
    Json root;
    try {
        root = Json::parse(plain->data(), plain->data() + plain->size());
    } catch (const Json::exception& e) {
        return Err(std::string("failed to deserialize vault data: ") + e.what());
    }
    auto out = vault_data_from_json(root);
    // Must follow the call above, which on success has moved wallets out, leaving the padding
    // numbers and any unread members. On failure the wallets may still be in root and are wiped
    // here.
    wipe_json(root);
    return out;
}

Result<VaultData> decrypt_vault_data(std::string_view data, VaultKey vault_key, VmkSlots& slots) {
    return slots.with_vmk(vault_key, [&](const SecretBytes& vmk) { return decrypt_vault_data(data, vmk.span()); });
}

// ---- log -------------------------------------------------------------------

std::uint64_t timestamp_from_millis(std::int64_t millis) {
    // Milliseconds are cut to whole seconds, so 1999 gives 1. Times before the epoch become 0,
    // because the cast would turn them into huge values.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis) / 1000;
}

std::uint64_t now_timestamp() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return timestamp_from_millis(ms.count());
}

void append_log(VaultRecord& record, VaultOp op) { record.log.push_back(LogEntry{now_timestamp(), op}); }

// ---- creation ----------------------------------------------------------------

Result<CreatedVault> create_vault(std::span<const std::uint8_t> password, KdfType type, VmkSlots& slots,
                                  const Argon2Cost& cost) {
    // The steps build on each other: salt, then KEK, then a VMK held in a slot, then that VMK
    // encrypted under the KEK. On success the slot stays filled and the caller receives its key.
    // No log entry is made here; from_vault adds it.
    CreatedVault out;
    Vault& v = out.vault;
    if (auto r = random_fill(v.kdf.salt); !r.ok()) return Err("failed to generate vault salt: " + r.error());
    if (type != KdfType::Argon2id) return Err("unsupported KDF type");
    v.kdf.type = type;
    v.kdf.cost = cost;

    PELLACOR_ASSIGN(SecretBytes kek, derive_kek(password, v.kdf));
    auto vmk = random_secret(VMK_SIZE);
    if (!vmk.ok()) return Err("failed to generate vault master key: " + vmk.error());
    PELLACOR_ASSIGN(VaultKey key, slots.create(std::move(vmk).value()));

    // From here on a slot exists, so failures must go through release, or the VMK would stay in
    // the table under a key the caller never receives. The earlier returns have no slot to free.
    auto release = [&](std::string message) -> Result<CreatedVault> {
        (void)slots.free(key);
        return Err(std::move(message));
    };
    if (auto r = random_fill(v.vmk_nonce); !r.ok()) return release("failed to generate VMK nonce: " + r.error());
    Status wrapped = slots.with_vmk(key, [&](const SecretBytes& k) {
        return aead_encrypt(v.vmk_ct, v.vmk_tag, kek.span(), v.vmk_nonce, v.kdf.salt, k.span());
    });
    if (!wrapped.ok()) return release("failed to wrap VMK");
    if (auto r = random_fill(v.data.padding); !r.ok()) return release("failed to generate vault padding: " + r.error());
    out.vault_key = key;
    return out;  // kek wiped here
}

// vault_key must name the slot holding the VMK that is wrapped in vault.vmk_ct. The data is
// encrypted with the slot's key but later opened with the unwrapped one, so a mismatch would give
// a record whose data cannot be decrypted.
Result<VaultRecord> from_vault(const Vault& vault, VaultKey vault_key, VmkSlots& slots) {
    VaultRecord r;
    r.log = vault.log;
    // The entry goes on the record's copy of the log. The vault itself is unchanged, so converting
    // it twice gives two records with one new entry each.
    r.log.push_back(LogEntry{now_timestamp(), VaultOp::BuildVault});
    PELLACOR_ASSIGN(r.data, encrypt_vault_data(vault.data, vault_key, slots));
    r.kdf.kdf_type = vault.kdf.type;
    r.kdf.salt = base64_encode(vault.kdf.salt);
    r.kdf.m = vault.kdf.cost.m;
    r.kdf.t = vault.kdf.cost.t;
    r.kdf.p = vault.kdf.cost.p;
    r.wrapped_vmk.nonce = base64_encode(vault.vmk_nonce);
    r.wrapped_vmk.ct = base64_encode(vault.vmk_ct);
    r.wrapped_vmk.tag = base64_encode(vault.vmk_tag);
    return r;
}

}  // namespace pellacor::vault
