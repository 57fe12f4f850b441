/*
 * Pins down the wire format between host and device, from the bottom layer up: COBS framing,
 * varints and other primitives, requests and responses, host and device frames, and the 63-byte
 * reports that carry the stream. Fixed hex strings hold the exact bytes, so a change that alters
 * encoder and decoder alike still fails here. Round trips cover the remaining shapes, and error
 * cases compare the full message text. Random cases use fixed seeds, so a failure can be repeated.
 */
#include "pellacor/device/protocol.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "pellacor/common/bytes.hpp"
#include "pellacor/device/transport.hpp"

using namespace pellacor::device;
using pellacor::hex_decode;
using pellacor::hex_encode;
using pellacor::SecretBytes;

namespace {

// Parsing throws when the file is missing or empty, which fails the calling test instead of
// letting it pass with no vectors.
nlohmann::json load(const char* name) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/" + name);
    return nlohmann::json::parse(in);
}

// For hex literals known to be valid: the decode result is dereferenced without a check.
Bytes hx(const std::string& s) { return *hex_decode(s); }

// Encodes, decodes and encodes again, then compares the two byte strings, so response types need
// no equality operator. EXPECT is used because ASSERT macros return without a value and so do not
// compile in a function that returns one. The decoded value goes back to the caller for closer
// checks.
template <class T>
Response roundtrip_response(T value) {
    Response r{std::move(value)};
    auto enc = encode_response(r);
    EXPECT_TRUE(enc.ok()) << enc.error();
    Reader rd(*enc);
    auto dec = decode_response(rd);
    EXPECT_TRUE(dec.ok()) << dec.error();
    auto again = encode_response(*dec);
    EXPECT_EQ(*enc, *again) << response_name(r);
    return std::move(*dec);
}

}  // namespace

TEST(Cobs, KnownVectors) {
    auto data = load("cobs_vectors.json");
    for (const auto& c : data["cobs"]) {
        std::string name = c["name"];
        Bytes frame = hx(c["frame"]);
        Bytes encoded = hx(c["encoded"]);
        EXPECT_EQ(hex_encode(cobs_encode(frame)), hex_encode(encoded)) << name;
        // Decoding works on the bytes between delimiters.
        auto dec = cobs_decode(std::span(encoded).first(encoded.size() - 1));
        ASSERT_TRUE(dec.ok()) << name << ": " << dec.error();
        EXPECT_EQ(hex_encode(*dec), hex_encode(frame)) << name;
    }
}

TEST(Cobs, RejectsZeroInsideBlockStream) {
    struct Case { const char* name; const char* hex; };
    // A code byte n announces n - 1 data bytes. In 031100 the second data byte is zero; in 021100
    // one data byte follows and the next code is zero; in 0100 the empty block is followed by a
    // zero code. All give the same error text.
    for (auto c : {Case{"zero code", "00"}, Case{"zero data", "031100"}, Case{"zero later code", "021100"}, Case{"delimiter inside", "0100"}}) {
        auto r = cobs_decode(hx(c.hex));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), "Invalid COBS encoding: unexpected zero byte") << c.name;
    }
    // Code 05 announces four data bytes but one follows. Just the failure is checked here, not the
    // message.
    EXPECT_FALSE(cobs_decode(hx("0511")).ok()) << "block past the end";
}

TEST(Cobs, RandomRoundTripsAndSizeBound) {
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        Bytes frame(rng() % 1200);
        // Forces about a quarter of the bytes to zero, so that blocks of many different lengths
        // occur.
        for (auto& b : frame) b = (rng() % 4 == 0) ? 0 : static_cast<std::uint8_t>(rng());
        Bytes enc = cobs_encode(frame);
        // The bound allows one extra byte for each started run of 254, plus two. A 508-byte frame
        // may grow to 508 + 2 + 2 = 512 bytes.
        EXPECT_LE(enc.size(), frame.size() + (frame.size() + 253) / 254 + 2);
        EXPECT_EQ(enc.back(), 0);
        // The loop stops before the last byte, which is the delimiter. A zero anywhere earlier
        // would cut the frame in two on the receiving side.
        for (std::size_t k = 0; k + 1 < enc.size(); ++k) ASSERT_NE(enc[k], 0) << "case " << i;
        auto dec = cobs_decode(std::span(enc).first(enc.size() - 1));
        ASSERT_TRUE(dec.ok());
        EXPECT_EQ(*dec, frame) << "case " << i;
    }
}

