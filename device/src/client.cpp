/*
 * Carries requests to a signing device over a Transport and matches the answers to the callers
 * that wait for them. A caller registers a waiter under a message id, send_frame encodes the
 * request and writes it as reports, and the caller sleeps in await until a transport callback has
 * decoded an answer that the waiter accepts. Answers that nobody accepts yet go to a backlog,
 * which register_waiter searches first. mu_ guards the connection state, the reader, the waiters
 * and the backlog, while write_mu_ covers the writing of reports. Fragmented payloads and the
 * firmware update stream are built from these same exchanges.
 */
#include "pellacor/device/client.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <thread>

#include "pellacor/common/bytes.hpp"

namespace pellacor::device {

// reboot compares an error with this text to recognise a timeout, so await must keep building its
// timeout error with this function.
std::string timeout_text(std::uint32_t limit_ms, std::uint64_t msg_id) {
    return "Request timeout after " + std::to_string(limit_ms) + "ms (msgId: " + std::to_string(msg_id) + ")";
}

namespace {

bool accept_any(const Response&) { return true; }

std::string unexpected(const Response& r) { return std::string("unexpected response: ") + response_name(r); }

// The error of an "Err" response, or of any other response than `code`.
Status expect(const Response& r, std::size_t code) {
    if (const auto* e = std::get_if<rsp::Err>(&r)) return Err(error_text(e->code));
    if (r.index() != code) return Err(unexpected(r));
    return {};
}

// Builds an empty T inside the variant to learn its position, so that call_expect can compare it
// with r.index() without a hand-kept table of numbers.
template <class T>
constexpr std::size_t code_of() {
    return Response(std::in_place_type<T>).index();
}

}  // namespace

DeviceClient::DeviceClient(TimeLimits limits) : limits_(limits) {}

DeviceClient::~DeviceClient() { disconnect(); }

// ---------------------------------------------------------------------------
// Connection

Status DeviceClient::connect(std::unique_ptr<Transport> transport) {
    // A null transport is refused before disconnect, so an existing connection survives the
    // mistake.
    if (!transport) return Err(DEVICE_NOT_CONNECTED);
    disconnect();
    std::shared_ptr<Transport> t(std::move(transport));
    {
        // The state is set up before open, because reports may come in as soon as the transport is
        // open and on_report needs a freshly reset reader.
        std::lock_guard lk(mu_);
        transport_ = t;
        connected_ = true;
        reader_.reset();
    }
    TransportCallbacks cb;
    // The callbacks hold a bare pointer to this client, so the transport must not call them once
    // the client is destroyed; the destructor closes it through disconnect.
    cb.on_report = [this](std::uint8_t id, std::span<const std::uint8_t> report) { on_report(id, report); };
    cb.on_gone = [this] { on_transport_gone(); };
    Status st = t->open(std::move(cb));
    if (!st) {
        // Undoes the state set above, so that send_frame reports a missing connection instead of
        // writing to a transport that never opened.
        std::lock_guard lk(mu_);
        connected_ = false;
        transport_.reset();
        return st;
    }
    return {};
}

void DeviceClient::disconnect() {
    std::shared_ptr<Transport> t;
    {
        std::lock_guard lk(mu_);
        // Taking the transport out under the lock means that two concurrent calls cannot both
        // close it. The local pointer keeps it alive until close returns.
        t = std::move(transport_);
        transport_.reset();
        connected_ = false;
    }
    // Waiters are failed before the transport is closed, so blocked callers wake without waiting
    // for close. Close runs without mu_, since a callback that arrives meanwhile takes that lock
    // itself.
    fail_all(DEVICE_DISCONNECTED);
    if (t) t->close();
    std::lock_guard lk(mu_);
    // Reset again after closing: reports that arrived between the lock above and close may have
    // left part of a frame in the reader.
    reader_.reset();
}

bool DeviceClient::is_connected() const {
    std::lock_guard lk(mu_);
    return connected_;
}

void DeviceClient::on_gone(std::function<void()> callback) {
    std::lock_guard lk(mu_);
    on_gone_ = std::move(callback);
}

std::string DeviceClient::transport_kind() const {
    std::lock_guard lk(mu_);
    // The transport stays in place after the link is lost, until disconnect or a new connect, so
    // the kind can still be read then.
    return transport_ ? transport_->kind() : std::string();
}

void DeviceClient::on_transport_gone() {
    std::function<void()> cb;
    {
        std::lock_guard lk(mu_);
        connected_ = false;
        // The callback is copied and then called without the lock, after the waiters have failed,
        // so it can call methods such as is_connected that take mu_.
        cb = on_gone_;
    }
    fail_all(DEVICE_DISCONNECTED);
    if (cb) cb();
}

void DeviceClient::fail_all(const std::string& error) {
    std::lock_guard lk(mu_);
    for (auto& [id, list] : waiters_) {
        for (auto& w : list) {
            // Each blocked caller holds its own shared pointer to its waiter, so it can still read
            // this error after the map has been cleared.
            w->error = error;
            w->done = true;
        }
    }
    waiters_.clear();
    // Answers left from the lost link must not satisfy a wait on the next one.
    backlog_.clear();
    cv_.notify_all();
}

// ---------------------------------------------------------------------------
// Receiving

void DeviceClient::on_report(std::uint8_t report_id, std::span<const std::uint8_t> report) {
    auto payload = report_payload(report_id, report);
    if (payload.empty()) return;
    std::vector<Bytes> frames;
    {
        // Only the reader needs the lock here. It is released before handle_frame, which locks mu_
        // again for each frame; one report can complete several frames or none.
        std::lock_guard lk(mu_);
        frames = reader_.push(payload);
    }
    for (const auto& f : frames) handle_frame(f);
}

void DeviceClient::handle_frame(const Bytes& frame) {
    auto parsed = decode_device_frame(frame);
    if (!parsed) return;  // malformed frames are dropped
    std::lock_guard lk(mu_);
    std::uint64_t id = parsed->id;
    auto it = waiters_.find(id);
    if (it != waiters_.end()) {
        // Waiters with the same id are tried in the order they registered, and one answer goes to
        // one waiter. The predicates run while mu_ is held, so they must not call anything that
        // locks it.
        for (auto w = it->second.begin(); w != it->second.end(); ++w) {
            if ((*w)->accept(parsed->response)) {
                (*w)->response = std::move(parsed->response);
                (*w)->done = true;
                // The erase ends the use of both iterators, so the function has to return without
                // going on with the loop.
                it->second.erase(w);
                if (it->second.empty()) waiters_.erase(it);
                // Callers for different messages all sleep on cv_, so each is woken and checks its
                // own done flag; waking just one could pick the wrong one.
                cv_.notify_all();
                return;
            }
        }
    }
    // Kept in order of arrival until a later register_waiter accepts it or fail_all clears it.
    // This matters for fragmented replies, whose parts can arrive before the caller waits for the
    // next one.
    backlog_[id].push_back(std::move(parsed->response));
}

// ---------------------------------------------------------------------------
// Waiting

DeviceClient::WaiterPtr DeviceClient::register_waiter(std::uint64_t msg_id, Predicate accept, std::uint32_t limit_ms) {
    auto w = std::make_shared<Waiter>();
    w->accept = std::move(accept);
    // The time starts at registration, not in await, so the limit also covers writing the request.
    w->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    std::lock_guard lk(mu_);
    // The search of the backlog and the registration share one lock, so an answer cannot slip in
    // between them unseen. A match returns a waiter that is already done, and await then does not
    // sleep.
    auto b = backlog_.find(msg_id);
    if (b != backlog_.end()) {
        for (auto r = b->second.begin(); r != b->second.end(); ++r) {
            if (w->accept(*r)) {
                w->response = std::move(*r);
                w->done = true;
                b->second.erase(r);
                if (b->second.empty()) backlog_.erase(b);
                return w;
            }
        }
    }
    waiters_[msg_id].push_back(w);
    return w;
}

Result<Response> DeviceClient::await(std::uint64_t msg_id, const WaiterPtr& w, std::uint32_t limit_ms) {
    std::unique_lock lk(mu_);
    // The predicate guards against spurious wake-ups and is checked once more at the deadline, so
    // an answer that is in by then still counts. limit_ms serves just for the error text; the
    // deadline comes from the waiter.
    cv_.wait_until(lk, w->deadline, [&] { return w->done; });
    if (!w->done) {
        auto it = waiters_.find(msg_id);
        if (it != waiters_.end()) {
            // The waiter is taken out of the list so that a late answer is not handed to a caller
            // that has already left.
            it->second.remove(w);
            if (it->second.empty()) waiters_.erase(it);
        }
        w->done = true;
        return Err(timeout_text(limit_ms, msg_id));
    }
    if (w->error) return Err(*w->error);
    return std::move(*w->response);
}

void DeviceClient::fail_waiter(std::uint64_t msg_id, const WaiterPtr& w, const std::string& error) {
    std::lock_guard lk(mu_);
    auto it = waiters_.find(msg_id);
    if (it != waiters_.end()) {
        it->second.remove(w);
        if (it->second.empty()) waiters_.erase(it);
    }
    // An answer or a lost link may have completed the waiter already; that first outcome is left
    // as it is.
    if (!w->done) {
        w->error = error;
        w->done = true;
    }
}

// For further answers to a message that has already been sent, such as the parts of a reply. An
// answer that came in since the last wait is found in the backlog.
Result<Response> DeviceClient::wait_for(std::uint64_t msg_id, const Predicate& accept, std::uint32_t limit_ms) {
    auto w = register_waiter(msg_id, accept, limit_ms);
    return await(msg_id, w, limit_ms);
}

// ---------------------------------------------------------------------------
// Sending

std::uint64_t DeviceClient::next_message_id() {
    std::lock_guard lk(mu_);
    return next_msg_id_++;
}

std::uint64_t DeviceClient::next_fragment_id() {
    std::lock_guard lk(mu_);
    // Ids stay within 1 to 65535, as 0 is never handed out: a counter at 65535 gives 65535, and
    // one at 65536 gives 0, which becomes 1.
    std::uint64_t v = next_frag_id_++ % 65536;
    return v == 0 ? 1 : v;
}

Status DeviceClient::send_frame(std::uint64_t msg_id, const HostBody& body) {
    std::shared_ptr<Transport> t;
    {
        std::lock_guard lk(mu_);
        // The shared pointer keeps the transport alive through the write even if another thread
        // disconnects. mu_ is released first, so answers can be handled while reports are still
        // being written.
        if (connected_) t = transport_;
    }
    if (!t) return Err(DEVICE_NOT_CONNECTED);
    auto frame = encode_host_frame(msg_id, body);
    if (!frame) return Err(frame.error());
    Bytes stream = cobs_encode(*frame);
    // The frame can hold a PIN or a seed, so it is wiped here, and the encoded stream and the
    // reports are wiped after their last use.
    secure_wipe(frame->data(), frame->size());
    auto reports = stream_to_reports(stream);
    secure_wipe(stream.data(), stream.size());
    Status st;
    {
        // Held for the whole frame: reports of two frames mixed together could not be put back
        // together by the receiver.
        std::lock_guard wl(write_mu_);
        auto gap = t->report_gap();
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (i > 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
            st = t->write_report(REPORT_ID, reports[i]);
            // Leaves the loop instead of returning, so that the reports are also wiped after a
            // failed write.
            if (!st) break;
        }
    }
    for (auto& r : reports) secure_wipe(r.data(), r.size());
    return st;
}

Result<Response> DeviceClient::call(Request request, std::uint32_t limit_ms, std::uint64_t* msg_id_out) {
    std::uint64_t id = next_message_id();
    // Set before sending, so the caller has the id even when the call fails. get_address_book
    // needs it to collect the parts that follow under the same id.
    if (msg_id_out) *msg_id_out = id;
    // Registered before sending, so that a link lost during the write fails this waiter as well,
    // and a quick answer finds it in place.
    auto w = register_waiter(id, accept_any, limit_ms);
    Status st = send_frame(id, HostOne{std::move(request)});
    if (!st) {
        fail_waiter(id, w, st.error());
        return Err(st.error());
    }
    return await(id, w, limit_ms);
}

// An "Err" answer becomes an error with the device's text, and any other answer than the expected
// one is an error too, so callers may use std::get on the result without a check.
Result<Response> DeviceClient::call_expect(Request request, std::size_t code, std::uint32_t limit_ms) {
    PELLACOR_ASSIGN(Response r, call(std::move(request), limit_ms));
    PELLACOR_TRY(expect(r, code));
    return r;
}

// ---------------------------------------------------------------------------
// Fragments

Result<Response> DeviceClient::send_fragments(std::uint64_t msg_id, std::uint64_t frag_id,
                                             std::span<const std::uint8_t> payload, FragKind kind,
                                             std::uint32_t limit_ms, bool) {
    // Sends one frame and waits for its answer before the next goes out. All frames share msg_id,
    // and limit_ms applies to each exchange, not to the whole transfer.
    auto exchange = [&](HostBody body) -> Result<Response> {
        auto w = register_waiter(msg_id, accept_any, limit_ms);
        Status st = send_frame(msg_id, body);
        if (!st) {
            fail_waiter(msg_id, w, st.error());
            return Err(st.error());
        }
        return await(msg_id, w, limit_ms);
    };

    PELLACOR_ASSIGN(Response begin, exchange(FragBegin{frag_id, payload.size(), kind}));
    if (const auto* e = std::get_if<rsp::Err>(&begin)) return Err(error_text(e->code));
    if (!std::holds_alternative<rsp::Ok>(begin))
        return Err(std::string("unexpected response to FragBegin: ") + response_name(begin));

    std::size_t offset = 0;
    for (;;) {
        // Two and a half chunks go out as three parts, the third half full and marked last;
        // exactly two chunks go out as two, with no empty part behind them. An empty payload still
        // sends one empty part marked last.
        std::size_t n = std::min(FRAGMENT_CHUNK, payload.size() - offset);
        bool last = offset + n == payload.size();
        FragPart part{frag_id, offset, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                                             payload.begin() + static_cast<std::ptrdiff_t>(offset + n)),
                      last};
        auto answer = exchange(std::move(part));
        if (!answer) return answer;
        if (const auto* e = std::get_if<rsp::Err>(&*answer)) return Err(error_text(e->code));
        // The answer to the last part is returned before the check for Ok, because it differs by
        // kind: sign_draft also takes a FragBegin there. The callers have to check it.
        if (last) return answer;
        if (!std::holds_alternative<rsp::Ok>(*answer))
            return Err(std::string("unexpected response to FragPart: ") + response_name(*answer));
        offset += n;
    }
}

