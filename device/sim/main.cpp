// pellacor-signer-sim: a simulated hardware signer on a Unix socket.
//
//   pellacor-signer-sim --socket PATH [--control PATH] [--seed HEX128 | --phrase "24 words"]...
//                       [--pin PIN] [--locked] [--attempts N] [--label SLOT=TEXT]...
//                       [--approve auto|manual] [--features N] [--proto-v N] [--no-derived]
//                       [--drop REQUEST] [--late REQUEST=MS] [--malformed] [--disconnect-on-sign]
//
// Seeds take slots 0, 1, ... in the order given. The link carries 64-byte
// records: report id 1 and a 63-byte report (length byte, then up to 62 bytes
// of the COBS stream). The control socket takes lines: "approve", "reject",
// "unplug" (drop the link), "status"; it answers "ok", "idle" or "pending".
// Test use only: seeds and PIN given on the command line are visible to other
// local users.

#include <fcntl.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <cstring>
#include <thread>

#include "pellacor/common/bytes.hpp"
#include "pellacor/device/socket_transport.hpp"
#include "pellacor/device/transport.hpp"
#include "pellacor/vault/keys.hpp"
#include "signer_sim.hpp"

namespace pellacor::sim {

using namespace device;

namespace {

// The handler only sets this flag, which is about all a signal handler may do; run() tests it once
// per pass of its loop and then returns normally, so the destructor still removes the socket
// files.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Returns a listening descriptor owned by the caller, or -1. A socket file left by an earlier run
// is unlinked first, because bind() refuses a path that already exists.
int listen_unix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit: with the 108-byte sun_path of Linux, 107
    // characters is the longest path accepted.
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Limbs6 limbs_of(const F6Element& e) {
    Limbs6 l{};
    for (std::size_t i = 0; i < 6; ++i) l[i] = e.c[i];
    return l;
}

// A second key of the slot under a non-empty path; derived from the seed by
// HMAC so it is stable, but not by any chain's derivation rule.
Result<SimSlot> derived_slot(const SimSlot& master, const Path& path) {
    // The master seed is the HMAC key and the path text the message, so the same seed and path
    // give the same key on each run. SHA-512 yields 64 bytes, the length of a seed, and the result
    // is used as one.
    std::string tag = path_text(path);
    SecretBytes mac(64);
    unsigned len = 64;
    if (!HMAC(EVP_sha512(), master.seed.data(), static_cast<int>(master.seed.size()),
              reinterpret_cast<const unsigned char*>(tag.data()), tag.size(), mac.data(), &len))
        return Err("Key derivation failed");
    PELLACOR_ASSIGN(vault::ExtendedKey key, vault::ExtendedKey::from_seed(mac.span(), 1));
    SimSlot s;
    PELLACOR_ASSIGN(s.pub, SchnorrPubkey::from_bytes97(key.public_key));
    s.secret = std::move(key.secret);
    return s;
}

// The first element is 0x80000000 + 44 = 0x8000002C, with the top bit set as BIP32 marks a
// hardened step. info() announces this path and GetCheetahPub compares against it, so both must
// use this one constant.
const Path DERIVED_PATH = {0x80000000u + 44, 0};

}  // namespace

SignerSim::SignerSim(SimOptions options, std::vector<SimSlot> slots)
    : opt_(std::move(options)), slots_(std::move(slots)) {
    locked_ = opt_.locked;
    attempts_left_ = opt_.attempts;
    // The extra key belongs to slot 0 only. If deriving it fails, derived_ stays empty and the
    // simulator runs on without the entry.
    if (opt_.derived_entry && !slots_.empty()) {
        auto d = derived_slot(slots_[0], DERIVED_PATH);
        if (d) derived_ = std::move(*d);
    }
}

// Each socket file is unlinked only when its own listen_unix() call succeeded, which the
// descriptor being non-negative shows.
SignerSim::~SignerSim() {
    close_client();
    for (int fd : control_clients_) ::close(fd);
    if (control_fd_ >= 0) {
        ::close(control_fd_);
        ::unlink(opt_.control_path.c_str());
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(opt_.socket_path.c_str());
    }
}

rsp::Info SignerSim::info() const {
    rsp::Info i;
    i.proto_v = opt_.proto_v;
    i.fw_major = 0;
    i.fw_minor = 1;
    i.features = opt_.features;
    i.has_seed = !slots_.empty();
    // Entries come out in slot order, with the derived key right after the master of slot 0: two
    // seeds give slot 0 with an empty path, slot 0 with DERIVED_PATH, then slot 1 with an empty
    // path.
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        i.cheetah_pubs.push_back({static_cast<std::uint8_t>(s), {}, limbs_of(slots_[s].pub.point.x),
                                  limbs_of(slots_[s].pub.point.y)});
        if (s == 0 && derived_)
            i.cheetah_pubs.push_back({0, DERIVED_PATH, limbs_of(derived_->pub.point.x), limbs_of(derived_->pub.point.y)});
    }
    return i;
}