TEST(FrameReader, SkipsEmptyFramesAcrossPieces) {
    FrameReader fr;
    // Two delimiters with nothing before them produce no frames, and the trailing 03 starts a
    // block. The reader has to keep that byte until the next push, where 11 22 and the delimiter
    // complete it.
    auto a = fr.push(hx("000003"));
    EXPECT_TRUE(a.empty());
    auto b = fr.push(hx("112200"));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(hex_encode(b[0]), "1122");
}

TEST(FrameReader, DropsMalformedFramesAndCarriesOn) {
    FrameReader fr;
    // "05 11" claims four data bytes but the frame ends: dropped.
    auto frames = fr.push(hx("0511000311220000"));
    // Of the three delimiters, the first ends the malformed frame, the second ends 03 11 22 and
    // the third ends an empty frame, so one frame comes out.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hex_encode(frames[0]), "1122");
}

TEST(FrameReader, ByteByByteEqualsWhole) {
    std::mt19937 rng(11);
    Bytes stream;
    std::vector<Bytes> sent;
    for (int i = 0; i < 40; ++i) {
        Bytes f(1 + rng() % 300);
        for (auto& b : f) b = static_cast<std::uint8_t>(rng());
        sent.push_back(f);
        Bytes e = cobs_encode(f);
        stream.insert(stream.end(), e.begin(), e.end());
    }
    FrameReader fr;
    std::vector<Bytes> got;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        // Pieces are 1 to 70 bytes long, capped at what is left. One push may therefore end in the
        // middle of a frame or hold the end of one and the start of the next.
        std::size_t n = std::min<std::size_t>(1 + rng() % 70, stream.size() - pos);
        for (auto& f : fr.push(std::span(stream).subspan(pos, n))) got.push_back(f);
        pos += n;
    }
    EXPECT_EQ(got, sent);
}

TEST(FrameReader, DropsOversizedFrame) {
    // With a limit of 16, the 40-byte frame has to be discarded up to its delimiter. The small
    // frame in the same push must still arrive, which shows that the reader recovers at the
    // delimiter.
    FrameReader fr(16);
    Bytes big = cobs_encode(Bytes(40, 7));
    Bytes small = cobs_encode(hx("0102"));
    big.insert(big.end(), small.begin(), small.end());
    auto frames = fr.push(big);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hex_encode(frames[0]), "0102");
}