Result<Bytes> DeviceClient::read_fragmented_reply(std::uint64_t msg_id, std::uint64_t frag_id, std::uint64_t total_len,
                                                std::uint32_t limit_ms) {
    // Checked before reserve, so a length sent by the device cannot ask for more memory than
    // FRAGMENT_MAX_TOTAL.
    if (total_len < 1 || total_len > FRAGMENT_MAX_TOTAL)
        return Err("invalid fragment total_len: " + std::to_string(total_len));
    Bytes out;
    out.reserve(static_cast<std::size_t>(total_len));
    // An "Err" must be let through as well, or a refusal by the device would show up as a timeout.
    // Other answers stay in the backlog.
    auto accept = [frag_id](const Response& r) {
        if (std::holds_alternative<rsp::Err>(r)) return true;
        const auto* p = std::get_if<rsp::FragPart>(&r);
        return p && p->id == frag_id;
    };
    for (;;) {
        // The time limit starts anew for each part.
        PELLACOR_ASSIGN(Response r, wait_for(msg_id, accept, limit_ms));
        if (const auto* e = std::get_if<rsp::Err>(&r)) return Err(error_text(e->code));
        const auto& part = std::get<rsp::FragPart>(r);
        // Parts must follow each other without gap or repeat: after 256 bytes the next offset has
        // to be 256.
        if (part.offset != out.size())
            return Err("fragment offset mismatch: got " + std::to_string(part.offset) + ", expected " +
                       std::to_string(out.size()));
        // Cannot wrap below zero, because this same check keeps out.size() at or below total_len.
        if (part.chunk.size() > total_len - out.size()) return Err("fragment overflow");
        out.insert(out.end(), part.chunk.begin(), part.chunk.end());
        if (part.last) {
            // With a total of 600, parts of 256, 256 and 88 are complete; a last part of 80 would
            // stop at 592 and fail here. Reaching the total does not end the loop by itself, the
            // last flag does.
            if (out.size() != total_len) return Err("fragment ended early");
            return out;
        }
    }
}