// ---------------------------------------------------------------------------
// Output

void SignerSim::queue_stream(Bytes cobs_stream, int delay_ms, bool close_after) {
    // Each report has a fixed size, so a short last piece still fills a whole record. A stream of
    // 100 bytes becomes reports of 62 and 38 payload bytes, sent as two records, 128 bytes in all.
    Bytes records;
    for (const auto& r : stream_to_reports(cobs_stream)) {
        records.push_back(REPORT_ID);
        records.insert(records.end(), r.begin(), r.end());
    }
    auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    if (!out_.empty() && out_.back().at > at) at = out_.back().at;  // keep the order of answers
    out_.push_back({at, std::move(records), close_after});
}

// Responses to the host go through here so that the fault options apply to them. `request` is the
// name matched against --drop and --late; frames that could not be decoded use the name "Invalid".
// With no host connected the response is discarded.
void SignerSim::answer(std::uint64_t id, const Response& r, const std::string& request) {
    if (client_fd_ < 0) return;
    if (opt_.drop.count(request)) return;
    int delay = 0;
    // A delay set for this very name wins over the one set for "*"; with neither, the answer is
    // due at once.
    if (auto it = opt_.late_ms.find(request); it != opt_.late_ms.end()) delay = it->second;
    else if (auto all = opt_.late_ms.find("*"); all != opt_.late_ms.end()) delay = all->second;
    if (opt_.malformed) {
        // Noise between frames, a block that runs past its frame, an unknown variant.
        queue_stream(Bytes{0x00, 0x05, 0x11, 0x00}, delay);
        // The mask keeps the id in a single byte below 0x80, so id 300 goes out as 44. The real
        // answer follows these frames in the queue, and the host has to get past them to reach it.
        queue_stream(cobs_encode(Bytes{0x01, static_cast<std::uint8_t>(id & 0x7F), 0x63}), delay);
    }
    auto frame = encode_device_frame(id, r);
    if (!frame) return;
    queue_stream(cobs_encode(*frame), delay);
}

// Sends the blob without waiting for the host between parts. 400 bytes go out as offsets 0, 180
// and 360 with 180, 180 and 40 bytes, the third marked last. An empty payload would produce no
// last part, so finish_draft() refuses one beforehand.
void SignerSim::send_fragments(std::uint64_t id, std::uint64_t frag, const Bytes& payload) {
    answer(id, FragBegin{frag, payload.size(), FragKind::SignDraft}, "SignDraft");
    for (std::size_t off = 0; off < payload.size(); off += 180) {
        std::size_t n = std::min<std::size_t>(180, payload.size() - off);
        answer(id,
               FragPart{frag, off, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(off),
                                         payload.begin() + static_cast<std::ptrdiff_t>(off + n)),
                        off + n == payload.size()},
               "SignDraft");
    }
}

// Ends the connection and everything tied to it: partial input, queued answers, uploads and a
// waiting review, whose callback is dropped without being called. The lock state, remaining
// attempts, selected slot, labels and address book belong to the device and survive. It can run
// while a frame is being handled, so callers up the stack must check client_fd_ afterwards.
void SignerSim::close_client() {
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
    record_buf_.clear();
    reader_.reset();
    out_.clear();
    draft_.reset();
    book_upload_.reset();
    review_.reset();
}

