/*
 * Tests DeviceClient against a scripted device. A Fixture connects a client to a FakeLink; a test
 * sets on_frame to decide what the device injects for each host frame, calls the client, and
 * compares results, error texts and the frames recorded by the link. Helpers build byte patterns,
 * fragmented replies, a draft-signing device and an update device. A handler has to be in place
 * before the call whose frames it answers. The last tests use the real HID code instead of the
 * fake link.
 */
#include "pellacor/device/client.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <thread>

#include "fake_transport.hpp"
#include "pellacor/common/bytes.hpp"

using namespace pellacor::device;
using namespace pellacor::device::testing;
using pellacor::SecretBytes;

namespace {

// Limits are in milliseconds. For scripted replies 2000 is only a ceiling that keeps a failing
// test from hanging. The reboot limit is short because one test waits it out in full.
TimeLimits fast_limits() {
    TimeLimits l;
    l.standard = 2000;
    l.unlock = 2000;
    l.user_review = 2000;
    l.sign_draft = 2000;
    l.long_confirm = 2000;
    l.add_seed = 2000;
    l.reboot = 150;
    l.update_step = 2000;
    l.cancel_update = 300;
    return l;
}

struct Fixture {
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    DeviceClient client{fast_limits()};
    Fixture() { EXPECT_TRUE(client.connect(std::make_unique<FakeTransport>(link)).ok()); }
    // The device answers every "One" request with `answer(request)`.
    void answer_requests(std::function<std::optional<Response>(const Request&)> answer) {
        // Only single requests are passed on; fragment frames get no reply. When answer gives no
        // value, nothing is injected and the client runs into its time limit. The handler keeps
        // this, so a Fixture must stay where it was built.
        link->on_frame = [this, answer](const HostFrame& f) {
            if (const auto* one = std::get_if<HostOne>(&f.body)) {
                auto r = answer(one->request);
                if (r) link->inject(f.id, *r);
            }
        };
    }
};

// The values 1, 8, 15 and so on repeat only after 256 bytes, because 7 and 256 share no factor.
// Blocks 180 bytes apart therefore differ, and a misplaced fragment shows up in a comparison.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// Sends `payload` back as a fragmented reply under `id`, with parts of `step`
// bytes (the offsets as given by `offsets` when set).
void send_fragments(FakeLink& link, std::uint64_t id, std::uint64_t frag, const Bytes& payload,
                    std::vector<std::uint64_t> offsets = {}, std::size_t step = 180) {
    // 500 bytes with a step of 180 give offsets 0, 180 and 360, the last part holding 140 bytes.
    // An empty payload sends nothing.
    if (offsets.empty())
        for (std::size_t o = 0; o < payload.size(); o += step) offsets.push_back(o);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // The clamp keeps the slice inside the payload, while the frame still carries the offset
        // as given, so a test can claim a wrong one.
        std::size_t off = std::min<std::size_t>(offsets[i], payload.size());
        std::size_t end = std::min(payload.size(), off + step);
        link.inject(id, FragPart{frag, offsets[i], Bytes(payload.begin() + off, payload.begin() + end),
                                 i + 1 == offsets.size()});
    }
}

}  // namespace

// Fragment ids behave like the low 16 bits of a counter, with 0 replaced by 1. So 1 comes up twice
// in a row: call 65536 gives 0, turned into 1, and call 65537 gives 1 by itself. No connection is
// needed to draw ids.
TEST(DeviceClient, MessageIdsCountFromOneAndFragmentIdsSkipZero) {
    DeviceClient c;
    EXPECT_EQ(c.next_message_id(), 1u);
    EXPECT_EQ(c.next_message_id(), 2u);
    EXPECT_EQ(c.next_fragment_id(), 1u);
    std::uint64_t last = 0;
    for (int i = 2; i <= 65535; ++i) last = c.next_fragment_id();
    EXPECT_EQ(last, 65535u);
    EXPECT_EQ(c.next_fragment_id(), 1u) << "65536 wraps to 0, which becomes 1";
    EXPECT_EQ(c.next_fragment_id(), 1u) << "65537 is 1";
    EXPECT_EQ(c.next_fragment_id(), 2u);
}

TEST(DeviceClient, NotConnected) {
    DeviceClient c(fast_limits());
    auto r = c.ping();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Device not connected");
    auto d = c.sign_draft(Bytes{1});
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "Device not connected");
}

