#pragma once
// Wire format of the hardware signer: primitive encodings, frames, the
// requests the host sends, the responses the device sends, error-code texts,
// the address-book payload, COBS framing and the stream frame reader.
//
// Every message is a frame {v, id, body}; frames are COBS-encoded and each is
// followed by one 0x00 delimiter on the byte stream.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor::device {

using Bytes = std::vector<std::uint8_t>;
using Path = std::vector<std::uint32_t>;
using Limbs5 = std::array<std::uint64_t, 5>;  // a Tip5 digest, five field elements
using Limbs6 = std::array<std::uint64_t, 6>;  // one coordinate of a Cheetah point, c0 first
using Limbs8 = std::array<std::uint64_t, 8>;  // a Schnorr scalar as eight 32-bit limbs

inline constexpr std::uint8_t FRAME_VERSION = 1;

// ---------------------------------------------------------------------------
// Primitive encodings (little-endian, LEB128 varints).

// Appends encoded fields. A fixed-size field of the wrong length records the
// error "<name> must be <n> bytes"; the first error wins and `finish` returns it.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    void varint(std::uint64_t v);
    void u64v(std::uint64_t v) { varint(v); }
    void bytes(std::span<const std::uint8_t> v);
    void string(std::string_view v);
    void fixed(const char* name, std::span<const std::uint8_t> v, std::size_t n);
    void path(const Path& p);
    template <std::size_t N>
    void limbs(const std::array<std::uint64_t, N>& v) {
        for (auto x : v) u64v(x);
    }
    void raw(std::span<const std::uint8_t> v) { out_.insert(out_.end(), v.begin(), v.end()); }
    void fail(std::string error) {
        if (!error_) error_ = std::move(error);
    }

    const Bytes& data() const { return out_; }
    Result<Bytes> finish() &&;

private:
    Bytes out_;
    std::optional<std::string> error_;
};

// Reads fields from a byte span. The first failure is kept and every later
// read returns a zero value, so a decoder reads straight through and checks
// `ok()` once.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    std::uint8_t u8();
    bool boolean() { return u8() != 0; }
    std::uint64_t varint();
    std::uint64_t u64v() { return varint(); }
    Bytes bytes();
    SecretBytes secret_bytes();
    std::string string();
    Bytes fixed(std::size_t n);
    SecretBytes secret_fixed(std::size_t n);
    Path path();
    template <std::size_t N>
    std::array<std::uint64_t, N> limbs() {
        std::array<std::uint64_t, N> v{};
        for (auto& x : v) x = u64v();
        return v;
    }
    // Reads a list count, refusing counts that cannot fit in what is left
    // (every element takes at least `min_size` bytes).
    std::size_t count(std::size_t min_size = 1);
    std::span<const std::uint8_t> rest();

    void fail(std::string error) {
        if (!error_) error_ = std::move(error);
    }
    bool ok() const { return !error_; }
    const std::string& error() const { return *error_; }
    std::size_t remaining() const { return error_ ? 0 : in_.size() - pos_; }

private:
    bool need(std::size_t n);
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
};

// ---------------------------------------------------------------------------
// Shared records.

struct MetadataOutput {
    std::uint64_t gift = 0;         // nicks
    std::string recipient_pkh_b58;  // the recipient's address
    bool is_refund = false;
};

// Shown by the device next to a spend hash; no outputs encodes as "none".
struct SigningMetadata {
    std::vector<MetadataOutput> outputs;
};

struct TouchCalibration {
    std::uint64_t raw_x_min = 0, raw_x_max = 0, raw_y_min = 0, raw_y_max = 0;
    bool mirror_x = false, mirror_y = false;
};

struct UpdateManifest {
    std::uint8_t manifest_version = 0;
    std::uint64_t release_version = 0;
    std::uint64_t image_size = 0;
    Bytes image_sha256;           // 32 bytes
    Bytes signing_pubkey_sha256;  // 32 bytes
    std::string hardware_target;
    std::string build_profile;
    std::uint8_t protocol_v = 0;
    std::string git_commit;
    std::string tx_types_rev;
};

struct AddressBookEntry {
    std::string label;
    std::string pkh;
    bool operator==(const AddressBookEntry&) const = default;
};

// ---------------------------------------------------------------------------
// Requests (host → device). The variant index is the request code.