// ---------------------------------------------------------------------------
// Input

void SignerSim::on_client_bytes(const std::uint8_t* data, std::size_t n) {
    // A stream socket does not keep record boundaries, so bytes collect here until a whole record
    // is present. After 100 bytes, one 64-byte record is handled and 36 bytes wait for the next
    // call.
    record_buf_.insert(record_buf_.end(), data, data + n);
    std::size_t used = 0;
    while (record_buf_.size() - used >= SOCKET_RECORD) {
        const std::uint8_t* rec = record_buf_.data() + used;
        auto payload = report_payload(rec[0], std::span<const std::uint8_t>(rec + 1, REPORT_SIZE));
        used += SOCKET_RECORD;
        for (const auto& f : reader_.push(payload)) {
            auto frame = decode_host_frame(f);
            if (!frame) {
                // The id is readable even when the body is not.
                Reader r(f);
                (void)r.u8();
                std::uint64_t id = r.varint();
                if (r.ok()) answer(id, rsp::Err{errcode::INVALID_MESSAGE}, "Invalid");
                continue;
            }
            on_frame(*frame);
            // Handling the frame may have closed the link, which empties record_buf_. Going on
            // would read through `rec` into discarded data and then erase `used` bytes that are no
            // longer there.
            if (client_fd_ < 0) return;
        }
    }
    record_buf_.erase(record_buf_.begin(), record_buf_.begin() + static_cast<std::ptrdiff_t>(used));
}

void SignerSim::on_frame(const HostFrame& frame) {
    // The final branch assumes the body holds a FragPart; a further alternative added to the
    // variant would make std::get throw there.
    if (const auto* one = std::get_if<HostOne>(&frame.body)) on_request(frame.id, one->request);
    else if (const auto* b = std::get_if<FragBegin>(&frame.body)) on_frag_begin(frame.id, *b);
    else on_frag_part(frame.id, std::get<FragPart>(frame.body));
}

// On false the error has already been answered, so the caller just returns. A missing seed is
// reported before the lock, so a locked device without slots answers NOT_INITIALIZED.
bool SignerSim::unlocked_or_answer(std::uint64_t id, const std::string& request) {
    if (slots_.empty()) {
        answer(id, rsp::Err{errcode::NOT_INITIALIZED}, request);
        return false;
    }
    if (locked_) {
        answer(id, rsp::Err{errcode::LOCKED}, request);
        return false;
    }
    return true;
}

// Runs `finish` once with the user's decision: at once with true under automatic approval,
// otherwise later from on_control_line(). It may therefore outlive the request that started it and
// must capture copies, not references. When another review is waiting, BUSY is answered and
// `finish` is not called.
void SignerSim::review(std::uint64_t id, const std::string& what, std::function<void(bool)> finish) {
    if (review_) {
        answer(id, rsp::Err{errcode::BUSY}, what);
        return;
    }
    if (!opt_.manual_approval) {
        finish(true);
        return;
    }
    review_ = PendingReview{id, what, std::move(finish)};
    std::fprintf(stderr, "signer-sim: waiting for approval of %s\n", what.c_str());
}