Result<Bytes> DeviceClient::sign_draft(std::span<const std::uint8_t> draft) {
    if (!is_connected()) return Err(DEVICE_NOT_CONNECTED);
    if (draft.empty()) return Err("draft is empty");
    const std::uint32_t limit = limits_.sign_draft;
    std::uint64_t msg = next_message_id();
    std::uint64_t frag = next_fragment_id();
    PELLACOR_ASSIGN(Response last, send_fragments(msg, frag, draft, FragKind::SignDraft, limit, true));

    std::uint64_t total = 0;
    // The device may begin its reply directly in answer to the last part. It must repeat the
    // fragment id and the kind of the upload.
    if (const auto* fb = std::get_if<rsp::FragBegin>(&last)) {
        if (fb->id != frag || fb->kind != FragKind::SignDraft) return Err("unexpected FragBegin (id/kind mismatch)");
        total = fb->total_len;
    } else if (std::holds_alternative<rsp::Ok>(last)) {
        // The user reviews the transaction on the device now.
        auto accept = [frag](const Response& r) {
            if (std::holds_alternative<rsp::Err>(r)) return true;
            const auto* b = std::get_if<rsp::FragBegin>(&r);
            return b && b->id == frag && b->kind == FragKind::SignDraft;
        };
        // This wait has the full limit again, apart from the upload. The predicate accepts nothing
        // but "Err" and the matching FragBegin, so the std::get below cannot throw.
        PELLACOR_ASSIGN(Response r, wait_for(msg, accept, limit));
        if (const auto* e = std::get_if<rsp::Err>(&r)) return Err(error_text(e->code));
        total = std::get<rsp::FragBegin>(r).total_len;
    } else {
        return Err(std::string("unexpected response to last FragPart: ") + response_name(last));
    }
    return read_fragmented_reply(msg, frag, total, limit);
}