namespace req {
struct Hello {};
struct GetInfo {};
struct Ping {};
struct Wipe {};
struct SetSeed { SecretBytes seed64; };
struct GetFingerprint {};
struct GetPubkey { Path path; bool compressed = false; };
struct GetXpub { Path path; };
struct SignDigest { Path path; Bytes digest32; };
struct GetCheetahPub { std::uint8_t slot = 0; Path path; };
struct SignSpendHash { std::uint8_t slot = 0; Path path; Limbs5 msg5{}; std::optional<SigningMetadata> metadata; };
struct SignSpendHashFor {
    std::uint8_t slot = 0; Path path; Limbs5 msg5{}; Limbs6 pub_x{}; Limbs6 pub_y{};
    std::optional<SigningMetadata> metadata;
};
struct Health {};
struct InitializePIN { SecretBytes pin; SecretBytes seed64; };
struct AddSeed { SecretBytes seed64; };
struct DeleteSeed { std::uint8_t slot = 0; };
struct Unlock { SecretBytes pin; };
struct Lock {};
struct ResetPIN { SecretBytes current_pin; SecretBytes new_pin; };
struct GetLockStatus {};
struct SelectSeed { std::uint8_t slot = 0; };
struct Reset {};
struct GetSecurityStatus {};
struct GetBuildInfo {};
struct GetTouchCalibration {};
struct SetTouchCalibration { TouchCalibration calibration; };
struct ShowTouchDiagnostics { bool enabled = false; };
struct GetSeedLabels {};
struct SetSeedLabel { std::uint8_t slot = 0; std::string label; };
struct ChangePinOnDevice { SecretBytes current_pin; };
struct StartTouchCalibration {};
struct GetUpdateTrust {};
struct VerifyUpdateManifest { UpdateManifest manifest; Bytes signature64; Bytes signing_pubkey_sec1; };
struct BeginUpdate { UpdateManifest manifest; Bytes signature64; Bytes signing_pubkey_sec1; bool write_flash = false; };
struct UpdateChunk { std::uint64_t offset = 0; Bytes chunk; };
struct FinishUpdate {};
struct CancelUpdate {};
struct GetUpdateStatus {};
struct GetReleaseInfo {};
struct GetUpdateBootStatus {};
struct Reboot {};
struct GetAddressBook {};
struct VaultStore { std::string label; SecretBytes preimage; };
struct VaultList {};
struct VaultReveal { std::uint8_t slot = 0; };
struct VaultDelete { std::uint8_t slot = 0; };
struct GetMasterPubkey { std::uint8_t slot = 0; };
struct ShowAddress { std::uint8_t slot = 0; Path path; };
struct SignMessage { std::uint8_t slot = 0; Path path; Bytes message; };
struct SignHash { std::uint8_t slot = 0; Path path; Limbs5 digest5{}; };
struct AddCoil { SecretBytes coil64; };
}  // namespace req

using Request = std::variant<
    req::Hello, req::GetInfo, req::Ping, req::Wipe, req::SetSeed, req::GetFingerprint, req::GetPubkey,
    req::GetXpub, req::SignDigest, req::GetCheetahPub, req::SignSpendHash, req::SignSpendHashFor, req::Health,
    req::InitializePIN, req::AddSeed, req::DeleteSeed, req::Unlock, req::Lock, req::ResetPIN, req::GetLockStatus,
    req::SelectSeed, req::Reset, req::GetSecurityStatus, req::GetBuildInfo, req::GetTouchCalibration,
    req::SetTouchCalibration, req::ShowTouchDiagnostics, req::GetSeedLabels, req::SetSeedLabel,
    req::ChangePinOnDevice, req::StartTouchCalibration, req::GetUpdateTrust, req::VerifyUpdateManifest,
    req::BeginUpdate, req::UpdateChunk, req::FinishUpdate, req::CancelUpdate, req::GetUpdateStatus,
    req::GetReleaseInfo, req::GetUpdateBootStatus, req::Reboot, req::GetAddressBook, req::VaultStore,
    req::VaultList, req::VaultReveal, req::VaultDelete, req::GetMasterPubkey, req::ShowAddress, req::SignMessage,
    req::SignHash, req::AddCoil>;

inline constexpr std::size_t REQUEST_COUNT = std::variant_size_v<Request>;
static_assert(REQUEST_COUNT == 51);

// "Hello", "GetInfo", ...; "Unknown" for codes outside the table.
const char* request_name(std::size_t code);
inline const char* request_name(const Request& r) { return request_name(r.index()); }

// Request code and payload. Fails when a fixed field has the wrong length.
Result<Bytes> encode_request(const Request& r);
// Reads a request code and its payload (the device side of the protocol).
Result<Request> decode_request(Reader& in);

// ---------------------------------------------------------------------------
// Fragments (host bodies 1 and 2, device responses 1 and 2).

enum class FragKind : std::uint8_t { SetSeed = 0, SignDraft = 1, AddressBook = 2 };

struct FragBegin {
    std::uint64_t id = 0;         // fragment id
    std::uint64_t total_len = 0;  // bytes of the whole payload
    FragKind kind = FragKind::SetSeed;
};