void SignerSim::on_request(std::uint64_t id, const Request& request) {
    const std::string name = request_name(request);
    std::visit([&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, req::Hello>) {
            answer(id, rsp::Hello{opt_.proto_v, false}, name);
        } else if constexpr (std::is_same_v<T, req::Ping>) {
            answer(id, rsp::Pong{}, name);
        } else if constexpr (std::is_same_v<T, req::GetLockStatus>) {
            answer(id, rsp::OkLockStatus{locked_, attempts_left_}, name);
        } else if constexpr (std::is_same_v<T, req::Unlock>) {
            if (!opt_.pin) return answer(id, rsp::Err{errcode::NOT_INITIALIZED}, name);
            if (attempts_left_ == 0) return answer(id, rsp::Err{errcode::LOCKED_OUT}, name);
            // With three attempts, the first two wrong PINs answer WRONG_PIN and the third
            // LOCKED_OUT. From then on the check above refuses even the right PIN, since only a
            // successful unlock restores the count.
            if (!constant_time_equal(r.pin.span(), as_bytes(*opt_.pin))) {
                --attempts_left_;
                return answer(id, rsp::Err{attempts_left_ == 0 ? errcode::LOCKED_OUT : errcode::WRONG_PIN}, name);
            }
            locked_ = false;
            attempts_left_ = opt_.attempts;
            answer(id, rsp::Ok{}, name);
        } else if constexpr (std::is_same_v<T, req::Lock>) {
            // Without a PIN the device stays unlocked although it answers Ok: Unlock would have
            // nothing to compare with and could not open it again.
            if (opt_.pin) locked_ = true;
            answer(id, rsp::Ok{}, name);
        } else if constexpr (std::is_same_v<T, req::GetInfo>) {
            // Only the lock is checked here, not the presence of a seed, so an unlocked device
            // without slots can still report has_seed as false.
            if (locked_) return answer(id, rsp::Err{errcode::LOCKED}, name);
            answer(id, info(), name);
        } else if constexpr (std::is_same_v<T, req::SelectSeed>) {
            if (!unlocked_or_answer(id, name)) return;
            if (r.slot >= slots_.size()) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
            // The selection matters for draft signing alone; the other requests that use a key
            // name their slot themselves.
            selected_ = r.slot;
            answer(id, rsp::Ok{}, name);
        } else if constexpr (std::is_same_v<T, req::GetSeedLabels>) {
            if (!unlocked_or_answer(id, name)) return;
            rsp::OkSeedLabels labels;
            // Slots without a label are left out, so the position in this list is not the slot
            // number; each entry carries its own.
            for (std::size_t s = 0; s < slots_.size(); ++s)
                if (!slots_[s].label.empty()) labels.labels.push_back({static_cast<std::uint8_t>(s), slots_[s].label});
            answer(id, labels, name);
        } else if constexpr (std::is_same_v<T, req::SetSeedLabel>) {
            if (!unlocked_or_answer(id, name)) return;
            // The limit counts bytes, not characters, so a label in UTF-8 may reach it with fewer
            // than 32 letters. An empty label is accepted and removes the slot from the
            // GetSeedLabels answer.
            if (r.slot >= slots_.size() || r.label.size() > 32) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
            slots_[r.slot].label = r.label;
            answer(id, rsp::Ok{}, name);
        } else if constexpr (std::is_same_v<T, req::GetCheetahPub>) {
            if (!unlocked_or_answer(id, name)) return;
            if (r.slot >= slots_.size()) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
            // An empty path means the slot's master key, and DERIVED_PATH is known for slot 0
            // only. Any other path gives a null pointer and is refused, as no key is derived on
            // request.
            const SimSlot* k = r.path.empty() ? &slots_[r.slot] : (r.slot == 0 && derived_ && r.path == DERIVED_PATH ? &*derived_ : nullptr);
            if (!k) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
            answer(id, rsp::OkCheetahPub{limbs_of(k->pub.point.x), limbs_of(k->pub.point.y)}, name);
        } else if constexpr (std::is_same_v<T, req::GetMasterPubkey>) {
            if (!unlocked_or_answer(id, name)) return;
            if (r.slot >= slots_.size()) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
            answer(id, rsp::OkMasterPubkey{limbs_of(slots_[r.slot].pub.point.x), limbs_of(slots_[r.slot].pub.point.y), Bytes(32, 0)}, name);
        } else if constexpr (std::is_same_v<T, req::ShowAddress>) {
            if (!unlocked_or_answer(id, name)) return;
            if (r.slot >= slots_.size()) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
            review(id, name, [this, id, name](bool ok) {
                answer(id, ok ? Response{rsp::Ok{}} : Response{rsp::Err{errcode::REJECTED}}, name);
            });
        } else if constexpr (std::is_same_v<T, req::SignHash>) {
            if (!unlocked_or_answer(id, name)) return;
            // Only master keys sign hashes; even DERIVED_PATH is refused.
            if (r.slot >= slots_.size() || !r.path.empty()) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
            Hash digest{r.digest5};
            // The digest and the slot are copied because `r` refers to the request, which is gone
            // by the time a manual approval runs the callback.
            std::uint8_t slot = r.slot;
            review(id, name, [this, id, name, digest, slot](bool ok) {
                if (!ok) return answer(id, rsp::Err{errcode::REJECTED}, name);
                std::array<std::uint8_t, 32> be{};
                // The secret must hold at least 32 bytes, big-endian. The byte copy is wiped once
                // the scalar exists, and the scalar before the result is tested, so the failure
                // path clears both as well.
                std::copy_n(slots_[slot].secret.data(), 32, be.begin());
                T8 sk = T8::from_be32(be);
                secure_wipe(be.data(), be.size());
                auto sig = schnorr_sign_digest(sk, slots_[slot].pub, digest);
                sk.wipe();
                if (!sig) return answer(id, rsp::Err{errcode::CRYPTO_ERROR}, name);
                answer(id, rsp::OkCheetahSig{sig->chal.limbs, sig->sig.limbs}, name);
            });
        } else if constexpr (std::is_same_v<T, req::GetAddressBook>) {
            if (!unlocked_or_answer(id, name)) return;
            answer(id, rsp::OkAddressBook{book_}, name);
        } else if constexpr (std::is_same_v<T, req::Reboot>) {
            // Restarts without answering.
            close_client();
        } else {
            answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
        }
    }, request);
}

