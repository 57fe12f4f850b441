/*
 * Turns requests, responses and host frames into bytes and back, and wraps finished frames for a
 * byte stream. A message's fields are described once in a fields() template; passing Enc sends
 * them to a Writer, passing Dec fills them from a Reader, so both directions share one order.
 * Variant indexes serve as wire codes and select the decoder from a table. Writer and Reader hold
 * an error instead of throwing, so callers must check finish() or ok() before using a result. On
 * the stream, COBS removes zero bytes from a frame, and FrameReader splits the input at the zero
 * that ends each one.
 */
#include "pellacor/device/protocol.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pellacor::device {

// ---------------------------------------------------------------------------
// Writer / Reader

void Writer::varint(std::uint64_t v) {
    // Seven bits go out per byte, lowest first, and the high bit says that more follow. For
    // example 300 is written as AC 02: its low seven bits are 2C, plus 80, and 300 >> 7 leaves 2.
    while (v >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(v & 0x7F) | 0x80);
        v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
}

// The length goes in front so that Reader::bytes knows where the run ends. Use raw or fixed when
// the reader already knows the size.
void Writer::bytes(std::span<const std::uint8_t> v) {
    varint(v.size());
    raw(v);
}

void Writer::string(std::string_view v) {
    varint(v.size());
    out_.insert(out_.end(), v.begin(), v.end());
}

// No length is written, because the reader asks for the same n. A wrong size is therefore recorded
// as an error that finish() returns; writing it anyway would shift the fields that follow.
void Writer::fixed(const char* name, std::span<const std::uint8_t> v, std::size_t n) {
    if (v.size() != n) {
        fail(std::string(name) + " must be " + std::to_string(n) + " bytes");
        return;
    }
    raw(v);
}

// The element count goes first, then one varint per index, which is the form Reader::path expects.
void Writer::path(const Path& p) {
    varint(p.size());
    for (auto i : p) varint(i);
}

// Callable only on an rvalue, since it gives the buffer away and the Writer is spent afterwards.
// This is where errors recorded while writing reach the caller.
Result<Bytes> Writer::finish() && {
    if (error_) {
        // A half-built frame may already hold a PIN or seed, so its bytes are wiped before the
        // buffer is dropped.
        secure_wipe(out_.data(), out_.size());
        return Err(*error_);
    }
    return std::move(out_);
}

// Gate in front of the raw reads. Once an error is held it refuses further reads, so a decoder can
// run through its remaining fields and test ok() once at the end.
bool Reader::need(std::size_t n) {
    if (error_) return false;
    // Comparing against what is left, rather than computing pos_ + n, keeps a huge n from wrapping
    // around. It relies on pos_ never passing the end of in_.
    if (in_.size() - pos_ < n) {
        fail("frame ended before its fields were complete");
        return false;
    }
    return true;
}

std::uint8_t Reader::u8() {
    // The 0 returned here is only a placeholder, and ok() tells it apart from a real zero byte.
    if (!need(1)) return 0;
    return in_[pos_++];
}

// Rebuilds the value from seven-bit groups, lowest first, so AC 02 gives 0x2C + (2 << 7) = 300. A
// failed read returns 0 with the error held in the reader.
std::uint64_t Reader::varint() {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (!need(1)) return 0;
        std::uint8_t b = in_[pos_++];
        // At shift 63, the tenth byte, a single bit of the result is left, so just bit 0 may be
        // set. Larger bits would be shifted out and silently lost.
        if (shift == 63 && (b & 0x7E) != 0) {
            fail("varint too large");
            return 0;
        }
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return v;
        // A tenth byte that still asks for more would push the shift to 70, which is undefined for
        // a 64-bit value.
        if (shift >= 63) {
            fail("varint too large");
            return 0;
        }
    }
}

// Consumes the remainder and returns a view into the frame, not a copy, so the result must not
// outlive the frame's bytes.
std::span<const std::uint8_t> Reader::rest() {
    if (error_) return {};
    auto r = in_.subspan(pos_);
    pos_ = in_.size();
    return r;
}