struct FragPart {
    std::uint64_t id = 0;
    std::uint64_t offset = 0;
    Bytes chunk;
    bool last = false;
};

// ---------------------------------------------------------------------------
// Responses (device → host). The variant index is the response code.

struct CheetahPubEntry {
    std::uint8_t slot = 0;
    Path path;
    Limbs6 x{};
    Limbs6 y{};
};

struct SeedLabel {
    std::uint8_t slot = 0;
    std::string label;
};

struct VaultEntry {
    std::uint8_t slot = 0;
    Limbs5 commitment{};
    std::string label;
    std::uint64_t preimage_len = 0;
};

namespace rsp {
struct Hello { std::uint8_t proto_v = 0; bool compressed_pk = false; };
using FragBegin = device::FragBegin;
using FragPart = device::FragPart;
struct Info {
    std::uint8_t proto_v = 0;
    std::uint64_t fw_major = 0, fw_minor = 0, features = 0;
    bool has_seed = false;
    std::vector<CheetahPubEntry> cheetah_pubs;
};
struct Pong {};
struct Ok {};
struct OkSig { Bytes sig64; };
struct OkFingerprint { Bytes fp4; };
struct OkPubkey { Bytes uncompressed; };
struct OkPubkeyCompressed { Bytes compressed; };
struct OkXpub { std::uint8_t depth = 0; Bytes fp4; std::uint64_t child = 0; Bytes chain_code; Bytes pubkey33; };
struct OkCheetahPub { Limbs6 x{}; Limbs6 y{}; };
struct OkCheetahSig { Limbs8 chal{}; Limbs8 sig{}; };
struct OkLockStatus { bool locked = false; std::uint8_t attempts_remaining = 0; };
struct Err { std::uint64_t code = 0; };
struct OkSecurityStatus {
    bool chip_security_available = false;
    Bytes mac;  // 6 bytes
    bool flash_encryption = false;
    std::uint8_t flash_crypt_cnt = 0;
    bool secure_boot = false;
    std::uint64_t secure_version = 0;
    Bytes key_purposes;  // 6 bytes
    std::uint8_t hmac_key_slots = 0, hmac_user_key_slots = 0, read_protected_key_slots = 0;
    bool pad_jtag_disabled = false, usb_jtag_disabled = false, soft_jtag_disabled = false;
    std::uint8_t soft_jtag_disable_bits = 0;
    bool usb_serial_jtag_disabled = false, download_mode_disabled = false, usb_serial_jtag_download_disabled = false,
         usb_otg_download_disabled = false, secure_download_enabled = false, direct_boot_disabled = false,
         usb_rom_print_disabled = false, power_glitch_enabled = false, nvs_initialized = false;
    std::uint8_t nvs_schema_version = 0;
    std::uint8_t nvs_slot_count = 0;
};
struct OkBuildInfo {
    std::string git_commit;
    bool git_dirty = false;
    std::string build_profile;
    std::uint8_t protocol_v = 0;
    std::string tx_types_rev;
};
struct OkTouchCalibration { TouchCalibration calibration; };
struct OkSeedLabels { std::vector<SeedLabel> labels; };
struct OkUpdateTrust { bool configured = false; Bytes pubkey_sha256; };
struct OkUpdateStatus {
    bool active = false, manifest_verified = false, image_verified = false;
    std::uint64_t release_version = 0, bytes_received = 0, image_size = 0;
};
struct OkReleaseInfo { std::uint64_t release_version = 0; };
struct OkUpdateBootStatus {
    bool partition_table_ok = false, ota_data_present = false, ota0_present = false, ota1_present = false;
    std::uint8_t current_slot = 0, next_slot = 0, ota_state = 0;
    std::uint64_t ota0_offset = 0, ota0_size = 0, ota1_offset = 0, ota1_size = 0;
};
struct OkAddressBook { std::vector<AddressBookEntry> entries; };
struct OkVaultEntries { std::vector<VaultEntry> entries; };
struct OkVaultPreimage { Limbs5 commitment{}; SecretBytes preimage; };
struct OkMasterPubkey { Limbs6 x{}; Limbs6 y{}; Bytes chain_code; };
}  // namespace rsp

using Response = std::variant<
    rsp::Hello, rsp::FragBegin, rsp::FragPart, rsp::Info, rsp::Pong, rsp::Ok, rsp::OkSig, rsp::OkFingerprint,
    rsp::OkPubkey, rsp::OkPubkeyCompressed, rsp::OkXpub, rsp::OkCheetahPub, rsp::OkCheetahSig, rsp::OkLockStatus,
    rsp::Err, rsp::OkSecurityStatus, rsp::OkBuildInfo, rsp::OkTouchCalibration, rsp::OkSeedLabels,
    rsp::OkUpdateTrust, rsp::OkUpdateStatus, rsp::OkReleaseInfo, rsp::OkUpdateBootStatus, rsp::OkAddressBook,
    rsp::OkVaultEntries, rsp::OkVaultPreimage, rsp::OkMasterPubkey>;