void SignerSim::on_frag_begin(std::uint64_t id, const FragBegin& b) {
    const char* name = b.kind == FragKind::SignDraft ? "SignDraft" : b.kind == FragKind::AddressBook ? "AddressBook" : "SetSeed";
    if (b.kind == FragKind::SetSeed) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
    if (!unlocked_or_answer(id, name)) return;
    // Bit 2 is FEATURE_TX_DRAFTS: a simulator started with --features 1 refuses drafts but still
    // accepts an address book.
    if (b.kind == FragKind::SignDraft && !(opt_.features & 2)) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
    if (b.total_len == 0 || b.total_len > 65536) return answer(id, rsp::Err{errcode::MESSAGE_TOO_LARGE}, name);
    // Both ids are kept, since on_frag_part() accepts a part only when its message id and its
    // fragment id match the upload.
    PendingDraft d{id, b.id, b.total_len, {}, false};
    if (b.kind == FragKind::SignDraft) {
        // A draft does not displace another one: the first must be finished or dropped. A new
        // address book upload, in contrast, simply replaces one in progress.
        if (review_ || draft_) return answer(id, rsp::Err{errcode::BUSY}, name);
        draft_ = std::move(d);
    } else {
        book_upload_ = std::move(d);
    }
    answer(id, rsp::Ok{}, name);
}

void SignerSim::on_frag_part(std::uint64_t id, const FragPart& p) {
    bool is_draft = draft_ && draft_->msg_id == id && draft_->frag_id == p.id;
    bool is_book = !is_draft && book_upload_ && book_upload_->msg_id == id && book_upload_->frag_id == p.id;
    const char* name = is_draft ? "SignDraft" : "AddressBook";
    if (!is_draft && !is_book) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
    // This refers to the optional itself, so a bad part can cancel the whole upload with reset().
    // After that `target` refers to a destroyed object and must not be used.
    auto& pending = is_draft ? draft_ : book_upload_;
    PendingDraft& target = *pending;
    // Parts must arrive in order, without gaps or repeats. With 180 of 300 bytes received, the
    // next part needs offset 180 and at most 120 bytes. The subtraction cannot wrap, because this
    // same test keeps the data from growing past the total.
    if (target.complete || p.offset != target.data.size() || p.chunk.size() > target.total - target.data.size()) {
        pending.reset();
        return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
    }
    target.data.insert(target.data.end(), p.chunk.begin(), p.chunk.end());
    if (!p.last) return answer(id, rsp::Ok{}, name);
    // The part marked last must end exactly at the announced total; an early end cancels the
    // upload.
    if (target.data.size() != target.total) {
        pending.reset();
        return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
    }
    target.complete = true;
    if (is_draft) return finish_draft(id);
    auto book = decode_address_book(target.data);
    pending.reset();
    // The stored book is replaced as a whole, and only after the new one decodes and is within the
    // limit; otherwise the old book stays.
    if (!book || book->size() > ADDRESS_BOOK_MAX) return answer(id, rsp::Err{errcode::INVALID_MESSAGE}, name);
    book_ = std::move(*book);
    answer(id, rsp::Ok{}, name);
}