Bytes Reader::fixed(std::size_t n) {
    // The bounds check has to come before the iterator arithmetic below. An empty result can thus
    // mean failure, unless n was 0.
    if (!need(n)) return {};
    Bytes out(in_.begin() + static_cast<std::ptrdiff_t>(pos_), in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
}

// Copies straight from the frame into SecretBytes, so no ordinary Bytes object holds the secret on
// the way.
SecretBytes Reader::secret_fixed(std::size_t n) {
    if (!need(n)) return {};
    SecretBytes out(in_.data() + pos_, n);
    pos_ += n;
    return out;
}

Bytes Reader::bytes() {
    std::uint64_t n = varint();
    if (!ok()) return {};
    // The length is compared while still 64 bits wide. Narrowing it first could turn an oversized
    // length into a small, plausible one where size_t is 32 bits.
    if (n > remaining()) {
        fail("frame ended before its fields were complete");
        return {};
    }
    return fixed(static_cast<std::size_t>(n));
}

// Same wire form as bytes(), but the value lands directly in SecretBytes.
SecretBytes Reader::secret_bytes() {
    std::uint64_t n = varint();
    if (!ok()) return {};
    if (n > remaining()) {
        fail("frame ended before its fields were complete");
        return {};
    }
    return secret_fixed(static_cast<std::size_t>(n));
}

// Takes the bytes as they are, without checking the text encoding. A failed read gives an empty
// string.
std::string Reader::string() {
    Bytes b = bytes();
    return std::string(b.begin(), b.end());
}

// Reads a list length and rejects one that the rest of the frame could not hold, given that an
// element takes at least min_size bytes. With 100 bytes left and a min_size of 14, a count of 7
// passes and 8 fails. A min_size of 0 turns the check off.
std::size_t Reader::count(std::size_t min_size) {
    std::uint64_t n = varint();
    if (!ok()) return 0;
    if (min_size > 0 && n > remaining() / min_size) {
        fail("frame ended before its fields were complete");
        return 0;
    }
    return static_cast<std::size_t>(n);
}

Path Reader::path() {
    std::size_t n = count(1);
    Path p;
    // Reserving is bounded because count(1) has already limited n to the bytes left in the frame.
    p.reserve(n);
    for (std::size_t i = 0; i < n && ok(); ++i) {
        std::uint64_t v = varint();
        // Indexes are 32 bits wide in a Path, so a larger varint is an error rather than being cut
        // down.
        if (v > 0xFFFFFFFFull) {
            fail("path index too large");
            return {};
        }
        p.push_back(static_cast<std::uint32_t>(v));
    }
    // A read that fails midway has pushed a placeholder 0, so the partial path is thrown away.
    return ok() ? p : Path{};
}

// ---------------------------------------------------------------------------
// One field description per record, read and written by the same code.

namespace {

// Writing half of the pair that drives fields(). Its method names and argument order must match
// those of Dec, because the same template body is compiled against both.
struct Enc {
    Writer& w;
    void u8(const std::uint8_t& v) { w.u8(v); }
    void boolean(const bool& v) { w.boolean(v); }
    void varint(const std::uint64_t& v) { w.varint(v); }
    void u64v(const std::uint64_t& v) { w.u64v(v); }
    void bytes(const Bytes& v) { w.bytes(v); }
    void bytes(const SecretBytes& v) { w.bytes(v.span()); }
    void string(const std::string& v) { w.string(v); }
    // Strings and byte runs share one wire form, a varint length and then the bytes, so text held
    // in SecretBytes can go out through bytes().
    void string(const SecretBytes& v) { w.bytes(v.span()); }
    void fixed(const char* name, const Bytes& v, std::size_t n) { w.fixed(name, v, n); }
    void fixed(const char* name, const SecretBytes& v, std::size_t n) { w.fixed(name, v.span(), n); }
    void path(const Path& v) { w.path(v); }
    template <std::size_t N>
    void limbs(const std::array<std::uint64_t, N>& v) { w.limbs(v); }
    template <class T, class F>
    void list(const std::vector<T>& v, std::size_t, F&& each) {
        w.varint(v.size());
        // The callbacks take a mutable element because Dec has to fill it. The cast is sound here
        // because Enc's own methods take their values by const reference.
        for (const T& e : v) each(const_cast<T&>(e));
    }
    void frag_kind(const FragKind& k) { w.varint(static_cast<std::uint64_t>(k)); }
    void metadata(const std::optional<SigningMetadata>& m) {
        // A present but empty output list is written like an absent one, as tag 0, and so reads
        // back as no metadata.
        if (!m || m->outputs.empty()) {
            w.varint(0);
            return;
        }
        w.varint(1);
        w.varint(m->outputs.size());
        for (const auto& o : m->outputs) {
            w.u64v(o.gift);
            w.string(o.recipient_pkh_b58);
            w.boolean(o.is_refund);
        }
    }
    bool ok() const { return true; }
};

// Reading half of the pair. Its methods assign whatever the Reader returns, including placeholders
// after an error, so a decoded record counts only once the reader's ok() has been checked.
struct Dec {
    Reader& r;
    void u8(std::uint8_t& v) { v = r.u8(); }
    void boolean(bool& v) { v = r.boolean(); }
    void varint(std::uint64_t& v) { v = r.varint(); }
    void u64v(std::uint64_t& v) { v = r.u64v(); }
    void bytes(Bytes& v) { v = r.bytes(); }
    void bytes(SecretBytes& v) { v = r.secret_bytes(); }
    void string(std::string& v) { v = r.string(); }
    void string(SecretBytes& v) { v = r.secret_bytes(); }
    void fixed(const char*, Bytes& v, std::size_t n) { v = r.fixed(n); }
    void fixed(const char*, SecretBytes& v, std::size_t n) { v = r.secret_fixed(n); }
    void path(Path& v) { v = r.path(); }
    template <std::size_t N>
    void limbs(std::array<std::uint64_t, N>& v) { v = r.limbs<N>(); }
    template <class T, class F>
    void list(std::vector<T>& v, std::size_t min_size, F&& each) {
        // The min_size argument, which Enc ignores, is used here to bound the count before
        // elements are created.
        std::size_t n = r.count(min_size);
        v.clear();
        for (std::size_t i = 0; i < n && r.ok(); ++i) {
            // The element is created first and then filled in place. If its fields fail, the loop
            // stops and a partly filled element stays in v.
            v.emplace_back();
            each(v.back());
        }
    }
    void frag_kind(FragKind& k) {
        std::uint64_t v = r.varint();
        if (!r.ok()) return;
        // Range check before the cast, so only 0, 1 and 2 become a FragKind. On failure k keeps
        // its earlier value.
        if (v > 2) {
            r.fail("Unknown frag kind: " + std::to_string(v));
            return;
        }
        k = static_cast<FragKind>(v);
    }
    void metadata(std::optional<SigningMetadata>& m) {
        std::uint64_t tag = r.varint();
        if (!r.ok()) return;
        if (tag == 0) {
            m.reset();
            return;
        }
        if (tag != 1) {
            r.fail("invalid signing metadata tag: " + std::to_string(tag));
            return;
        }
        SigningMetadata md;
        // 3 is a lower bound on an output's size: at least one byte for each of its three fields.
        std::size_t n = r.count(3);
        for (std::size_t i = 0; i < n && r.ok(); ++i) {
            MetadataOutput o;
            o.gift = r.u64v();
            o.recipient_pkh_b58 = r.string();
            o.is_refund = r.boolean();
            md.outputs.push_back(std::move(o));
        }
        m = std::move(md);
    }
    bool ok() const { return r.ok(); }
};

// The order of io calls in these functions is the wire layout. No field names or tags are sent, so
// adding, removing or swapping a call changes the format for both directions and must be matched
// by the peer.
template <class IO> void fields(IO& io, TouchCalibration& c) {
    io.varint(c.raw_x_min); io.varint(c.raw_x_max); io.varint(c.raw_y_min); io.varint(c.raw_y_max);
    io.boolean(c.mirror_x); io.boolean(c.mirror_y);
}

template <class IO> void fields(IO& io, UpdateManifest& m) {
    io.u8(m.manifest_version);
    io.varint(m.release_version);
    io.varint(m.image_size);
    // The name is used only in Enc's size error; Dec ignores it and reads exactly 32 bytes.
    io.fixed("image_sha256", m.image_sha256, 32);
    io.fixed("signing_pubkey_sha256", m.signing_pubkey_sha256, 32);
    io.string(m.hardware_target);
    io.string(m.build_profile);
    io.u8(m.protocol_v);
    io.string(m.git_commit);
    io.string(m.tx_types_rev);
}

// Records without fields.
template <class IO, class T>
    requires std::is_empty_v<T>
void fields(IO&, T&) {}

template <class IO> void fields(IO& io, req::SetSeed& v) { io.fixed("seed64", v.seed64, 64); }
template <class IO> void fields(IO& io, req::GetPubkey& v) { io.path(v.path); io.boolean(v.compressed); }
template <class IO> void fields(IO& io, req::GetXpub& v) { io.path(v.path); }
template <class IO> void fields(IO& io, req::SignDigest& v) { io.path(v.path); io.fixed("digest32", v.digest32, 32); }
template <class IO> void fields(IO& io, req::GetCheetahPub& v) { io.u8(v.slot); io.path(v.path); }
template <class IO> void fields(IO& io, req::SignSpendHash& v) {
    io.u8(v.slot); io.path(v.path); io.limbs(v.msg5); io.metadata(v.metadata);
}
template <class IO> void fields(IO& io, req::SignSpendHashFor& v) {
    io.u8(v.slot); io.path(v.path); io.limbs(v.msg5); io.limbs(v.pub_x); io.limbs(v.pub_y); io.metadata(v.metadata);
}
template <class IO> void fields(IO& io, req::InitializePIN& v) { io.string(v.pin); io.fixed("seed64", v.seed64, 64); }
template <class IO> void fields(IO& io, req::AddSeed& v) { io.fixed("seed64", v.seed64, 64); }
template <class IO> void fields(IO& io, req::DeleteSeed& v) { io.u8(v.slot); }
template <class IO> void fields(IO& io, req::Unlock& v) { io.string(v.pin); }
template <class IO> void fields(IO& io, req::ResetPIN& v) { io.string(v.current_pin); io.string(v.new_pin); }
template <class IO> void fields(IO& io, req::SelectSeed& v) { io.u8(v.slot); }
template <class IO> void fields(IO& io, req::SetTouchCalibration& v) { fields(io, v.calibration); }
template <class IO> void fields(IO& io, req::ShowTouchDiagnostics& v) { io.boolean(v.enabled); }
template <class IO> void fields(IO& io, req::SetSeedLabel& v) { io.u8(v.slot); io.string(v.label); }
template <class IO> void fields(IO& io, req::ChangePinOnDevice& v) { io.string(v.current_pin); }
template <class IO> void fields(IO& io, req::VerifyUpdateManifest& v) {
    fields(io, v.manifest); io.fixed("signature64", v.signature64, 64); io.bytes(v.signing_pubkey_sec1);
}
template <class IO> void fields(IO& io, req::BeginUpdate& v) {
    fields(io, v.manifest); io.fixed("signature64", v.signature64, 64); io.bytes(v.signing_pubkey_sec1);
    io.boolean(v.write_flash);
}
template <class IO> void fields(IO& io, req::UpdateChunk& v) { io.varint(v.offset); io.bytes(v.chunk); }
template <class IO> void fields(IO& io, req::VaultStore& v) { io.string(v.label); io.bytes(v.preimage); }
template <class IO> void fields(IO& io, req::VaultReveal& v) { io.u8(v.slot); }
template <class IO> void fields(IO& io, req::VaultDelete& v) { io.u8(v.slot); }
template <class IO> void fields(IO& io, req::GetMasterPubkey& v) { io.u8(v.slot); }
template <class IO> void fields(IO& io, req::ShowAddress& v) { io.u8(v.slot); io.path(v.path); }
template <class IO> void fields(IO& io, req::SignMessage& v) { io.u8(v.slot); io.path(v.path); io.bytes(v.message); }
template <class IO> void fields(IO& io, req::SignHash& v) { io.u8(v.slot); io.path(v.path); io.limbs(v.digest5); }
template <class IO> void fields(IO& io, req::AddCoil& v) { io.fixed("coil64", v.coil64, 64); }

// These two fragment records serve both directions: as host frame bodies 1 and 2, and as
// alternatives of the Response variant.
template <class IO> void fields(IO& io, FragBegin& v) { io.varint(v.id); io.varint(v.total_len); io.frag_kind(v.kind); }
template <class IO> void fields(IO& io, FragPart& v) {
    io.varint(v.id); io.varint(v.offset); io.bytes(v.chunk); io.boolean(v.last);
}

template <class IO> void fields(IO& io, rsp::Hello& v) { io.u8(v.proto_v); io.boolean(v.compressed_pk); }
template <class IO> void fields(IO& io, rsp::Info& v) {
    io.u8(v.proto_v); io.varint(v.fw_major); io.varint(v.fw_minor); io.varint(v.features); io.boolean(v.has_seed);
    // 14 must stay at or below the smallest encoded entry. Set too high, it would reject valid
    // lists; with 14, a reader holding 40 bytes accepts at most 2 entries.
    io.list(v.cheetah_pubs, 14, [&](CheetahPubEntry& e) {
        io.u8(e.slot); io.path(e.path); io.limbs(e.x); io.limbs(e.y);
    });
}
template <class IO> void fields(IO& io, rsp::OkSig& v) { io.fixed("sig64", v.sig64, 64); }
template <class IO> void fields(IO& io, rsp::OkFingerprint& v) { io.fixed("fp4", v.fp4, 4); }
template <class IO> void fields(IO& io, rsp::OkPubkey& v) { io.fixed("uncompressed", v.uncompressed, 65); }
template <class IO> void fields(IO& io, rsp::OkPubkeyCompressed& v) { io.fixed("compressed", v.compressed, 33); }
template <class IO> void fields(IO& io, rsp::OkXpub& v) {
    io.u8(v.depth); io.fixed("fp4", v.fp4, 4); io.varint(v.child); io.fixed("chain_code", v.chain_code, 32);
    io.fixed("pubkey33", v.pubkey33, 33);
}
template <class IO> void fields(IO& io, rsp::OkCheetahPub& v) { io.limbs(v.x); io.limbs(v.y); }
template <class IO> void fields(IO& io, rsp::OkCheetahSig& v) { io.limbs(v.chal); io.limbs(v.sig); }
template <class IO> void fields(IO& io, rsp::OkLockStatus& v) { io.boolean(v.locked); io.u8(v.attempts_remaining); }
template <class IO> void fields(IO& io, rsp::Err& v) { io.varint(v.code); }
template <class IO> void fields(IO& io, rsp::OkSecurityStatus& v) {
    io.boolean(v.chip_security_available); io.fixed("mac", v.mac, 6); io.boolean(v.flash_encryption);
    io.u8(v.flash_crypt_cnt); io.boolean(v.secure_boot); io.varint(v.secure_version);
    io.fixed("key_purposes", v.key_purposes, 6); io.u8(v.hmac_key_slots); io.u8(v.hmac_user_key_slots);
    io.u8(v.read_protected_key_slots); io.boolean(v.pad_jtag_disabled); io.boolean(v.usb_jtag_disabled);
    io.boolean(v.soft_jtag_disabled); io.u8(v.soft_jtag_disable_bits); io.boolean(v.usb_serial_jtag_disabled);
    io.boolean(v.download_mode_disabled); io.boolean(v.usb_serial_jtag_download_disabled);
    io.boolean(v.usb_otg_download_disabled); io.boolean(v.secure_download_enabled);
    io.boolean(v.direct_boot_disabled); io.boolean(v.usb_rom_print_disabled); io.boolean(v.power_glitch_enabled);
    io.boolean(v.nvs_initialized); io.u8(v.nvs_schema_version); io.u8(v.nvs_slot_count);
}
template <class IO> void fields(IO& io, rsp::OkBuildInfo& v) {
    io.string(v.git_commit); io.boolean(v.git_dirty); io.string(v.build_profile); io.u8(v.protocol_v);
    io.string(v.tx_types_rev);
}
template <class IO> void fields(IO& io, rsp::OkTouchCalibration& v) { fields(io, v.calibration); }
template <class IO> void fields(IO& io, rsp::OkSeedLabels& v) {
    // The smallest entry is 2 bytes: the slot and the length byte of an empty label.
    io.list(v.labels, 2, [&](SeedLabel& e) { io.u8(e.slot); io.string(e.label); });
}
template <class IO> void fields(IO& io, rsp::OkUpdateTrust& v) {
    io.boolean(v.configured); io.fixed("pubkey_sha256", v.pubkey_sha256, 32);
}
template <class IO> void fields(IO& io, rsp::OkUpdateStatus& v) {
    io.boolean(v.active); io.boolean(v.manifest_verified); io.boolean(v.image_verified);
    io.varint(v.release_version); io.varint(v.bytes_received); io.varint(v.image_size);
}
template <class IO> void fields(IO& io, rsp::OkReleaseInfo& v) { io.varint(v.release_version); }
template <class IO> void fields(IO& io, rsp::OkUpdateBootStatus& v) {
    io.boolean(v.partition_table_ok); io.boolean(v.ota_data_present); io.boolean(v.ota0_present);
    io.boolean(v.ota1_present); io.u8(v.current_slot); io.u8(v.next_slot); io.u8(v.ota_state);
    io.varint(v.ota0_offset); io.varint(v.ota0_size); io.varint(v.ota1_offset); io.varint(v.ota1_size);
}
template <class IO> void fields(IO& io, rsp::OkVaultEntries& v) {
    io.list(v.entries, 8, [&](VaultEntry& e) {
        io.u8(e.slot); io.limbs(e.commitment); io.string(e.label); io.varint(e.preimage_len);
    });
}
template <class IO> void fields(IO& io, rsp::OkVaultPreimage& v) { io.limbs(v.commitment); io.bytes(v.preimage); }
template <class IO> void fields(IO& io, rsp::OkMasterPubkey& v) {
    io.limbs(v.x); io.limbs(v.y); io.fixed("chain_code", v.chain_code, 32);
}

// The address book is the rest of its frame, with its own entry rules.
void fields(Enc& io, rsp::OkAddressBook& v) {
    // The book is validated and built in a writer of its own, and a rejected entry is passed on as
    // this frame's error.
    auto payload = encode_address_book(v.entries);
    if (!payload) {
        io.w.fail(payload.error());
        return;
    }
    // Written without a length, so nothing may follow the address book in its frame.
    io.w.raw(*payload);
}
void fields(Dec& io, rsp::OkAddressBook& v) {
    // Taking the rest of the frame matches the missing length on the write side. The nested
    // decoder then insists that it uses up those bytes.
    auto entries = decode_address_book(io.r.rest());
    if (!entries) {
        io.r.fail(entries.error());
        return;
    }
    v.entries = std::move(*entries);
}

// Decodes alternative I of a variant from a reader.
template <class V, std::size_t I>
V decode_alt(Reader& r) {
    // Starts from a value-initialised record, so fields that a failed read never reaches still
    // hold defined values. The variant is returned even then, which is why callers test the reader
    // afterwards.
    std::variant_alternative_t<I, V> value{};
    Dec d{r};
    fields(d, value);
    return V(std::in_place_index<I>, std::move(value));
}

template <class V, std::size_t... I>
constexpr auto decode_table(std::index_sequence<I...>) {
    // Entry i decodes alternative i, so a wire code can index the table directly once it has been
    // range-checked.
    return std::array<V (*)(Reader&), sizeof...(I)>{&decode_alt<V, I>...};
}

template <class V>
Result<Bytes> encode_variant(const V& value) {
    Writer w;
    // The alternative's position in the variant is its wire code. New alternatives belong at the
    // end, since inserting one earlier renumbers those after it.
    w.varint(value.index());
    std::visit([&](const auto& alt) {
        Enc e{w};
        // fields() takes a mutable reference for the sake of decoding. Enc only reads through it,
        // so the caller's value is unchanged.
        fields(e, const_cast<std::remove_cvref_t<decltype(alt)>&>(alt));
    }, value);
    return std::move(w).finish();
}

// Indexed by wire code, so the order must follow the Request variant; SetSeed, for instance, is
// code 4.
constexpr const char* REQUEST_NAMES[] = {
    "Hello", "GetInfo", "Ping", "Wipe", "SetSeed", "GetFingerprint", "GetPubkey", "GetXpub", "SignDigest",
    "GetCheetahPub", "SignSpendHash", "SignSpendHashFor", "Health", "InitializePIN", "AddSeed", "DeleteSeed",
    "Unlock", "Lock", "ResetPIN", "GetLockStatus", "SelectSeed", "Reset", "GetSecurityStatus", "GetBuildInfo",
    "GetTouchCalibration", "SetTouchCalibration", "ShowTouchDiagnostics", "GetSeedLabels", "SetSeedLabel",
    "ChangePinOnDevice", "StartTouchCalibration", "GetUpdateTrust", "VerifyUpdateManifest", "BeginUpdate",
    "UpdateChunk", "FinishUpdate", "CancelUpdate", "GetUpdateStatus", "GetReleaseInfo", "GetUpdateBootStatus",
    "Reboot", "GetAddressBook", "VaultStore", "VaultList", "VaultReveal", "VaultDelete", "GetMasterPubkey",
    "ShowAddress", "SignMessage", "SignHash", "AddCoil"};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(std::size(REQUEST_NAMES) == REQUEST_COUNT);

constexpr const char* RESPONSE_NAMES[] = {
    "Hello", "FragBegin", "FragPart", "Info", "Pong", "Ok", "OkSig", "OkFingerprint", "OkPubkey",
    "OkPubkeyCompressed", "OkXpub", "OkCheetahPub", "OkCheetahSig", "OkLockStatus", "Err", "OkSecurityStatus",
    "OkBuildInfo", "OkTouchCalibration", "OkSeedLabels", "OkUpdateTrust", "OkUpdateStatus", "OkReleaseInfo",
    "OkUpdateBootStatus", "OkAddressBook", "OkVaultEntries", "OkVaultPreimage", "OkMasterPubkey"};
static_assert(std::size(RESPONSE_NAMES) == RESPONSE_COUNT);

}  // namespace

const char* request_name(std::size_t code) { return code < REQUEST_COUNT ? REQUEST_NAMES[code] : "Unknown"; }
const char* response_name(std::size_t code) { return code < RESPONSE_COUNT ? RESPONSE_NAMES[code] : "Unknown"; }

Result<Bytes> encode_request(const Request& r) { return encode_variant(r); }
Result<Bytes> encode_response(const Response& r) { return encode_variant(r); }

// Reads the code, lets the matching table entry decode the fields, then checks the reader. Bytes
// after the last field are left in the reader.
Result<Request> decode_request(Reader& in) {
    static constexpr auto table = decode_table<Request>(std::make_index_sequence<REQUEST_COUNT>{});
    std::uint64_t code = in.varint();
    if (!in.ok()) return Err(in.error());
    // This must come before the table lookup, because the code is taken from the input and would
    // otherwise index past the array.
    if (code >= REQUEST_COUNT) return Err("Unknown request variant: " + std::to_string(code));
    Request r = table[code](in);
    if (!in.ok()) return Err(in.error());
    return r;
}

// Works like decode_request, over the Response alternatives, which include the device's fragments.
Result<Response> decode_response(Reader& in) {
    static constexpr auto table = decode_table<Response>(std::make_index_sequence<RESPONSE_COUNT>{});
    std::uint64_t code = in.varint();
    if (!in.ok()) return Err(in.error());
    if (code >= RESPONSE_COUNT) return Err("Unknown response variant: " + std::to_string(code));
    Response r = table[code](in);
    if (!in.ok()) return Err(in.error());
    return r;
}

// ---------------------------------------------------------------------------
// Error codes

std::string error_text(std::uint64_t code) {
    switch (code) {
        case 100: return "Invalid message format";
        case 102: return "Seed storage full";
        case 103: return "Message too large";
        case 110: return "Unsupported protocol version";
        case 120: return "Device not initialized";
        case 130: return "Device is locked";
        case 131: return "Wrong PIN";
        case 132: return "Device locked out (too many failed attempts)";
        case 133: return "Device already initialized";
        case 134: return "Rejected by user";
        case 135: return "Device is busy";
        case 136: return "PIN entries did not match";
        case 140: return "Flash error";
        case 141: return "Crypto error";
        case 259: return "Wrong public key";
        default: break;
    }
    char hex[24];
    // Codes without a text are shown in hex with at least four digits, so 101 becomes 0x0065. The
    // buffer has room for the 16 digits of the largest code and the terminator.
    std::snprintf(hex, sizeof hex, "%04llx", static_cast<unsigned long long>(code));
    return std::string("Error code: 0x") + hex;
}

// ---------------------------------------------------------------------------
// Frames

Result<Bytes> encode_host_frame(std::uint64_t id, const HostBody& body) {
    Writer w;
    w.u8(FRAME_VERSION);
    w.varint(id);
    w.varint(body.index());
    if (const auto* one = std::get_if<HostOne>(&body)) {
        auto payload = encode_request(one->request);
        if (!payload) return Err(payload.error());
        w.raw(*payload);
        // The request has been appended to w by now, and this second copy may contain a PIN or
        // seed, so it is cleared before being freed.
        secure_wipe(payload->data(), payload->size());
    } else {
        std::visit([&](const auto& b) {
            using T = std::remove_cvref_t<decltype(b)>;
            // The visitor is compiled for each body type, and HostOne has no fields() description,
            // so it must be excluded at compile time although the branch above already handles it.
            if constexpr (!std::is_same_v<T, HostOne>) {
                Enc e{w};
                fields(e, const_cast<T&>(b));
            }
        }, body);
    }
    return std::move(w).finish();
}

Result<HostFrame> decode_host_frame(std::span<const std::uint8_t> frame) {
    Reader r(frame);
    HostFrame f{r.u8(), r.varint(), HostOne{}};
    std::uint64_t code = r.varint();
    if (!r.ok()) return Err(r.error());
    // Codes 0, 1 and 2 are the HostBody indexes that encode_host_frame writes, so the order of
    // that variant and these branches must agree.
    if (code == 0) {
        auto req = decode_request(r);
        if (!req) return Err(req.error());
        f.body = HostOne{std::move(*req)};
    } else if (code == 1) {
        FragBegin b;
        Dec d{r};
        fields(d, b);
        f.body = b;
    } else if (code == 2) {
        FragPart p;
        Dec d{r};
        fields(d, p);
        f.body = std::move(p);
    } else {
        return Err("Unknown host body: " + std::to_string(code));
    }
    // The fragment branches do not check their own reads; a frame cut short inside one is caught
    // here.
    if (!r.ok()) return Err(r.error());
    return f;
}

// Unlike a host frame there is no body index: the response code follows the id directly, because
// device fragments are themselves Response alternatives.
Result<Bytes> encode_device_frame(std::uint64_t id, const Response& response) {
    auto payload = encode_response(response);
    if (!payload) return Err(payload.error());
    Writer w;
    w.u8(FRAME_VERSION);
    w.varint(id);
    w.raw(*payload);
    return std::move(w).finish();
}

Result<DeviceFrame> decode_device_frame(std::span<const std::uint8_t> frame) {
    Reader r(frame);
    // The version is returned in the DeviceFrame for the caller to judge and is not compared here.
    std::uint8_t v = r.u8();
    std::uint64_t id = r.varint();
    if (!r.ok()) return Err(r.error());
    auto resp = decode_response(r);
    if (!resp) return Err(resp.error());
    return DeviceFrame{v, id, std::move(*resp)};
}

// ---------------------------------------------------------------------------
// Address book

namespace {

constexpr std::string_view BASE58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string trim(std::string_view s) {
    // The range from tab to carriage return also covers newline, vertical tab and form feed. The
    // test does not depend on the locale.
    auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Characters as the user sees them: UTF-8 lead bytes (continuation bytes are
// not counted).
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// Returns a trimmed copy and leaves the input alone, so callers must use the result. Encoding and
// decoding both pass through here, which keeps one set of rules for entries sent and received.
Result<AddressBookEntry> validate_address_entry(const AddressBookEntry& entry) {
    AddressBookEntry out{trim(entry.label), trim(entry.pkh)};
    if (out.label.empty()) return Err("address label required");
    // Length is judged before the character set, so an overlong label with accented letters is
    // reported as too long, counted in characters and not bytes.
    if (char_count(out.label) > ADDRESS_LABEL_MAX)
        return Err("address label max " + std::to_string(ADDRESS_LABEL_MAX) + " chars");
    // Spaces inside a label are allowed, while a tab inside one is refused; trimming has removed
    // whitespace only at the ends.
    for (unsigned char c : out.label)
        if (c < 0x20 || c > 0x7E) return Err("address label must be printable ASCII");
    if (out.pkh.empty()) return Err("address pkh required");
    if (char_count(out.pkh) > ADDRESS_PKH_MAX)
        return Err("address pkh max " + std::to_string(ADDRESS_PKH_MAX) + " chars");
    for (char c : out.pkh)
        if (BASE58_ALPHABET.find(c) == std::string_view::npos) return Err("address pkh must be base58");
    return out;
}

// One invalid entry fails the whole book, so a partial list is never returned. What gets written
// is the trimmed form, not the caller's original text.
Result<Bytes> encode_address_book(const std::vector<AddressBookEntry>& entries) {
    if (entries.size() > ADDRESS_BOOK_MAX)
        return Err("device address book max " + std::to_string(ADDRESS_BOOK_MAX) + " entries");
    Writer w;
    w.varint(entries.size());
    for (const auto& e : entries) {
        auto v = validate_address_entry(e);
        if (!v) return Err(v.error());
        w.string(v->label);
        w.string(v->pkh);
    }
    return std::move(w).finish();
}

Result<std::vector<AddressBookEntry>> decode_address_book(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    // An entry needs at least 2 bytes, the length prefixes of its two strings.
    std::size_t n = r.count(2);
    std::vector<AddressBookEntry> out;
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        AddressBookEntry e;
        e.label = r.string();
        e.pkh = r.string();
        // Leaving before validation lets the read error be reported, instead of a misleading
        // complaint about the empty label a failed read returns.
        if (!r.ok()) break;
        auto v = validate_address_entry(e);
        if (!v) return Err(v.error());
        out.push_back(std::move(*v));
    }
    if (!r.ok()) return Err(r.error());
    // The payload has to end exactly at the last entry, so a count lower than the data supplied is
    // an error.
    if (r.remaining() != 0) return Err("trailing bytes in address book payload");
    return out;
}

// ---------------------------------------------------------------------------
// COBS

Bytes cobs_encode(std::span<const std::uint8_t> frame) {
    Bytes out;
    // Room for the first code byte, one more for every 254 data bytes, and the closing zero.
    out.reserve(frame.size() + frame.size() / 254 + 2);
    std::size_t code_pos = out.size();
    // Holds a place for the block's code byte, which is filled in through code_pos once the
    // block's length is known.
    out.push_back(0);
    std::uint8_t code = 1;
    for (std::uint8_t b : frame) {
        if (b == 0) {
            out[code_pos] = code;
            code_pos = out.size();
            out.push_back(0);
            code = 1;
            continue;
        }
        out.push_back(b);
        // A block is full at 254 data bytes, the most a code byte can describe. FF implies no zero
        // after it, so a new block starts without one having been in the input.
        if (++code == 0xFF) {
            out[code_pos] = code;
            code_pos = out.size();
            out.push_back(0);
            code = 1;
        }
    }
    out[code_pos] = code;
    out.push_back(0);
    return out;
}

// Expects the encoded bytes without the closing zero, which FrameReader has already removed. Empty
// input gives an empty frame.
Result<Bytes> cobs_decode(std::span<const std::uint8_t> encoded) {
    Bytes out;
    out.reserve(encoded.size());
    std::size_t i = 0;
    while (i < encoded.size()) {
        std::uint8_t code = encoded[i++];
        if (code == 0) return Err("Invalid COBS encoding: unexpected zero byte");
        // The code counts itself, so a block has code - 1 data bytes. Code 0 was refused above,
        // which keeps the subtraction from wrapping.
        std::size_t n = code - 1u;
        if (encoded.size() - i < n) return Err("Invalid COBS encoding: block runs past the end");
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t b = encoded[i++];
            if (b == 0) return Err("Invalid COBS encoding: unexpected zero byte");
            out.push_back(b);
        }
        // A block stands for its data plus a zero, except when it is full or is the last one. Thus
        // 02 11 02 22 decodes to 11 00 22, with no zero added at the end.
        if (code < 0xFF && i < encoded.size()) out.push_back(0);
    }
    return out;
}

// Input may arrive in pieces of any size: buf_ and overflow_ carry an unfinished frame over to the
// next call. One call can return no frames or several, in arrival order.
std::vector<Bytes> FrameReader::push(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> frames;
    for (std::uint8_t b : bytes) {
        if (b != 0) {
            // max_ limits the encoded size, and a frame of exactly max_ bytes still fits. One byte
            // more discards it, and overflow_ keeps the rest of it from being taken for a new
            // frame.
            if (buf_.size() >= max_) {
                overflow_ = true;
                buf_.clear();
            }
            if (!overflow_) buf_.push_back(b);
            continue;
        }
        // Back-to-back zeros leave buf_ empty and produce nothing. A frame that fails to decode is
        // dropped without notice, and reading resumes after this zero.
        if (!overflow_ && !buf_.empty()) {
            auto decoded = cobs_decode(buf_);
            if (decoded) frames.push_back(std::move(*decoded));
        }
        buf_.clear();
        overflow_ = false;
    }
    return frames;
}

// The top bit of an index marks it as hardened and is shown as an apostrophe. For example
// {0x8000002C, 0} gives m/44'/0, and an empty path gives m.
std::string path_text(const Path& path) {
    std::string s = "m";
    for (std::uint32_t i : path) {
        s += '/';
        s += std::to_string(i & 0x7FFFFFFFu);
        if (i & 0x80000000u) s += '\'';
    }
    return s;
}

}  // namespace pellacor::device