// Runs typed replies, a bare Ok and errors through one scripted device. Codes 134 and 131 have
// texts of their own, while 7 has none and is shown as four hex digits.
TEST(DeviceClient, PlainRequestsAndTheirAnswers) {
    Fixture fx;
    fx.answer_requests([](const Request& r) -> std::optional<Response> {
        // The numbers are positions in the Request variant, so reordering the variant makes these
        // cases answer the wrong calls.
        switch (r.index()) {
            case 2: return rsp::Pong{};
            case 19: return rsp::OkLockStatus{true, 4};
            case 20: return rsp::Ok{};
            case 27: return rsp::OkSeedLabels{{{0, "main"}}};
            case 47: return rsp::Err{134};
            case 49: return rsp::OkCheetahSig{{1}, {2}};
            case 17: return rsp::Pong{};
            case 16: return rsp::Err{131};
            default: return rsp::Err{7};
        }
    });
    auto p = fx.client.ping();
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(std::holds_alternative<rsp::Pong>(*p));
    auto ls = fx.client.get_lock_status();
    ASSERT_TRUE(ls.ok());
    EXPECT_TRUE(ls->locked);
    EXPECT_EQ(ls->attempts_remaining, 4);
    EXPECT_TRUE(fx.client.select_seed(1).ok());
    auto labels = fx.client.get_seed_labels();
    ASSERT_TRUE(labels.ok());
    EXPECT_EQ(labels->at(0).label, "main");
    auto show = fx.client.show_address(0, {});
    ASSERT_FALSE(show.ok());
    EXPECT_EQ(show.error(), "Rejected by user");
    auto sig = fx.client.sign_hash(0, {}, {1, 2, 3, 4, 5});
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(sig->chal[0], 1u);
    // lock() accepts the Pong scripted for index 17, unlike select_seed(), which the next test
    // shows refusing one.
    EXPECT_TRUE(fx.client.lock().ok()) << "any answer but Err";
    auto un = fx.client.unlock(SecretBytes::from_string("0000"));
    ASSERT_FALSE(un.ok());
    EXPECT_EQ(un.error(), "Wrong PIN");
    auto other = fx.client.get_build_info();
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "Error code: 0x0007");

    // Message ids in the frames count up from 1.
    std::lock_guard lk(fx.link->mu);
    for (std::size_t i = 0; i < fx.link->frames.size(); ++i) EXPECT_EQ(fx.link->frames[i].id, i + 1);
}

// The device answers everything with Pong. Each case returns only its error text, so that calls
// with different result types fit in one table. get_lock_status words its error differently and
// does not name the reply.
TEST(DeviceClient, UnexpectedResponses) {
    Fixture fx;
    fx.answer_requests([](const Request&) -> std::optional<Response> { return rsp::Pong{}; });
    struct Case { const char* name; std::function<std::string()> run; const char* error; };
    std::vector<Case> cases = {
        {"select_seed", [&] { return fx.client.select_seed(0).error(); }, "unexpected response: Pong"},
        {"get_lock_status", [&] { return fx.client.get_lock_status().error(); }, "Unexpected response type"},
        {"get_address_book", [&] { return fx.client.get_address_book().error(); }, "unexpected response: Pong"},
        {"vault_list", [&] { return fx.client.vault_list().error(); }, "unexpected response: Pong"},
        {"reboot", [&] { return fx.client.reboot().error(); }, "unexpected response: Pong"},
    };
    for (auto& c : cases) EXPECT_EQ(c.run(), c.error) << c.name;
}

// Bad arguments must be caught before a frame goes out, which the final count proves. Several
// values sit right next to the limit: 63 and 65 bytes against 64 for seeds, 4 limbs against 5, 51
// entries against 50.
TEST(DeviceClient, ArgumentChecksBeforeSending) {
    Fixture fx;
    EXPECT_EQ(fx.client.sign_hash(0, {}, {1, 2, 3, 4}).error(), "digest5 must have 5 limbs");
    EXPECT_EQ(fx.client.set_seed(SecretBytes(Bytes(63))).error(), "seed must be 64 bytes");
    EXPECT_EQ(fx.client.add_seed(SecretBytes(Bytes(65))).error(), "seed must be 64 bytes");
    EXPECT_EQ(fx.client.add_coil(SecretBytes(Bytes(1))).error(), "coil must be 64 bytes");
    EXPECT_EQ(fx.client.sign_draft(Bytes{}).error(), "draft is empty");
    std::vector<AddressBookEntry> book(51, {"a", "b"});
    EXPECT_EQ(fx.client.set_address_book(book).error(), "device address book max 50 entries");
    EXPECT_EQ(fx.client.set_address_book({{"Caf\xC3\xA9", "abc"}}).error(), "address label must be printable ASCII");
    EXPECT_EQ(fx.link->frame_count(), 0u) << "nothing was sent";
}