Status DeviceClient::set_address_book(const std::vector<AddressBookEntry>& entries) {
    // Encoded before the connection check, so entries that cannot be encoded are reported even
    // without a device.
    PELLACOR_ASSIGN(Bytes payload, encode_address_book(entries));
    if (!is_connected()) return Err(DEVICE_NOT_CONNECTED);
    std::uint64_t msg = next_message_id();
    std::uint64_t frag = next_fragment_id();
    PELLACOR_ASSIGN(Response last,
                    send_fragments(msg, frag, payload, FragKind::AddressBook, limits_.standard, false));
    if (!std::holds_alternative<rsp::Ok>(last))
        return Err(std::string("unexpected response to last FragPart: ") + response_name(last));
    return {};
}

Result<std::vector<AddressBookEntry>> DeviceClient::get_address_book() {
    std::uint64_t msg = 0;
    PELLACOR_ASSIGN(Response r, call(req::GetAddressBook{}, limits_.standard, &msg));
    if (const auto* e = std::get_if<rsp::Err>(&r)) return Err(error_text(e->code));
    if (auto* book = std::get_if<rsp::OkAddressBook>(&r)) return std::move(book->entries);
    // The book comes either whole in one answer or announced by a FragBegin. The fragment id is
    // then the device's choice, and the parts carry the message id of the request.
    if (const auto* fb = std::get_if<rsp::FragBegin>(&r); fb && fb->kind == FragKind::AddressBook) {
        PELLACOR_ASSIGN(Bytes payload, read_fragmented_reply(msg, fb->id, fb->total_len, limits_.standard));
        return decode_address_book(payload);
    }
    return Err(unexpected(r));
}