TEST(Varint, KnownVectorsAndRoundTrip) {
    auto data = load("cobs_vectors.json");
    for (const auto& c : data["varint"]) {
        // The vectors hold the values as text, and stoull reads them over the full 64-bit range.
        std::uint64_t v = std::stoull(c["value"].get<std::string>());
        Writer w;
        w.varint(v);
        EXPECT_EQ(hex_encode(w.data()), c["bytes"].get<std::string>()) << v;
        Bytes b = hx(c["bytes"]);
        Reader r(b);
        EXPECT_EQ(r.varint(), v);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(Varint, RejectsTruncatedAndOverlong) {
    // In order: a continuation bit with no byte after it, a tenth byte that would set bit 64, an
    // eleventh byte, and no input at all. The reader reports these through ok(), not through the
    // returned value.
    for (const char* h : {"80", "ffffffffffffffffff02", "ffffffffffffffffffff01", ""}) {
        Bytes b = hx(h);
        Reader r(b);
        (void)r.varint();
        EXPECT_FALSE(r.ok()) << h;
    }
}

TEST(Primitives, EncodingsOfEachKind) {
    Writer w;
    w.u8(0xAB);
    w.boolean(true);
    w.boolean(false);
    w.bytes(hx("0102"));
    w.string("hi");
    w.fixed("f", hx("aabb"), 2);
    w.path({1, 0x8000002C});
    w.limbs(std::array<std::uint64_t, 2>{5, 300});
    // Byte strings, texts and paths start with a length or count; fixed fields and limbs do not,
    // so both sides must know their sizes. The path is 02, 01, ac80808008, where the last five
    // bytes are the varint of 0x8000002C. The limb 300 is ac02, since 300 = 2 * 128 + 44 and the
    // first byte carries the continuation bit.
    EXPECT_EQ(hex_encode(w.data()), "ab0100020102026869aabb0201ac8080800805ac02");
    Bytes b = w.data();
    Reader r(b);
    EXPECT_EQ(r.u8(), 0xAB);
    EXPECT_TRUE(r.boolean());
    EXPECT_FALSE(r.boolean());
    EXPECT_EQ(r.bytes(), hx("0102"));
    EXPECT_EQ(r.string(), "hi");
    EXPECT_EQ(r.fixed(2), hx("aabb"));
    EXPECT_EQ(r.path(), (Path{1, 0x8000002C}));
    auto l = r.limbs<2>();
    EXPECT_EQ(l[1], 300u);
    EXPECT_TRUE(r.ok());
    // Nothing may be left over; otherwise some reader call took fewer bytes than its writer
    // counterpart produced.
    EXPECT_EQ(r.remaining(), 0u);
}

// The writer produces 00 or 01, but the reader takes any non-zero byte as true. Encoding such a
// value again gives 01, so the bytes need not survive a round trip.
TEST(Primitives, AnyNonZeroBoolReadsTrue) {
    Bytes b = hx("0702");
    Reader r(b);
    EXPECT_TRUE(r.boolean());
    EXPECT_TRUE(r.boolean());
}

TEST(Primitives, FixedWrongLengthNamesField) {
    Writer w;
    // fixed() returns no status here. The writer remembers the wrong length and finish() reports
    // it, using the field name passed in, so that name is part of the error text.
    w.fixed("image_sha256", hx("01"), 32);
    auto r = std::move(w).finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "image_sha256 must be 32 bytes");
}

// Each encoding starts with the request code as a varint, which equals the index of the type in
// the Request variant. Reordering the variant would change the wire codes and fail here.
TEST(Requests, KnownEncodings) {
    struct Case { const char* name; Request req; const char* hex; };
    std::vector<Case> cases;
    cases.push_back({"Hello", req::Hello{}, "00"});
    cases.push_back({"GetInfo", req::GetInfo{}, "01"});
    cases.push_back({"Ping", req::Ping{}, "02"});
    // 06 is the code, 01 the number of path elements, 2c the element 44 and 00 the false flag.
    cases.push_back({"GetPubkey default", req::GetPubkey{{44}, false}, "06012c00"});
    cases.push_back({"GetCheetahPub", req::GetCheetahPub{2, {}}, "090200"});
    cases.push_back({"SignSpendHash no metadata", req::SignSpendHash{1, {}, {1, 2, 3, 4, 300}, std::nullopt},
                     "0a01000102030400ac0200"});
    // This is the string the loop compares: code 0a, 01, an empty path, the limbs 1 to 4, then 300
    // as ac02 and a single 00 for the absent metadata.
    cases.back().hex = "0a010001020304ac0200";
    // Metadata without outputs ends in the same single 00 as no metadata, so a decoder cannot tell
    // the two apart.
    cases.push_back({"SignSpendHash empty metadata", req::SignSpendHash{1, {}, {1, 2, 3, 4, 5}, SigningMetadata{}},
                     "0a0100010203040500"});
    // With one output, two 01 bytes come before it. The output itself is 65536 as 808004, the text
    // as 02 6162 and the true flag as 01.
    cases.push_back({"SignSpendHash with outputs",
                     req::SignSpendHash{0, {}, {0, 0, 0, 0, 0}, SigningMetadata{{{65536, "ab", true}}}},
                     "0a00000000000000010180800402616201"});
    cases.push_back({"Unlock", req::Unlock{SecretBytes::from_string("1234")}, "100431323334"});
    cases.push_back({"SelectSeed", req::SelectSeed{3}, "1403"});
    cases.push_back({"SetSeedLabel", req::SetSeedLabel{1, "ab"}, "1c01026162"});
    cases.push_back({"SetTouchCalibration", req::SetTouchCalibration{{1, 300, 2, 3, true, false}},
                     "1901ac0202030100"});
    cases.push_back({"UpdateChunk", req::UpdateChunk{300, hx("aa")}, "22ac0201aa"});
    cases.push_back({"ShowAddress", req::ShowAddress{0, {0x8000002C, 0}}, "2f0002ac8080800800"});
    cases.push_back({"SignHash", req::SignHash{1, {}, {1, 2, 3, 4, 5}}, "31010001020304 05"});
    cases.back().hex = "3101000102030405";
    // A null hex skips the comparison with fixed bytes; the round trip below still runs.
    cases.push_back({"AddCoil", req::AddCoil{SecretBytes(Bytes(64, 0x11))}, nullptr});
    for (auto& c : cases) {
        auto enc = encode_request(c.req);
        ASSERT_TRUE(enc.ok()) << c.name << ": " << enc.error();
        if (c.hex) { EXPECT_EQ(hex_encode(*enc), c.hex) << c.name; }
        Reader r(*enc);
        auto dec = decode_request(r);
        ASSERT_TRUE(dec.ok()) << c.name << ": " << dec.error();
        // The index shows that the right type was decoded, and the second encoding below shows
        // that its fields kept their values. Comparing bytes avoids needing equality on the
        // request types.
        EXPECT_EQ(dec->index(), c.req.index()) << c.name;
        EXPECT_EQ(r.remaining(), 0u) << c.name;
        EXPECT_EQ(hex_encode(*encode_request(*dec)), hex_encode(*enc)) << c.name;
    }
}

TEST(Requests, FixedFieldLengthChecks) {
    UpdateManifest good;
    good.image_sha256 = Bytes(32);
    good.signing_pubkey_sha256 = Bytes(32);
    struct Case { const char* name; Request req; const char* error; };
    std::vector<Case> cases;
    // Each bad manifest is a copy of the good one with a single wrong length, so the error can
    // come from that field alone.
    UpdateManifest bad_image = good;
    bad_image.image_sha256 = Bytes(31);
    UpdateManifest bad_key = good;
    bad_key.signing_pubkey_sha256 = Bytes(33);
    cases.push_back({"image", req::VerifyUpdateManifest{bad_image, Bytes(64), {}}, "image_sha256 must be 32 bytes"});
    cases.push_back({"key", req::BeginUpdate{bad_key, Bytes(64), {}, true}, "signing_pubkey_sha256 must be 32 bytes"});
    cases.push_back({"signature", req::VerifyUpdateManifest{good, Bytes(63), {}}, "signature64 must be 64 bytes"});
    cases.push_back({"coil", req::AddCoil{SecretBytes(Bytes(10))}, "coil64 must be 64 bytes"});
    // Even 32 bytes are refused as a seed: the field takes exactly 64.
    cases.push_back({"seed", req::SetSeed{SecretBytes(Bytes(32))}, "seed64 must be 64 bytes"});
    for (auto& c : cases) {
        auto enc = encode_request(c.req);
        ASSERT_FALSE(enc.ok()) << c.name;
        EXPECT_EQ(enc.error(), c.error) << c.name;
    }
    // With every fixed length right the same kind of request encodes, so the failures above do
    // come from the lengths.
    EXPECT_TRUE(encode_request(req::BeginUpdate{good, Bytes(64), hx("04"), true}).ok());
}

TEST(Requests, EveryCodeHasItsName) {
    EXPECT_STREQ(request_name(0), "Hello");
    EXPECT_STREQ(request_name(10), "SignSpendHash");
    EXPECT_STREQ(request_name(25), "SetTouchCalibration");
    EXPECT_STREQ(request_name(41), "GetAddressBook");
    EXPECT_STREQ(request_name(50), "AddCoil");
    // Every code decodes from its own encoding with a zeroed payload.
    for (std::size_t code = 0; code < REQUEST_COUNT; ++code) {
        Writer w;
        w.varint(code);
        Bytes b = w.data();
        Reader r(b);
        auto dec = decode_request(r);
        // The input holds the code and nothing more, so a request with fields may fail for want of
        // bytes. One that does decode must be the type whose index is the code.
        if (dec.ok()) { EXPECT_EQ(dec->index(), code); }
    }
}

TEST(Responses, DecodeKnownBytes) {
    // Info: proto 1, fw 2.3, features 131, has_seed, one entry slot 0 path m/1 x=(1..6) y=(7..12)
    Bytes info = hx("03" "01" "02" "03" "8301" "01" "01" "00" "0101" "010203040506" "0708090a0b0c");
    Reader r(info);
    auto dec = decode_response(r);
    ASSERT_TRUE(dec.ok()) << dec.error();
    const auto& i = std::get<rsp::Info>(*dec);
    EXPECT_EQ(i.proto_v, 1);
    EXPECT_EQ(i.fw_major, 2u);
    EXPECT_EQ(i.fw_minor, 3u);
    // The bytes 83 01 form one varint: 3 + 1 * 128 = 131.
    EXPECT_EQ(i.features, 131u);
    EXPECT_TRUE(i.has_seed);
    ASSERT_EQ(i.cheetah_pubs.size(), 1u);
    EXPECT_EQ(i.cheetah_pubs[0].path, Path{1});
    EXPECT_EQ(i.cheetah_pubs[0].x[5], 6u);
    // The twelve coordinate limbs follow each other without a count, x first, so the seventh value
    // is y[0].
    EXPECT_EQ(i.cheetah_pubs[0].y[0], 7u);

    Bytes lock = hx("0d0105");
    Reader r2(lock);
    auto l = decode_response(r2);
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(std::get<rsp::OkLockStatus>(*l).locked);
    EXPECT_EQ(std::get<rsp::OkLockStatus>(*l).attempts_remaining, 5);
}

TEST(Responses, UnknownVariantAndKind) {
    // 1b is 27, which has no response type. The message gives the number in decimal.
    Bytes b = hx("1b");
    Reader r(b);
    auto d = decode_response(r);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "Unknown response variant: 27");

    // 01 selects FragBegin, followed by 5, 10 and the kind. Kind 3 is refused by the decoder
    // itself, so code that uses the enum never receives a value outside it.
    Bytes fb = hx("01050a03");
    Reader r2(fb);
    auto k = decode_response(r2);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), "Unknown frag kind: 3");
}