// The host gets two rounds of answers under the same id: Ok for the last part, then either an
// error or the signed transaction in fragments. The first is queued before review() because
// automatic approval signs inside that call.
void SignerSim::finish_draft(std::uint64_t id) {
    if (opt_.disconnect_on_sign) {
        std::fprintf(stderr, "signer-sim: dropping the link in the middle of signing\n");
        close_client();
        return;
    }
    answer(id, rsp::Ok{}, "SignDraft");  // the transaction is on the screen now
    review(id, "SignDraft", [this, id](bool approved) {
        // A further part sent while the review waits makes on_frag_part() cancel the draft, so
        // approval may find nothing left to sign.
        if (!draft_) return;
        // Moving the value out leaves the optional engaged, so the reset is needed; without it
        // later drafts would be answered BUSY. It comes before the decision is tested so that
        // rejection and failure free the place too.
        PendingDraft d = std::move(*draft_);
        draft_.reset();
        if (!approved) return answer(id, rsp::Err{errcode::REJECTED}, "SignDraft");
        const SimSlot& slot = slots_[selected_];
        auto signed_tx = sign_draft_blob(d.data, slot.secret, slot.pub);
        if (!signed_tx) {
            std::fprintf(stderr, "signer-sim: cannot sign the draft: %s\n", signed_tx.error().c_str());
            return answer(id, rsp::Err{errcode::CRYPTO_ERROR}, "SignDraft");
        }
        // The signed copy is held to the same 65536-byte limit as an upload, though signatures
        // make it larger than the draft, so a draft just under the limit can still be refused
        // here.
        if (signed_tx->empty() || signed_tx->size() > 65536)
            return answer(id, rsp::Err{errcode::MESSAGE_TOO_LARGE}, "SignDraft");
        send_fragments(id, d.frag_id, *signed_tx);
    });
}

// Returns the reply without its newline, which run() adds. "unplug" answers "ok" only if a host
// was connected, and a decision without a waiting review answers "idle".
std::string SignerSim::on_control_line(const std::string& line) {
    if (line == "status") return review_ ? "pending" : "idle";
    if (line == "unplug") {
        bool had = client_fd_ >= 0;
        close_client();
        return had ? "ok" : "idle";
    }
    if (line == "approve" || line == "reject") {
        if (!review_) return "idle";
        // The review is taken out and cleared before its callback runs, so each one is decided
        // once and a second "approve" finds nothing waiting.
        PendingReview r = std::move(*review_);
        review_.reset();
        r.finish(line == "approve");
        return "ok";
    }
    return "unknown command";
}

// ---------------------------------------------------------------------------
// Event loop