// One request that times out must not hold up others. The first ping runs on its own thread with
// id 1 and gets no reply; five more are answered in the meantime, each matched by its id.
TEST(DeviceClient, TimeoutTextAndOtherIdsKeepWorking) {
    TimeLimits l = fast_limits();
    l.standard = 300;
    auto link = std::make_shared<FakeLink>();
    DeviceClient client(l);
    ASSERT_TRUE(client.connect(std::make_unique<FakeTransport>(link)).ok());
    // The device never answers the first request, answers every later one.
    link->on_frame = [&](const HostFrame& f) {
        if (f.id != 1) link->inject(f.id, rsp::Pong{});
    };
    // The loop below waits for this frame to go out, so that no later ping can take id 1.
    auto slow = std::async(std::launch::async, [&] { return client.ping(); });
    while (link->frame_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i) {
        auto r = client.ping();
        ASSERT_TRUE(r.ok()) << r.error();
    }
    auto r = slow.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Request timeout after 300ms (msgId: 1)");
    // A late answer for the timed-out id lands in its backlog and harms nothing.
    link->inject(1, rsp::Pong{});
    EXPECT_TRUE(client.ping().ok());
}

// Replies for id 7 arrive before anyone waits for them and are kept. The predicate picks the
// second reply and only that one is taken out; the next wait finds the older one, and a third
// finds nothing and times out.
TEST(DeviceClient, EarlyResponseWaitsInBacklog) {
    Fixture fx;
    fx.link->inject(7, rsp::OkLockStatus{false, 3});
    fx.link->inject(7, rsp::Pong{});
    // A waiter that wants the second one takes it first; the first stays.
    auto pong = fx.client.wait_for(7, [](const Response& r) { return std::holds_alternative<rsp::Pong>(r); }, 100);
    ASSERT_TRUE(pong.ok());
    auto any = fx.client.wait_for(7, [](const Response&) { return true; }, 100);
    ASSERT_TRUE(any.ok());
    EXPECT_TRUE(std::holds_alternative<rsp::OkLockStatus>(*any));
    auto none = fx.client.wait_for(7, [](const Response&) { return true; }, 50);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Request timeout after 50ms (msgId: 7)");
}

// Three unusable pieces arrive before the good Pong. The ping succeeds only if the reader drops
// each one and finds its place again in the stream.
TEST(DeviceClient, MalformedFramesAndNoiseAreDropped) {
    Fixture fx;
    fx.link->on_frame = [&](const HostFrame& f) {
        fx.link->inject_stream(pellacor::device::Bytes{0x00, 0x00, 0x05, 0x11, 0x00});  // bad COBS
        auto bad = cobs_encode(Bytes{0x01, static_cast<std::uint8_t>(f.id), 0x63});  // unknown variant 99
        fx.link->inject_stream(bad);
        auto cut = cobs_encode(Bytes{0x01, static_cast<std::uint8_t>(f.id), 0x0d, 0x01});  // short OkLockStatus
        fx.link->inject_stream(cut);
        fx.link->inject(f.id, rsp::Pong{});
    };
    auto r = fx.client.ping();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(std::holds_alternative<rsp::Pong>(*r));
}

// A report's first byte is its payload length. Every report but the last must be full, and the
// lengths must add up to the stream. The count is rounded up: a stream of 210 bytes would need
// (210 + 61) / 62 = 4 reports.
TEST(DeviceClient, LongFramesGoOutInReportsOf62) {
    Fixture fx;
    fx.answer_requests([](const Request&) -> std::optional<Response> { return rsp::Ok{}; });
    ASSERT_TRUE(fx.client.set_seed_label(0, std::string(200, 'x')).ok());
    // Rebuilt with id 1, the id of the first request, so its encoded size equals that of the frame
    // that was sent.
    auto frame = encode_host_frame(1, HostOne{req::SetSeedLabel{0, std::string(200, 'x')}});
    std::size_t stream = cobs_encode(*frame).size();
    std::lock_guard lk(fx.link->mu);
    ASSERT_EQ(fx.link->reports.size(), (stream + 61) / 62);
    std::size_t total = 0;
    for (std::size_t i = 0; i < fx.link->reports.size(); ++i) {
        if (i + 1 < fx.link->reports.size()) { EXPECT_EQ(fx.link->reports[i][0], 62) << i; }
        total += fx.link->reports[i][0];
    }
    EXPECT_EQ(total, stream);
}