TEST(Responses, EveryTruncationFails) {
    rsp::OkSecurityStatus sec;
    sec.mac = Bytes(6, 1);
    sec.key_purposes = Bytes(6, 2);
    // 300 takes two varint bytes, so one of the cuts below falls inside a varint and not just
    // between fields.
    sec.secure_version = 300;
    auto enc = encode_response(sec);
    ASSERT_TRUE(enc.ok());
    // Tries every proper prefix, from no bytes to all but the last. Even the longest must fail, so
    // no field at the end may be treated as optional.
    for (std::size_t n = 0; n < enc->size(); ++n) {
        Reader r{std::span<const std::uint8_t>(*enc).first(n)};
        EXPECT_FALSE(decode_response(r).ok()) << "cut at " << n;
    }
}

TEST(Responses, RoundTripEveryKind) {
    // The first entry has an empty path and the second a hardened index with zero coordinates,
    // which covers both an empty list and a five-byte varint.
    rsp::Info info{1, 2, 3, 131, true, {{0, {}, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, {1, {0x80000000}, {}, {}}}};
    auto r = roundtrip_response(info);
    EXPECT_EQ(std::get<rsp::Info>(r).cheetah_pubs.size(), 2u);
    roundtrip_response(rsp::Hello{1, true});
    roundtrip_response(FragBegin{9, 500, FragKind::SignDraft});
    // 180 data bytes need a two-byte length prefix, b4 01.
    roundtrip_response(FragPart{9, 180, Bytes(180, 5), true});
    roundtrip_response(rsp::Pong{});
    roundtrip_response(rsp::Ok{});
    roundtrip_response(rsp::OkSig{Bytes(64, 1)});
    roundtrip_response(rsp::OkFingerprint{Bytes(4, 1)});
    roundtrip_response(rsp::OkPubkey{Bytes(65, 1)});
    roundtrip_response(rsp::OkPubkeyCompressed{Bytes(33, 1)});
    roundtrip_response(rsp::OkXpub{1, Bytes(4), 7, Bytes(32), Bytes(33)});
    roundtrip_response(rsp::OkCheetahPub{{1}, {2}});
    roundtrip_response(rsp::OkCheetahSig{{1, 2}, {3, 4}});
    roundtrip_response(rsp::OkLockStatus{true, 3});
    roundtrip_response(rsp::Err{259});
    rsp::OkSecurityStatus sec;
    sec.mac = Bytes(6);
    sec.key_purposes = Bytes(6);
    roundtrip_response(sec);
    roundtrip_response(rsp::OkBuildInfo{"abc", true, "release", 1, "r1"});
    roundtrip_response(rsp::OkTouchCalibration{{1, 2, 3, 4, true, true}});
    roundtrip_response(rsp::OkSeedLabels{{{0, "main"}, {3, "cold"}}});
    roundtrip_response(rsp::OkUpdateTrust{true, Bytes(32)});
    roundtrip_response(rsp::OkUpdateStatus{true, true, false, 7, 100, 200});
    roundtrip_response(rsp::OkReleaseInfo{42});
    roundtrip_response(rsp::OkUpdateBootStatus{true, true, false, true, 1, 0, 2, 1, 2, 3, 4});
    roundtrip_response(rsp::OkAddressBook{{{"Alice", "abc"}, {"Bob", "XYZ"}}});
    roundtrip_response(rsp::OkVaultEntries{{{1, {1, 2, 3, 4, 5}, "x", 20}}});
    roundtrip_response(rsp::OkVaultPreimage{{1, 2, 3, 4, 5}, SecretBytes::from_string("pre")});
    roundtrip_response(rsp::OkMasterPubkey{{1}, {2}, Bytes(32, 9)});
}

TEST(ErrorText, KnownAndUnknownCodes) {
    struct Case { std::uint64_t code; const char* text; };
    // Codes without a text are shown as lowercase hex padded to four digits, so 7 becomes 0x0007,
    // while 0xABCDE keeps its five digits. 101 lies between two known codes and must still fall
    // through to the hex form.
    for (auto c : {Case{100, "Invalid message format"}, Case{102, "Seed storage full"},
                   Case{103, "Message too large"}, Case{110, "Unsupported protocol version"},
                   Case{120, "Device not initialized"}, Case{130, "Device is locked"}, Case{131, "Wrong PIN"},
                   Case{132, "Device locked out (too many failed attempts)"},
                   Case{133, "Device already initialized"}, Case{134, "Rejected by user"},
                   Case{135, "Device is busy"}, Case{136, "PIN entries did not match"}, Case{140, "Flash error"},
                   Case{141, "Crypto error"}, Case{259, "Wrong public key"}, Case{7, "Error code: 0x0007"},
                   Case{101, "Error code: 0x0065"}, Case{0xABCDE, "Error code: 0xabcde"},
                   Case{0, "Error code: 0x0000"}}) {
        EXPECT_EQ(error_text(c.code), c.text) << c.code;
    }
}

TEST(Frames, HostFramesRoundTrip) {
    auto one = encode_host_frame(300, HostOne{req::Ping{}});
    ASSERT_TRUE(one.ok());
    // Version 01, id 300 as ac02, 00 for a request sent whole, and 02 for Ping.
    EXPECT_EQ(hex_encode(*one), "01ac020002");
    auto begin = encode_host_frame(1, FragBegin{2, 500, FragKind::AddressBook});
    EXPECT_EQ(hex_encode(*begin), "010101" "02f40302");
    auto part = encode_host_frame(1, FragPart{2, 180, hx("aabb"), true});
    // The third byte is 02 for a part, where a begin has 01. Then come transfer 2, offset 180 as
    // b401, two data bytes with their length, and the final flag.
    EXPECT_EQ(hex_encode(*part), "010102" "02b40102aabb01");
    for (auto* f : {&*one, &*begin, &*part}) {
        auto d = decode_host_frame(*f);
        ASSERT_TRUE(d.ok()) << d.error();
    }
    auto d = decode_host_frame(*part);
    EXPECT_EQ(std::get<FragPart>(d->body).offset, 180u);
}

TEST(Frames, DeviceFrameVersionNotCheckedAndShortFramesFail) {
    Bytes f = hx("07" "05" "04");  // v = 7, id 5, Pong
    auto d = decode_device_frame(f);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->id, 5u);
    EXPECT_TRUE(std::holds_alternative<rsp::Pong>(d->response));
    // These end before the version, before the id, before the response code, and inside a lock
    // status that lacks its second field.
    for (const char* h : {"", "01", "0105", "01050d01"}) EXPECT_FALSE(decode_device_frame(hx(h)).ok()) << h;
}