int SignerSim::run() {
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);
    listen_fd_ = listen_unix(opt_.socket_path);
    if (listen_fd_ < 0) {
        std::fprintf(stderr, "signer-sim: cannot listen on %s: %s\n", opt_.socket_path.c_str(), std::strerror(errno));
        return 1;
    }
    if (!opt_.control_path.empty()) {
        control_fd_ = listen_unix(opt_.control_path);
        if (control_fd_ < 0) {
            std::fprintf(stderr, "signer-sim: cannot listen on %s\n", opt_.control_path.c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "signer-sim: listening on %s with %zu slot(s)\n", opt_.socket_path.c_str(), slots_.size());
    while (!g_stop) {
        // The list is rebuilt on each pass in a fixed order: the host or its listener, the control
        // listener if there is one, then the control clients. The index k further down walks the
        // same order, so the two must change together.
        std::vector<pollfd> fds;
        // One host at a time, as over USB: the next waits until this one leaves.
        fds.push_back({client_fd_ >= 0 ? client_fd_ : listen_fd_, POLLIN, 0});
        if (control_fd_ >= 0) fds.push_back({control_fd_, POLLIN, 0});
        for (int c : control_clients_) fds.push_back({c, POLLIN, 0});
        int timeout = 200;
        auto now = std::chrono::steady_clock::now();
        if (!out_.empty()) {
            // Sleeps until the first queued answer is due, within 0 to 200 ms: due in 50 ms gives
            // 50, overdue by 30 ms gives 0, due in 5 s gives 200. The cap also bounds how long a
            // stop signal that arrives just before poll() goes unnoticed.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(out_.front().at - now).count();
            timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 200)));
        }
        int pr = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll() is not an error. Due output is still sent below, then the pass
        // ends before revents is read, as it holds nothing valid in that case.
        if (pr < 0 && errno != EINTR) break;

        // Due output.
        now = std::chrono::steady_clock::now();
        while (!out_.empty() && out_.front().at <= now && client_fd_ >= 0) {
            // The entry is moved out and popped before the write, because close_client() empties
            // the queue and a pop after it would act on an empty container.
            Outgoing o = std::move(out_.front());
            out_.pop_front();
            if (!write_all(client_fd_, o.stream.data(), o.stream.size()).ok() || o.close_after) close_client();
        }
        if (pr <= 0) continue;

        std::size_t k = 0;
        if (fds[k].revents) {
            if (client_fd_ < 0) {
                int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) client_fd_ = c;
            } else {
                std::uint8_t buf[4096];
                ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
                if (n <= 0) {
                    // Zero bytes means the host closed its end. An interrupted call leaves the
                    // link open for the next pass; other errors close it.
                    if (n == 0 || errno != EINTR) close_client();
                } else {
                    on_client_bytes(buf, static_cast<std::size_t>(n));
                }
            }
        }
        ++k;
        if (control_fd_ >= 0) {
            if (fds[k].revents) {
                int c = ::accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) control_clients_.push_back(c);
            }
            ++k;
        }
        std::vector<int> closed;
        for (; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            int c = fds[k].fd;
            char buf[512];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                closed.push_back(c);
                continue;
            }
            // Each control client has its own buffer, so a command may arrive in pieces: "app" and
            // then "rove" with a newline is one "approve". Several lines in one read are each
            // answered in turn.
            auto& acc = control_buf_[c];
            acc.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = acc.find('\n')) != std::string::npos) {
                std::string line = acc.substr(0, nl);
                acc.erase(0, nl + 1);
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                std::string reply = on_control_line(line) + "\n";
                (void)write_all(c, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
            }
        }
        for (int c : closed) {
            ::close(c);
            // The system reuses descriptor numbers, so an unfinished line left here would be put
            // in front of the next client's first command.
            control_buf_.erase(c);
            control_clients_.erase(std::find(control_clients_.begin(), control_clients_.end(), c));
        }
    }
    return 0;
}

}  // namespace pellacor::sim