// ---------------------------------------------------------------------------
// Plain operations

Result<Response> DeviceClient::get_info() { return call(req::GetInfo{}, limits_.standard); }

Result<Response> DeviceClient::ping() { return call(req::Ping{}, limits_.standard); }

Result<LockStatus> DeviceClient::get_lock_status() {
    PELLACOR_ASSIGN(Response r, call(req::GetLockStatus{}, limits_.standard));
    if (const auto* e = std::get_if<rsp::Err>(&r)) return Err(error_text(e->code));
    const auto* s = std::get_if<rsp::OkLockStatus>(&r);
    if (!s) return Err("Unexpected response type");
    return LockStatus{s->locked, s->attempts_remaining};
}

namespace {
Result<Response> not_err(Result<Response> r) {
    if (!r) return r;
    if (const auto* e = std::get_if<rsp::Err>(&*r)) return Err(error_text(e->code));
    return r;
}
Status as_status(const Result<Response>& r) {
    if (!r) return Err(r.error());
    return {};
}
}  // namespace

Result<Response> DeviceClient::unlock(const SecretBytes& pin) {
    // The request owns its secrets, so it gets a clone and the caller's copy stays usable.
    return not_err(call(req::Unlock{pin.clone()}, limits_.unlock));
}

Result<Response> DeviceClient::lock() { return not_err(call(req::Lock{}, limits_.standard)); }

Status DeviceClient::select_seed(std::uint8_t slot) {
    return as_status(call_expect(req::SelectSeed{slot}, code_of<rsp::Ok>(), limits_.standard));
}

Result<std::vector<SeedLabel>> DeviceClient::get_seed_labels() {
    PELLACOR_ASSIGN(Response r, call_expect(req::GetSeedLabels{}, code_of<rsp::OkSeedLabels>(), limits_.standard));
    return std::move(std::get<rsp::OkSeedLabels>(r).labels);
}

Status DeviceClient::set_seed_label(std::uint8_t slot, const std::string& label) {
    return as_status(call_expect(req::SetSeedLabel{slot, label}, code_of<rsp::Ok>(), limits_.standard));
}

Status DeviceClient::show_address(std::uint8_t slot, const Path& path) {
    return as_status(call_expect(req::ShowAddress{slot, path}, code_of<rsp::Ok>(), limits_.user_review));
}

Result<CheetahSignature> DeviceClient::sign_message(std::uint8_t slot, const Path& path, const Bytes& message) {
    PELLACOR_ASSIGN(Response r,
                    call_expect(req::SignMessage{slot, path, message}, code_of<rsp::OkCheetahSig>(), limits_.user_review));
    const auto& s = std::get<rsp::OkCheetahSig>(r);
    return CheetahSignature{s.chal, s.sig};
}