// Both frames must be out before the disconnect, so that both requests fail as disconnected and
// not as never connected.
TEST(DeviceClient, DisconnectFailsEveryWaiter) {
    Fixture fx;
    auto a = std::async(std::launch::async, [&] { return fx.client.ping(); });
    auto b = std::async(std::launch::async, [&] { return fx.client.get_info(); });
    while (fx.link->frame_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fx.client.disconnect();
    EXPECT_EQ(a.get().error(), "Device disconnected");
    EXPECT_EQ(b.get().error(), "Device disconnected");
    EXPECT_FALSE(fx.client.is_connected());
}

// Here the link drops, with no call to disconnect(). The waiter must fail, the on_gone handler
// must run and the client must no longer count as connected.
TEST(DeviceClient, DeviceGoingAwayFailsWaitersAndNotifies) {
    Fixture fx;
    std::atomic<bool> notified{false};
    fx.client.on_gone([&] { notified = true; });
    auto a = std::async(std::launch::async, [&] { return fx.client.ping(); });
    while (fx.link->frame_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fx.link->gone();
    EXPECT_EQ(a.get().error(), "Device disconnected");
    EXPECT_TRUE(notified.load());
    EXPECT_FALSE(fx.client.is_connected());
}

// --- sign_draft --------------------------------------------------------------

namespace {

// A device that takes a draft in fragments and then runs `after_last(id, frag)`.
void draft_device(Fixture& fx, std::function<void(std::uint64_t id, std::uint64_t frag)> after_last,
                  std::vector<std::uint64_t>* offsets = nullptr) {
    auto got = std::make_shared<Bytes>();
    // FragBegin and each part but the last are acknowledged with Ok; the last part is left to
    // after_last, since what follows it differs between tests. The handler refers to fx and
    // offsets without owning them, so both have to outlive the transfer.
    fx.link->on_frame = [&fx, got, after_last, offsets](const HostFrame& f) {
        if (const auto* b = std::get_if<FragBegin>(&f.body)) {
            EXPECT_EQ(b->kind, FragKind::SignDraft);
            fx.link->inject(f.id, rsp::Ok{});
        } else if (const auto* p = std::get_if<FragPart>(&f.body)) {
            if (offsets) offsets->push_back(p->offset);
            got->insert(got->end(), p->chunk.begin(), p->chunk.end());
            if (!p->last) {
                fx.link->inject(f.id, rsp::Ok{});
            } else {
                after_last(f.id, p->id);
            }
        }
    };
}

}  // namespace

// The 500-byte draft goes out as 180, 180 and 140 bytes, and the reply comes back the same way
// under the same message and fragment ids.
TEST(SignDraft, FragmentsBothWays) {
    Fixture fx;
    Bytes draft = pattern(500);
    Bytes signed_tx = pattern(500);
    // Makes the reply differ from the draft, so a client that merely returned its input would
    // fail.
    signed_tx[3] ^= 0xFF;
    std::vector<std::uint64_t> offsets;
    draft_device(fx, [&](std::uint64_t id, std::uint64_t frag) {
        fx.link->inject(id, rsp::Ok{});
        fx.link->inject(id, FragBegin{frag, 500, FragKind::SignDraft});
        send_fragments(*fx.link, id, frag, signed_tx);
    }, &offsets);
    auto r = fx.client.sign_draft(draft);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, signed_tx);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 180, 360}));
    std::lock_guard lk(fx.link->mu);
    for (const auto& f : fx.link->frames) EXPECT_EQ(f.id, 1u) << "one message id for the whole transfer";
}

// The Ok for the last part is optional: the device may open its reply at once. The reply is longer
// than the draft, 40 bytes against 10, so its size has to come from its own FragBegin.
TEST(SignDraft, ResultMayFollowTheLastPartDirectly) {
    Fixture fx;
    Bytes signed_tx = pattern(40);
    draft_device(fx, [&](std::uint64_t id, std::uint64_t frag) {
        fx.link->inject(id, FragBegin{frag, 40, FragKind::SignDraft});
        send_fragments(*fx.link, id, frag, signed_tx);
    });
    auto r = fx.client.sign_draft(pattern(10));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, signed_tx);
}