namespace {

const char* const kUsage =
    "usage: pellacor-signer-sim --socket PATH [--control PATH]\n"
    "         [--seed HEX128 | --phrase \"24 words\"]... [--label SLOT=TEXT]...\n"
    "         [--pin PIN] [--locked] [--attempts N] [--approve auto|manual]\n"
    "         [--features N] [--proto-v N] [--no-derived]\n"
    "         [--drop REQUEST] [--late REQUEST=MS] [--malformed] [--disconnect-on-sign]\n";

void usage(FILE* to = stderr) { std::fputs(kUsage, to); }

// A bad command line: says what is wrong, shows the usage, exit code 2.
[[noreturn]] void bad_arguments(const std::string& what) {
    std::fprintf(stderr, "signer-sim: %s\n", what.c_str());
    usage();
    std::exit(2);
}

// A whole decimal number in [0, max], or a bad-arguments exit naming the option.
std::uint64_t number(const std::string& option, const std::string& text, std::uint64_t max) {
    std::uint64_t v = 0;
    // from_chars takes no sign or leading space for an unsigned type and stops at the first
    // non-digit, so "-1", " 5" and "12x" are all refused, the last because `p` does not reach the
    // end. Values too large for 64 bits set `ec`.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v > max)
        bad_arguments("invalid value for " + option + ": " + text + " (a whole number up to " + std::to_string(max) + ")");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pellacor;
    sim::SimOptions opt;
    std::vector<sim::SimSlot> slots;
    std::vector<std::pair<int, std::string>> labels;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i past the value so that the loop does not read it as an option. `a` was bound
        // before the step and still names the option in error messages.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) bad_arguments(a + " needs a value");
            return args[++i];
        };
        // NAME=VALUE with a non-empty name.
        auto pair = [&](const std::string& v) -> std::size_t {
            // Only the first '=' separates, so "0=a=b" is slot 0 with the text "a=b", and "0=" is
            // an empty text.
            auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) bad_arguments("invalid value for " + a + ": " + v);
            return eq;
        };
        if (a == "--socket") opt.socket_path = value();
        else if (a == "--control") opt.control_path = value();
        else if (a == "--seed" || a == "--phrase") {
            std::string v = value();
            auto slot = sim::make_slot(v);
            // Wiped before the result is tested, since the error path below ends the process.
            secure_wipe(v);
            if (!slot) bad_arguments("bad seed: " + slot.error());
            slots.push_back(std::move(*slot));
        } else if (a == "--label") {
            std::string v = value();
            auto eq = pair(v);
            // Labels are kept aside until all options are read, so --label may come before the
            // --seed or --phrase that fills its slot.
            labels.emplace_back(static_cast<int>(number(a, v.substr(0, eq), 255)), v.substr(eq + 1));
        } else if (a == "--pin") opt.pin = value();
        else if (a == "--locked") opt.locked = true;
        else if (a == "--attempts") opt.attempts = static_cast<std::uint8_t>(number(a, value(), 255));
        else if (a == "--approve") {
            std::string v = value();
            if (v != "auto" && v != "manual") bad_arguments("invalid value for --approve: " + v + " (auto or manual)");
            opt.manual_approval = v == "manual";
        } else if (a == "--features") opt.features = number(a, value(), UINT64_MAX);
        else if (a == "--proto-v") opt.proto_v = static_cast<std::uint8_t>(number(a, value(), 255));
        else if (a == "--no-derived") opt.derived_entry = false;
        else if (a == "--drop") opt.drop.insert(value());
        else if (a == "--late") {
            std::string v = value();
            auto eq = pair(v);
            // The delay is at most one hour, 3,600,000 ms. Giving the same request again replaces
            // its earlier delay.
            opt.late_ms[v.substr(0, eq)] = static_cast<int>(number(a, v.substr(eq + 1), 3'600'000));
        } else if (a == "--malformed") opt.malformed = true;
        else if (a == "--disconnect-on-sign") opt.disconnect_on_sign = true;
        else if (a == "--help" || a == "-h") return usage(stdout), 0;
        else bad_arguments("unknown option " + a);
    }
    if (opt.socket_path.empty()) bad_arguments("--socket is required");
    // A locked device needs a PIN, as Unlock answers NOT_INITIALIZED without one and the lock
    // could not be opened.
    if (opt.locked && !opt.pin) opt.pin = "0000";
    // Must run before `slots` is moved into the simulator. A label for a slot without a seed is
    // ignored, and the later of two labels for one slot wins.
    for (auto& [slot, text] : labels)
        if (slot >= 0 && static_cast<std::size_t>(slot) < slots.size()) slots[static_cast<std::size_t>(slot)].label = text;
    sim::SignerSim s(std::move(opt), std::move(slots));
    return s.run();
}