Result<CheetahSignature> DeviceClient::sign_hash(std::uint8_t slot, const Path& path,
                                                const std::vector<std::uint64_t>& digest5) {
    // The fixed array d has room for 5 limbs, so without this check the copy could write past its
    // end.
    if (digest5.size() != 5) return Err("digest5 must have 5 limbs");
    Limbs5 d{};
    std::copy(digest5.begin(), digest5.end(), d.begin());
    PELLACOR_ASSIGN(Response r,
                    call_expect(req::SignHash{slot, path, d}, code_of<rsp::OkCheetahSig>(), limits_.user_review));
    const auto& s = std::get<rsp::OkCheetahSig>(r);
    return CheetahSignature{s.chal, s.sig};
}

Result<Response> DeviceClient::initialize_pin(const SecretBytes& pin, const SecretBytes& seed64) {
    return not_err(call(req::InitializePIN{pin.clone(), seed64.clone()}, limits_.long_confirm));
}

Status DeviceClient::set_seed(const SecretBytes& seed64) {
    // A wrong length is refused before anything is sent. add_seed and add_coil do the same.
    if (seed64.size() != 64) return Err("seed must be 64 bytes");
    return as_status(call_expect(req::SetSeed{seed64.clone()}, code_of<rsp::Ok>(), limits_.standard));
}

Status DeviceClient::add_seed(const SecretBytes& seed64) {
    if (seed64.size() != 64) return Err("seed must be 64 bytes");
    return as_status(call_expect(req::AddSeed{seed64.clone()}, code_of<rsp::Ok>(), limits_.add_seed));
}

Status DeviceClient::add_coil(const SecretBytes& coil64) {
    if (coil64.size() != 64) return Err("coil must be 64 bytes");
    return as_status(call_expect(req::AddCoil{coil64.clone()}, code_of<rsp::Ok>(), limits_.add_seed));
}

Status DeviceClient::delete_seed(std::uint8_t slot) {
    return as_status(call_expect(req::DeleteSeed{slot}, code_of<rsp::Ok>(), limits_.standard));
}

Status DeviceClient::reset_pin(const SecretBytes& current_pin, const SecretBytes& new_pin) {
    return as_status(
        call_expect(req::ResetPIN{current_pin.clone(), new_pin.clone()}, code_of<rsp::Ok>(), limits_.standard));
}

Status DeviceClient::change_pin_on_device(const SecretBytes& current_pin) {
    return as_status(
        call_expect(req::ChangePinOnDevice{current_pin.clone()}, code_of<rsp::Ok>(), limits_.long_confirm));
}

Status DeviceClient::reset() { return as_status(call_expect(req::Reset{}, code_of<rsp::Ok>(), limits_.standard)); }

Status DeviceClient::reboot() {
    const std::uint32_t limit = limits_.reboot;
    std::uint64_t id = next_message_id();
    auto w = register_waiter(id, accept_any, limit);
    Status st = send_frame(id, HostOne{req::Reboot{}});
    if (!st) {
        fail_waiter(id, w, st.error());
        return st;
    }
    // A device that restarts before answering has done what was asked.
    auto r = await(id, w, limit);
    if (!r) {
        // A timeout and a lost link both count as success, but a request that could not be sent
        // has already returned its error above. The limit and the id must be those given to await,
        // or the texts would not match.
        if (r.error() == timeout_text(limit, id) || r.error() == DEVICE_DISCONNECTED) return {};
        return Err(r.error());
    }
    return expect(*r, code_of<rsp::Ok>());
}

Result<std::vector<VaultEntry>> DeviceClient::vault_list() {
    PELLACOR_ASSIGN(Response r, call_expect(req::VaultList{}, code_of<rsp::OkVaultEntries>(), limits_.standard));
    return std::move(std::get<rsp::OkVaultEntries>(r).entries);
}

Result<std::vector<VaultEntry>> DeviceClient::vault_store(const std::string& label, const SecretBytes& preimage) {
    PELLACOR_ASSIGN(Response r, call_expect(req::VaultStore{label, preimage.clone()}, code_of<rsp::OkVaultEntries>(),
                                           limits_.long_confirm));
    return std::move(std::get<rsp::OkVaultEntries>(r).entries);
}

Result<VaultPreimage> DeviceClient::vault_reveal(std::uint8_t slot) {
    PELLACOR_ASSIGN(Response r,
                    call_expect(req::VaultReveal{slot}, code_of<rsp::OkVaultPreimage>(), limits_.long_confirm));
    auto& p = std::get<rsp::OkVaultPreimage>(r);
    return VaultPreimage{p.commitment, std::move(p.preimage)};
}

Result<std::vector<VaultEntry>> DeviceClient::vault_delete(std::uint8_t slot) {
    PELLACOR_ASSIGN(Response r,
                    call_expect(req::VaultDelete{slot}, code_of<rsp::OkVaultEntries>(), limits_.long_confirm));
    return std::move(std::get<rsp::OkVaultEntries>(r).entries);
}