// Each case scripts what the device does after the last part of the draft. The 400-byte draft goes
// out as 180, 180 and 40 bytes, and draft_device acknowledges the first two, so each failure
// arises after sending.
TEST(SignDraft, FailureTexts) {
    struct Case {
        const char* name;
        std::function<void(FakeLink&, std::uint64_t id, std::uint64_t frag)> device;
        const char* error;
    };
    Bytes five_hundred = pattern(500);
    std::vector<Case> cases = {
        {"rejected", [](FakeLink& l, std::uint64_t id, std::uint64_t) {
             l.inject(id, rsp::Ok{});
             l.inject(id, rsp::Err{134});
         }, "Rejected by user"},
        {"offset mismatch", [&](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             // The parts start at 0, 200 and 380. After 180 bytes the client expects offset 180,
             // so the second part fails.
             l.inject(id, rsp::Ok{});
             l.inject(id, FragBegin{frag, 500, FragKind::SignDraft});
             send_fragments(l, id, frag, five_hundred, {0, 200, 380});
         }, "fragment offset mismatch: got 200, expected 180"},
        {"overflow", [&](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             // The first two parts bring 360 bytes, past the announced 300.
             l.inject(id, FragBegin{frag, 300, FragKind::SignDraft});
             send_fragments(l, id, frag, five_hundred);
         }, "fragment overflow"},
        {"ended early", [&](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             // The last part is flagged as final with 500 of 600 bytes received.
             l.inject(id, FragBegin{frag, 600, FragKind::SignDraft});
             send_fragments(l, id, frag, five_hundred);
         }, "fragment ended early"},
        {"total zero", [](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             l.inject(id, FragBegin{frag, 0, FragKind::SignDraft});
         }, "invalid fragment total_len: 0"},
        {"total too big", [](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             l.inject(id, FragBegin{frag, 65537, FragKind::SignDraft});
         }, "invalid fragment total_len: 65537"},
        {"wrong frag id", [](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             // The reply has to carry the fragment id that the client chose for the draft.
             l.inject(id, FragBegin{frag + 1, 10, FragKind::SignDraft});
         }, "unexpected FragBegin (id/kind mismatch)"},
        {"wrong kind", [](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             l.inject(id, FragBegin{frag, 10, FragKind::AddressBook});
         }, "unexpected FragBegin (id/kind mismatch)"},
        {"odd last answer", [](FakeLink& l, std::uint64_t id, std::uint64_t) { l.inject(id, rsp::Pong{}); },
         "unexpected response to last FragPart: Pong"},
        {"error on last part", [](FakeLink& l, std::uint64_t id, std::uint64_t) { l.inject(id, rsp::Err{135}); },
         "Device is busy"},
        {"error in reply", [](FakeLink& l, std::uint64_t id, std::uint64_t frag) {
             l.inject(id, FragBegin{frag, 10, FragKind::SignDraft});
             l.inject(id, rsp::Err{141});
         }, "Crypto error"},
    };
    for (auto& c : cases) {
        // A new fixture each time, so replies left over from a failed transfer cannot reach the
        // next case.
        Fixture fx;
        draft_device(fx, [&](std::uint64_t id, std::uint64_t frag) { c.device(*fx.link, id, frag); });
        auto r = fx.client.sign_draft(pattern(400));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// Covers errors while the draft is still going out. part_answer is empty where the transfer ends
// at FragBegin. At 400 bytes the first part is not the last one, which matters because an odd
// answer to the last part is worded differently.
TEST(SignDraft, EarlyAnswersToFragmentsAndTheirErrors) {
    struct Case { const char* name; Response begin_answer; std::optional<Response> part_answer; const char* error; };
    std::vector<Case> cases;
    cases.push_back({"FragBegin Err", rsp::Err{103}, std::nullopt, "Message too large"});
    cases.push_back({"FragBegin odd", rsp::Pong{}, std::nullopt, "unexpected response to FragBegin: Pong"});
    cases.push_back({"FragPart odd", rsp::Ok{}, Response{rsp::Hello{1, false}}, "unexpected response to FragPart: Hello"});
    cases.push_back({"FragPart Err", rsp::Ok{}, Response{rsp::Err{100}}, "Invalid message format"});
    for (auto& c : cases) {
        Fixture fx;
        fx.link->on_frame = [&](const HostFrame& f) {
            if (std::holds_alternative<FragBegin>(f.body)) fx.link->inject(f.id, c.begin_answer);
            else if (c.part_answer) fx.link->inject(f.id, *c.part_answer);
        };
        auto r = fx.client.sign_draft(pattern(400));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// A 20-byte draft takes two frames, FragBegin and one part, so a count of two means the whole
// draft is out. The device then acknowledges and stays silent, as if the user were still deciding.
TEST(SignDraft, DisconnectDuringApproval) {
    Fixture fx;
    draft_device(fx, [&](std::uint64_t id, std::uint64_t) { fx.link->inject(id, rsp::Ok{}); });
    auto r = std::async(std::launch::async, [&] { return fx.client.sign_draft(pattern(20)); });
    while (fx.link->frame_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fx.link->gone();
    EXPECT_EQ(r.get().error(), "Device disconnected");
}

// --- address book -----------------------------------------------------------

TEST(AddressBookTransfer, SetAndGetBothForms) {
    // Stores the book fragment by fragment, then reads it back twice, once as a single
    // OkAddressBook reply and once in fragments. Both must give the same entries.
    Fixture fx;
    std::vector<AddressBookEntry> book;
    for (int i = 0; i < 20; ++i) book.push_back({"Contact " + std::to_string(i), "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy"});
    auto stored = std::make_shared<Bytes>();
    bool fragmented_reply = false;
    fx.link->on_frame = [&](const HostFrame& f) {
        if (const auto* b = std::get_if<FragBegin>(&f.body)) {
            EXPECT_EQ(b->kind, FragKind::AddressBook);
            fx.link->inject(f.id, rsp::Ok{});
        } else if (const auto* p = std::get_if<FragPart>(&f.body)) {
            // Holds only if parts arrive in order without gaps, since each must start where the
            // stored bytes end.
            EXPECT_EQ(p->offset, stored->size());
            stored->insert(stored->end(), p->chunk.begin(), p->chunk.end());
            fx.link->inject(f.id, rsp::Ok{});
        } else if (const auto* one = std::get_if<HostOne>(&f.body)) {
            EXPECT_EQ(one->request.index(), 41u);
            if (!fragmented_reply) {
                fx.link->inject(f.id, rsp::OkAddressBook{*decode_address_book(*stored)});
            } else {
                // Id 77 is the device's own choice. Unlike a signed draft, this reply answers a
                // single request that sent no fragment id to match.
                fx.link->inject(f.id, FragBegin{77, stored->size(), FragKind::AddressBook});
                send_fragments(*fx.link, f.id, 77, *stored);
            }
        }
    };
    ASSERT_TRUE(fx.client.set_address_book(book).ok());
    EXPECT_EQ(*stored, *encode_address_book(book));
    auto direct = fx.client.get_address_book();
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_EQ(*direct, book);
    fragmented_reply = true;
    auto frag = fx.client.get_address_book();
    ASSERT_TRUE(frag.ok()) << frag.error();
    EXPECT_EQ(*frag, book);
}

TEST(AddressBookTransfer, ErrAnswerRaisesItsText) {
    Fixture fx;
    fx.link->on_frame = [&](const HostFrame& f) { fx.link->inject(f.id, rsp::Err{130}); };
    EXPECT_EQ(fx.client.set_address_book({{"a", "b"}}).error(), "Device is locked");
    EXPECT_EQ(fx.client.get_address_book().error(), "Device is locked");
}

// --- reboot -----------------------------------------------------------------

TEST(Reboot, SuccessRules) {
    {
        // Nothing is scripted, so the request runs out its 150 ms limit, and that counts as
        // success.
        Fixture fx;  // restarts without answering
        EXPECT_TRUE(fx.client.reboot().ok());
    }
    {
        Fixture fx;  // goes away
        fx.link->on_frame = [&](const HostFrame&) {
            // Runs on another thread after a delay, so the link drops once the request has been
            // sent. The lambda holds its own pointer to the link, since the detached thread may
            // outlast the fixture.
            std::thread([l = fx.link] {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                l->gone();
            }).detach();
        };
        EXPECT_TRUE(fx.client.reboot().ok());
    }
    {
        Fixture fx;
        fx.answer_requests([](const Request&) -> std::optional<Response> { return rsp::Ok{}; });
        EXPECT_TRUE(fx.client.reboot().ok());
    }
    {
        Fixture fx;
        fx.answer_requests([](const Request&) -> std::optional<Response> { return rsp::Err{135}; });
        EXPECT_EQ(fx.client.reboot().error(), "Device is busy");
    }
    // Without a connection no request was sent, so this failure is not taken for a restart.
    DeviceClient idle(fast_limits());
    EXPECT_EQ(idle.reboot().error(), "Device not connected");
}

// --- firmware update stream -------------------------------------------------

namespace {

Bytes sha256(const Bytes& b) {
    Bytes out(32);
    unsigned len = 0;
    EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// State of the scripted update device. status is both what it remembers and what it answers, and a
// test can preset it to stage an interrupted update. requests and chunk_sizes record what the
// client did, in order.
struct UpdateDevice {
    rsp::OkUpdateStatus status;
    std::vector<std::size_t> chunk_sizes;
    std::vector<std::string> requests;
    std::optional<std::uint64_t> lie_on_chunk;  // report this byte count on the second chunk
};

// Size and hash are taken from the image, so the bundle passes the client's checks until a test
// changes a field. The key hash and signature are filler that serve_updates does not look at.
UpdateBundle bundle_for(const Bytes& image, std::uint64_t release = 9) {
    UpdateBundle b;
    b.manifest.release_version = release;
    b.manifest.image_size = image.size();
    b.manifest.image_sha256 = sha256(image);
    b.manifest.signing_pubkey_sha256 = Bytes(32, 1);
    b.signature64 = Bytes(64, 2);
    return b;
}

// Plays the device through an update: begin resets the status to the manifest's release and size,
// each chunk moves bytes_received to its own end, and finish marks the image verified. dev is held
// by reference and must outlive the requests.
void serve_updates(Fixture& fx, UpdateDevice& dev) {
    fx.answer_requests([&dev](const Request& r) -> std::optional<Response> {
        dev.requests.push_back(request_name(r));
        auto& s = dev.status;
        if (std::holds_alternative<req::GetUpdateStatus>(r)) return s;
        if (const auto* b = std::get_if<req::BeginUpdate>(&r)) {
            s = {true, true, false, b->manifest.release_version, 0, b->manifest.image_size};
            return s;
        }
        if (const auto* c = std::get_if<req::UpdateChunk>(&r)) {
            dev.chunk_sizes.push_back(c->chunk.size());
            s.bytes_received = c->offset + c->chunk.size();
            // The size was already recorded above, so 2 means the second chunk. The lie goes into
            // a copy, and the stored status stays correct.
            if (dev.lie_on_chunk && dev.chunk_sizes.size() == 2) {
                auto lie = s;
                lie.bytes_received = *dev.lie_on_chunk;
                lie.image_verified = true;
                return lie;
            }
            return s;
        }
        if (std::holds_alternative<req::FinishUpdate>(r)) {
            s.active = false;
            s.image_verified = true;
            return s;
        }
        if (std::holds_alternative<req::CancelUpdate>(r)) return rsp::Ok{};
        return rsp::Err{100};
    });
}

}  // namespace

// By default the client first asks for the status, and with nothing to resume it begins a new
// update. The 1100 bytes then go out as 512, 512 and 76.
TEST(UpdateStream, FullStreamInChunks) {
    Fixture fx;
    UpdateDevice dev;
    serve_updates(fx, dev);
    Bytes image = pattern(1100);
    UpdateStreamOptions opt;
    auto r = fx.client.stream_update_bundle(bundle_for(image), image, opt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->bytes_received, 1100u);
    EXPECT_EQ(dev.chunk_sizes, (std::vector<std::size_t>{512, 512, 76})) << "512 by default off HID";
    EXPECT_EQ(dev.requests.front(), "GetUpdateStatus");
    EXPECT_EQ(dev.requests[1], "BeginUpdate");
    EXPECT_EQ(dev.requests.back(), "FinishUpdate");
}

// The stored status matches the bundle in release 9 and size 1000, so the client goes on at byte
// 300 without a BeginUpdate. The remaining 700 bytes make 256, 256 and 188.
TEST(UpdateStream, HidDefaultChunkAndResume) {
    Fixture fx;
    // Set after the fixture has connected, so the default chunk size must not be settled at
    // connect time.
    fx.link->kind = "hid";
    UpdateDevice dev;
    Bytes image = pattern(1000);
    dev.status = {true, true, false, 9, 300, 1000};
    serve_updates(fx, dev);
    auto r = fx.client.stream_update_bundle(bundle_for(image), image);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(dev.chunk_sizes, (std::vector<std::size_t>{256, 256, 188})) << "resumed at 300";
    EXPECT_EQ(std::count(dev.requests.begin(), dev.requests.end(), "BeginUpdate"), 0);
}

// The device holds 300 bytes of release 8, while the bundle is release 9. Those bytes belong to
// another update, so the stream has to start over with BeginUpdate.
TEST(UpdateStream, NoResumeForAnotherRelease) {
    Fixture fx;
    UpdateDevice dev;
    Bytes image = pattern(1000);
    dev.status = {true, true, false, 8, 300, 1000};
    serve_updates(fx, dev);
    ASSERT_TRUE(fx.client.stream_update_bundle(bundle_for(image), image).ok());
    EXPECT_EQ(dev.requests[1], "BeginUpdate");
}

// These checks run before a frame goes out, and their order matters. The image has 100 bytes in
// each case, so a manifest size of 0 or 4194305 also differs from it, yet the zero and limit
// messages are expected and not the mismatch.
TEST(UpdateStream, BundleChecks) {
    Fixture fx;
    Bytes image = pattern(100);
    struct Case { const char* name; UpdateBundle b; Bytes img; UpdateStreamOptions opt; std::string error; };
    std::vector<Case> cases;
    auto b = bundle_for(image);
    UpdateStreamOptions chunk0;
    chunk0.chunk_size = 0;
    UpdateStreamOptions chunk513;
    chunk513.chunk_size = 513;
    cases.push_back({"chunk 0", b, image, chunk0, "chunkSize must be between 1 and 512"});
    cases.push_back({"chunk 513", b, image, chunk513, "chunkSize must be between 1 and 512"});
    auto zero = b;
    zero.manifest.image_size = 0;
    cases.push_back({"size 0", zero, image, {}, "bundle image size must be nonzero"});
    auto huge = b;
    huge.manifest.image_size = 4194305;
    cases.push_back({"too big", huge, image, {}, "bundle image size exceeds 4194304 bytes"});
    auto other = b;
    other.manifest.image_size = 99;
    cases.push_back({"size mismatch", other, image, {}, "firmware size mismatch: bundle expects 99, got 100"});
    auto bad_hash = b;
    bad_hash.manifest.image_sha256 = Bytes(32, 0xAB);
    // This text is not compared; the loop checks this case by its prefix and by the real hash.
    cases.push_back({"sha mismatch", bad_hash, image, {},
                     "firmware sha256 mismatch: bundle expects " + std::string(64, 'a').replace(1, 1, "b") + "..."});
    for (auto& c : cases) {
        auto r = fx.client.stream_update_bundle(c.b, c.img, c.opt);
        ASSERT_FALSE(r.ok()) << c.name;
        if (std::string(c.name) == "sha mismatch") {
            EXPECT_EQ(r.error().rfind("firmware sha256 mismatch: bundle expects abababab", 0), 0u) << r.error();
            EXPECT_NE(r.error().find(", got " + pellacor::hex_encode(sha256(image))), std::string::npos);
        } else {
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
    EXPECT_EQ(fx.link->frame_count(), 0u);
}

// The second chunk ends at 1024, but the device reports 5 bytes and a verified image. The error
// names just the fields that differ, and the client then cancels, so the device is not left in the
// middle of an update.
TEST(UpdateStream, StatusMismatchListsDifferencesAndCancels) {
    Fixture fx;
    UpdateDevice dev;
    dev.lie_on_chunk = 5;
    serve_updates(fx, dev);
    Bytes image = pattern(1500);
    UpdateStreamOptions opt;
    opt.resume = false;
    auto r = fx.client.stream_update_bundle(bundle_for(image), image, opt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "stream update chunk: invalid device update status: image_verified is yes, expected no; "
              "bytes_received is 5, expected 1024");
    EXPECT_EQ(dev.requests.front(), "BeginUpdate") << "no status question without resume";
    EXPECT_EQ(dev.requests.back(), "CancelUpdate");
}

// An error reply to the status question does not stop the stream; the client goes on to begin.
// There the second flag, manifest_verified, is false, and the client gives up.
TEST(UpdateStream, BeginRefusedByDevice) {
    Fixture fx;
    fx.answer_requests([](const Request& r) -> std::optional<Response> {
        if (std::holds_alternative<req::BeginUpdate>(r)) return rsp::OkUpdateStatus{true, false, false, 9, 0, 100};
        if (std::holds_alternative<req::GetUpdateStatus>(r)) return rsp::Err{100};
        return rsp::Ok{};
    });
    Bytes image = pattern(100);
    auto r = fx.client.stream_update_bundle(bundle_for(image), image);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "begin update stream: invalid device update status: manifest_verified is no, expected yes");
}

// --- HID ----------------------------------------------------------------------

#include "pellacor/device/hid_transport.hpp"

// Has to hold on machines with and without HID access. If listing fails, its error text is checked
// and the rest is skipped.
TEST(Hid, PermissionTextAndMissingDevice) {
    EXPECT_EQ(hid_permission_text("NotAllowedError", "Permission denied"),
              "Failed to open Pellacor HID device (NotAllowedError: Permission denied). On Linux this is usually "
              "browser confinement or device access, not firmware. Use a non-Snap/non-Flatpak Chrome or Edge build, "
              "close other tabs/CLI sessions using the device, then reconnect USB and try again.");
    // Enumeration works (or says HID is unavailable); opening a path that is
    // not there fails without touching anything.
    auto list = list_hid_devices();
    if (!list.ok()) {
        EXPECT_EQ(list.error(), "WebHID is unavailable in this context");
        return;
    }
    for (const auto& d : *list) {
        EXPECT_EQ(d.vendor_id, SIGNER_VENDOR_ID);
        EXPECT_EQ(d.product_id, SIGNER_PRODUCT_ID);
    }
    DeviceClient client(fast_limits());
    auto st = client.connect(std::make_unique<HidTransport>(HidDeviceInfo{"/dev/pellacor-no-such-hidraw", "x", "", "", 0, 0}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Failed to open Pellacor HID device", 0), 0u) << st.error();
    EXPECT_FALSE(client.is_connected());
}

// The inner scope destroys the monitor before the count is read. 60 ms leaves time for more than
// one 20 ms round, so a device reported again in each round would make the count too high. The
// comparison assumes that no device is plugged in or removed meanwhile.
TEST(Hid, MonitorStartsAndStops) {
    std::atomic<int> added{0};
    {
        HidMonitor m([&](const HidDeviceInfo&) { ++added; }, [](const HidDeviceInfo&) {},
                     std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    auto list = list_hid_devices();
    if (list.ok()) {
        EXPECT_EQ(added.load(), static_cast<int>(list->size()));
    }
}