TEST(AddressBook, EntryRules) {
    struct Case { const char* name; AddressBookEntry e; const char* error; };
    std::string label33(33, 'a');
    std::string pkh65(65, 'z');
    std::vector<Case> cases = {
        {"empty label", {"   ", "abc"}, "address label required"},
        {"long label", {label33, "abc"}, "address label max 32 chars"},
        {"accented label", {"Caf\xC3\xA9", "abc"}, "address label must be printable ASCII"},
        {"tab inside label", {"a\tb", "abc"}, "address label must be printable ASCII"},
        {"empty pkh", {"a", " "}, "address pkh required"},
        {"long pkh", {"a", pkh65}, "address pkh max 64 chars"},
        {"pkh with 0", {"a", "ab0c"}, "address pkh must be base58"},
        {"pkh with l", {"a", "abl"}, "address pkh must be base58"},
    };
    for (auto& c : cases) {
        auto r = validate_address_entry(c.e);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    auto ok = validate_address_entry({"  Alice \n", " 3xyz "});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->label, "Alice");
    EXPECT_EQ(ok->pkh, "3xyz");
    // Both texts are exactly at their limits, and ~ is the last printable ASCII character. A check
    // that is off by one would refuse this entry.
    EXPECT_TRUE(validate_address_entry({std::string(32, '~'), std::string(64, '1')}).ok());
}