Result<MasterPubkey> DeviceClient::get_master_pubkey(std::uint8_t slot) {
    PELLACOR_ASSIGN(Response r,
                    call_expect(req::GetMasterPubkey{slot}, code_of<rsp::OkMasterPubkey>(), limits_.long_confirm));
    auto& m = std::get<rsp::OkMasterPubkey>(r);
    return MasterPubkey{m.x, m.y, std::move(m.chain_code)};
}

Result<rsp::OkBuildInfo> DeviceClient::get_build_info() {
    PELLACOR_ASSIGN(Response r, call_expect(req::GetBuildInfo{}, code_of<rsp::OkBuildInfo>(), limits_.standard));
    return std::move(std::get<rsp::OkBuildInfo>(r));
}

Result<rsp::OkSecurityStatus> DeviceClient::get_security_status() {
    PELLACOR_ASSIGN(Response r,
                    call_expect(req::GetSecurityStatus{}, code_of<rsp::OkSecurityStatus>(), limits_.standard));
    return std::move(std::get<rsp::OkSecurityStatus>(r));
}

Result<rsp::OkReleaseInfo> DeviceClient::get_release_info() {
    PELLACOR_ASSIGN(Response r, call_expect(req::GetReleaseInfo{}, code_of<rsp::OkReleaseInfo>(), limits_.standard));
    return std::get<rsp::OkReleaseInfo>(r);
}

Result<rsp::OkUpdateTrust> DeviceClient::get_update_trust() {
    PELLACOR_ASSIGN(Response r, call_expect(req::GetUpdateTrust{}, code_of<rsp::OkUpdateTrust>(), limits_.standard));
    return std::move(std::get<rsp::OkUpdateTrust>(r));
}

Result<rsp::OkUpdateBootStatus> DeviceClient::get_update_boot_status() {
    PELLACOR_ASSIGN(Response r,
                    call_expect(req::GetUpdateBootStatus{}, code_of<rsp::OkUpdateBootStatus>(), limits_.standard));
    return std::get<rsp::OkUpdateBootStatus>(r);
}

Status DeviceClient::verify_update_bundle(const UpdateBundle& bundle) {
    return as_status(call_expect(req::VerifyUpdateManifest{bundle.manifest, bundle.signature64, bundle.signing_pubkey_sec1},
                                code_of<rsp::Ok>(), limits_.standard));
}

// ---------------------------------------------------------------------------
// Firmware update stream