inline constexpr std::size_t RESPONSE_COUNT = std::variant_size_v<Response>;
static_assert(RESPONSE_COUNT == 27);

const char* response_name(std::size_t code);
inline const char* response_name(const Response& r) { return response_name(r.index()); }

Result<Bytes> encode_response(const Response& r);
// Fails with "Unknown response variant: N" for a code outside the table.
Result<Response> decode_response(Reader& in);

// ---------------------------------------------------------------------------
// Error codes.

// The text shown for an "Err" code: the known texts, otherwise
// "Error code: 0x" and at least four lower-case hex digits.
std::string error_text(std::uint64_t code);

namespace errcode {
inline constexpr std::uint64_t INVALID_MESSAGE = 100;
inline constexpr std::uint64_t SEED_STORAGE_FULL = 102;
inline constexpr std::uint64_t MESSAGE_TOO_LARGE = 103;
inline constexpr std::uint64_t UNSUPPORTED_PROTOCOL = 110;
inline constexpr std::uint64_t NOT_INITIALIZED = 120;
inline constexpr std::uint64_t LOCKED = 130;
inline constexpr std::uint64_t WRONG_PIN = 131;
inline constexpr std::uint64_t LOCKED_OUT = 132;
inline constexpr std::uint64_t ALREADY_INITIALIZED = 133;
inline constexpr std::uint64_t REJECTED = 134;
inline constexpr std::uint64_t BUSY = 135;
inline constexpr std::uint64_t PIN_MISMATCH = 136;
inline constexpr std::uint64_t FLASH_ERROR = 140;
inline constexpr std::uint64_t CRYPTO_ERROR = 141;
inline constexpr std::uint64_t WRONG_PUBLIC_KEY = 259;
}  // namespace errcode

// ---------------------------------------------------------------------------
// Frames.

struct HostOne {
    Request request;
};
using HostBody = std::variant<HostOne, FragBegin, FragPart>;  // index = body code

struct HostFrame {
    std::uint8_t v = FRAME_VERSION;
    std::uint64_t id = 0;
    HostBody body;
};

struct DeviceFrame {
    std::uint8_t v = FRAME_VERSION;
    std::uint64_t id = 0;
    Response response;
};

Result<Bytes> encode_host_frame(std::uint64_t id, const HostBody& body);
Result<HostFrame> decode_host_frame(std::span<const std::uint8_t> frame);
Result<Bytes> encode_device_frame(std::uint64_t id, const Response& response);
// Reads v (not checked), the id and one response. Bytes after the response
// are ignored.
Result<DeviceFrame> decode_device_frame(std::span<const std::uint8_t> frame);

// ---------------------------------------------------------------------------
// Address book.

inline constexpr std::size_t ADDRESS_LABEL_MAX = 32;
inline constexpr std::size_t ADDRESS_PKH_MAX = 64;
inline constexpr std::size_t ADDRESS_BOOK_MAX = 50;

// Trims both fields and checks them; returns the trimmed entry.
Result<AddressBookEntry> validate_address_entry(const AddressBookEntry& entry);
// At most 50 entries, each valid; the entries are written trimmed.
Result<Bytes> encode_address_book(const std::vector<AddressBookEntry>& entries);
// The whole span must be one payload; every entry read is checked and trimmed.
Result<std::vector<AddressBookEntry>> decode_address_book(std::span<const std::uint8_t> payload);

// ---------------------------------------------------------------------------
// COBS framing.

// The encoded frame followed by its 0x00 delimiter.
Bytes cobs_encode(std::span<const std::uint8_t> frame);
// Decodes the bytes between two delimiters.
Result<Bytes> cobs_decode(std::span<const std::uint8_t> encoded);

// Collects a byte stream that arrives in arbitrary pieces and yields each
// decoded frame. Empty frames, frames that fail to decode and frames longer
// than `max_frame` encoded bytes are dropped without an error.
class FrameReader {
public:
    explicit FrameReader(std::size_t max_frame = 256 * 1024) : max_(max_frame) {}
    std::vector<Bytes> push(std::span<const std::uint8_t> bytes);
    void reset() {
        buf_.clear();
        overflow_ = false;
    }

private:
    Bytes buf_;
    std::size_t max_;
    bool overflow_ = false;
};

// "m" then "/" and each index modulo 2^31, "'" after hardened indexes.
std::string path_text(const Path& path);

}  // namespace pellacor::device