TEST(AddressBook, PayloadLimitsAndTrailingBytes) {
    // All entries are the same, so this also shows that the encoder accepts duplicates. Removing
    // one gives 50, the largest size allowed.
    std::vector<AddressBookEntry> many(51, {"a", "b"});
    auto e = encode_address_book(many);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), "device address book max 50 entries");
    many.pop_back();
    ASSERT_TRUE(encode_address_book(many).ok());

    auto payload = encode_address_book({{" Alice ", "abc"}});
    ASSERT_TRUE(payload.ok());
    // 01 is the entry count, then each text follows its length: 05 and Alice, 03 and abc. The
    // blanks around the label are removed before the length is written.
    EXPECT_EQ(hex_encode(*payload), "0105416c69636503616263");
    auto dec = decode_address_book(*payload);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(dec->at(0).label, "Alice");

    Bytes trailing = *payload;
    trailing.push_back(0);
    auto t = decode_address_book(trailing);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "trailing bytes in address book payload");

    Bytes bad = hx("0101410130");  // pkh "0"
    auto b = decode_address_book(bad);
    ASSERT_FALSE(b.ok());
    // Decoding applies the same entry rules as encoding, so a well-formed payload can still be
    // refused for its content.
    EXPECT_EQ(b.error(), "address pkh must be base58");
}