namespace {

Bytes sha256(std::span<const std::uint8_t> data) {
    Bytes out(32);
    // EVP_Digest takes no buffer size, so the buffer must already have the 32 bytes of a SHA-256
    // digest.
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// What a step demands of the device's status; a field left empty is not compared.
struct ExpectedStatus {
    std::optional<bool> active, manifest_verified, image_verified;
    std::optional<std::uint64_t> release_version, bytes_received, image_size;
};

// "" when the status matches, else "<step>: invalid device update status: ..."
std::string status_mismatch(const char* step, const rsp::OkUpdateStatus& s, const ExpectedStatus& e) {
    // Differences are collected, not just the first one, and joined with "; ". A chunk step can
    // give "stream update chunk: invalid device update status: bytes_received is 512, expected
    // 1024".
    std::vector<std::string> diffs;
    auto yn = [](bool b) { return std::string(b ? "yes" : "no"); };
    auto check_b = [&](const char* name, bool got, const std::optional<bool>& want) {
        if (want && got != *want) diffs.push_back(std::string(name) + " is " + yn(got) + ", expected " + yn(*want));
    };
    auto check_n = [&](const char* name, std::uint64_t got, const std::optional<std::uint64_t>& want) {
        if (want && got != *want)
            diffs.push_back(std::string(name) + " is " + std::to_string(got) + ", expected " + std::to_string(*want));
    };
    check_b("active", s.active, e.active);
    check_b("manifest_verified", s.manifest_verified, e.manifest_verified);
    check_b("image_verified", s.image_verified, e.image_verified);
    check_n("release_version", s.release_version, e.release_version);
    check_n("bytes_received", s.bytes_received, e.bytes_received);
    check_n("image_size", s.image_size, e.image_size);
    if (diffs.empty()) return {};
    std::string text = std::string(step) + ": invalid device update status: ";
    for (std::size_t i = 0; i < diffs.size(); ++i) text += (i ? "; " : "") + diffs[i];
    return text;
}

}  // namespace

Result<rsp::OkUpdateStatus> DeviceClient::stream_update_bundle(const UpdateBundle& bundle,
                                                             std::span<const std::uint8_t> image,
                                                             const UpdateStreamOptions& options) {
    const auto& m = bundle.manifest;
    // An explicit chunk size wins; otherwise it is 256 bytes over HID and 512 over other
    // transports.
    std::size_t chunk = options.chunk_size.value_or(transport_kind() == "hid" ? 256 : 512);
    if (chunk < 1 || chunk > UPDATE_CHUNK_MAX)
        return Err("chunkSize must be between 1 and " + std::to_string(UPDATE_CHUNK_MAX));
    const std::uint32_t limit = options.time_limit_ms.value_or(limits_.update_step);
    // The manifest is checked against the image before the device hears of the update, so these
    // errors return without a CancelUpdate.
    if (m.image_size == 0) return Err("bundle image size must be nonzero");
    if (m.image_size > UPDATE_IMAGE_MAX)
        return Err("bundle image size exceeds " + std::to_string(UPDATE_IMAGE_MAX) + " bytes");
    if (m.image_size != image.size())
        return Err("firmware size mismatch: bundle expects " + std::to_string(m.image_size) + ", got " +
                   std::to_string(image.size()));
    Bytes digest = sha256(image);
    if (digest != m.image_sha256)
        return Err("firmware sha256 mismatch: bundle expects " + hex_encode(m.image_sha256) + ", got " +
                   hex_encode(digest));

    std::uint64_t offset = 0;
    bool resumed = false;
    if (options.resume) {
        auto r = call(req::GetUpdateStatus{}, limit);
        if (r) {
            if (const auto* s = std::get_if<rsp::OkUpdateStatus>(&*r)) {
                // Resuming needs a running update of the same release version and size that has
                // some bytes but not all. If anything differs, or the status query itself fails,
                // the stream starts from BeginUpdate at offset 0.
                if (s->active && s->manifest_verified && s->release_version == m.release_version &&
                    s->image_size == m.image_size && s->bytes_received > 0 && s->bytes_received < image.size()) {
                    offset = s->bytes_received;
                    resumed = true;
                }
            }
        }
    }

    // Run as a lambda so that an early return by the macros ends just the lambda, and a failed
    // step still reaches the cancel below.
    auto run = [&]() -> Result<rsp::OkUpdateStatus> {
        // Three things can fail a step, tested in this order: the exchange itself, an answer of
        // another type, and a status that differs from what the step expects.
        auto status_of = [&](const char* step, Result<Response> r, const ExpectedStatus& e) -> Result<rsp::OkUpdateStatus> {
            if (!r) return Err(r.error());
            PELLACOR_TRY(expect(*r, code_of<rsp::OkUpdateStatus>()));
            const auto& s = std::get<rsp::OkUpdateStatus>(*r);
            std::string bad = status_mismatch(step, s, e);
            if (!bad.empty()) return Err(bad);
            return s;
        };
        if (!resumed) {
            // After this step the manifest has to be verified, while the image cannot be yet
            // because no bytes have arrived.
            PELLACOR_TRY(status_of("begin update stream",
                                   call(req::BeginUpdate{m, bundle.signature64, bundle.signing_pubkey_sec1,
                                                         options.write_flash},
                                        limit),
                                   ExpectedStatus{true, true, false, m.release_version, 0, m.image_size}));
        }
        while (offset < image.size()) {
            // An image of 1200 bytes with chunks of 512 goes out as 512, 512 and 176 bytes, and
            // the device must report 512, 1024 and 1200 in turn. A resumed stream may start at an
            // offset that is not a multiple of the chunk size.
            std::size_t n = std::min<std::uint64_t>(chunk, image.size() - offset);
            Bytes piece(image.begin() + static_cast<std::ptrdiff_t>(offset),
                        image.begin() + static_cast<std::ptrdiff_t>(offset + n));
            PELLACOR_ASSIGN(auto s, status_of("stream update chunk", call(req::UpdateChunk{offset, std::move(piece)}, limit),
                                              ExpectedStatus{true, true, false, {}, offset + n, {}}));
            // Equal to offset + n, since status_of has just compared the two; every round thus
            // moves forward by at least one byte.
            offset = s.bytes_received;
        }
        // The update must now be closed and the image verified, with the byte count still equal to
        // the image size.
        return status_of("finish update stream", call(req::FinishUpdate{}, limit),
                         ExpectedStatus{false, true, true, {}, m.image_size, {}});
    };
    auto result = run();
    // The result of the cancel is ignored so that the caller gets the error that stopped the
    // stream. With the link gone no cancel is tried.
    if (!result && is_connected()) (void)call(req::CancelUpdate{}, limits_.cancel_update);
    return result;
}

}  // namespace pellacor::device