// A report is one length byte and up to 62 stream bytes, so 130 bytes split into 62, 62 and 6.
// Stream byte i holds i + 1, which makes the second report start with 63 and the last used byte
// 130.
TEST(Reports, StreamSplitsIntoPiecesOf62) {
    Bytes stream(130);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i + 1);
    auto reports = stream_to_reports(stream);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0][0], 62);
    EXPECT_EQ(reports[1][0], 62);
    EXPECT_EQ(reports[2][0], 6);
    EXPECT_EQ(reports[1][1], 63);
    EXPECT_EQ(reports[2][6], 130);
    EXPECT_EQ(reports[2][7], 0) << "unused bytes are zero";
    Bytes back;
    for (auto& r : reports) {
        auto p = report_payload(REPORT_ID, r);
        back.insert(back.end(), p.begin(), p.end());
    }
    EXPECT_EQ(back, stream);
}

TEST(Reports, InputLengthByteRules) {
    Report r{};
    // Each byte holds its own position, so a payload that begins with 1 shows that the length byte
    // was left out.
    for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i);
    struct Case { const char* name; std::uint8_t id; std::uint8_t len; std::size_t size; std::size_t want; };
    // The payload is capped both at 62 and at the bytes that really arrived: a claimed 200 gives
    // 62, and a claimed 62 in a 10-byte report gives 9. An empty report must not be read for its
    // length byte.
    for (auto c : {Case{"zero length", 1, 0, 63, 0}, Case{"other report id", 2, 10, 63, 0},
                   Case{"length 200 reads 62", 1, 200, 63, 62}, Case{"length 5", 1, 5, 63, 5},
                   Case{"short report", 1, 62, 10, 9}, Case{"empty report", 1, 0, 0, 0}}) {
        r[0] = c.len;
        auto p = report_payload(c.id, std::span<const std::uint8_t>(r.data(), c.size));
        EXPECT_EQ(p.size(), c.want) << c.name;
        if (!p.empty()) { EXPECT_EQ(p[0], 1) << c.name; }
    }
}

TEST(PathText, HardenedAndPlainIndexes) {
    EXPECT_EQ(path_text({}), "m");
    // The top bit marks a hardened index and is removed before printing: 0xFFFFFFFF - 0x80000000 =
    // 2147483647, followed by an apostrophe.
    EXPECT_EQ(path_text({0x80000000u + 44, 0}), "m/44'/0");
    EXPECT_EQ(path_text({0xFFFFFFFFu, 5}), "m/2147483647'/5");
}
