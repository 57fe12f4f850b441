/*
 * Exercises the table that holds 32-byte vault master keys and hands out numeric handles for them.
 * A test creates slots from recognisable byte patterns, uses or frees them through their handles,
 * and compares returned values and exact error texts. Every test but the last builds its own
 * table, so literal handles such as 1 and 2 are predictable there.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "pellacor/common/bytes.hpp"
#include "pellacor/vault/slots.hpp"

using namespace pellacor;
using namespace pellacor::vault;

namespace {

SecretBytes vmk_of(std::uint8_t fill) {
    // Byte i is fill + i, so vmk_of(5) holds 5, 6, up to 36, and different fills always give
    // different keys.
    SecretBytes v(32);
    for (std::size_t i = 0; i < 32; ++i) v[i] = static_cast<std::uint8_t>(fill + i);
    return v;
}

}  // namespace

TEST(VmkSlots, KeysCountUpAndAreNeverReused) {
    VmkSlots slots;
    EXPECT_EQ(slots.create(vmk_of(1)).value(), 1u);
    EXPECT_EQ(slots.create(vmk_of(2)).value(), 2u);
    ASSERT_TRUE(slots.free(1).ok());
    EXPECT_EQ(slots.create(vmk_of(3)).value(), 3u);
    ASSERT_TRUE(slots.free(3).ok());
    ASSERT_TRUE(slots.free(2).ok());
    EXPECT_EQ(slots.size(), 0u);
    // Keys 1 to 3 are all free here, so numbering from the table's size or highest live key would
    // give 1; 4 proves a separate counter.
    EXPECT_EQ(slots.create(vmk_of(4)).value(), 4u) << "an empty table still never hands out an old key";
}

TEST(VmkSlots, UnknownOrReleasedKeys) {
    VmkSlots slots;
    VaultKey k = slots.create(vmk_of(9)).value();
    ASSERT_TRUE(slots.free(k).ok());
    struct Case {
        const char* name;
        VaultKey key;
    };
    const Case cases[] = {{"released", k}, {"never issued", 77}, {"zero", 0}};
    for (const auto& c : cases) {
        auto f = slots.free(c.key);
        ASSERT_FALSE(f.ok()) << c.name;
        EXPECT_EQ(f.error(), "vmk slot not found") << c.name;
        auto e = slots.export_vmk(c.key);
        ASSERT_FALSE(e.ok()) << c.name;
        EXPECT_EQ(e.error(), "vmk slot not found") << c.name;
        // Shows that a failed lookup returns before the action is called, not merely that its
        // result is dropped.
        bool ran = false;
        Status w = slots.with_vmk(c.key, [&](const SecretBytes&) -> Status {
            ran = true;
            return {};
        });
        ASSERT_FALSE(w.ok()) << c.name;
        EXPECT_EQ(w.error(), "vmk slot not found") << c.name;
        EXPECT_FALSE(ran) << c.name;
    }
}

TEST(VmkSlots, WithVmkExportAndActionErrors) {
    VmkSlots slots;
    VaultKey k = slots.create(vmk_of(5)).value();
    auto r = slots.with_vmk(k, [](const SecretBytes& vmk) -> Result<std::string> { return hex_encode(vmk.span()); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, hex_encode(vmk_of(5).span()));

    auto exported = slots.export_vmk(k);
    ASSERT_TRUE(exported.ok());
    EXPECT_EQ(hex_encode(exported->span()), hex_encode(vmk_of(5).span()));

    Status failing = slots.with_vmk(k, [](const SecretBytes&) -> Status { return Err("action failed"); });
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error(), "action failed");
    EXPECT_TRUE(slots.export_vmk(k).ok()) << "an action's error leaves the slot in place";
}

TEST(VmkSlots, RejectsWrongSizedVmk) {
    VmkSlots slots;
    // Zero, one below and one above the required 32, so a check for only a minimum or a maximum
    // would fail.
    for (std::size_t n : {0u, 31u, 33u}) {
        auto r = slots.create(SecretBytes(n));
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.error(), "VMK must be exactly 32 bytes") << n;
    }
    EXPECT_EQ(slots.create(vmk_of(0)).value(), 1u) << "a refused VMK consumes no key";
}

TEST(VmkSlots, ConcurrentCreatesGetDistinctKeys) {
    VmkSlots slots;
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<VaultKey>> got(kThreads);
    std::vector<std::thread> threads;
    // Each thread appends only to its own got[t], and got has its full length beforehand, so the
    // slot table is the only object under contention.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(slots.create(vmk_of(static_cast<std::uint8_t>(i))).value());
        });
    for (auto& th : threads) th.join();
    std::set<VaultKey> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    // 4 * 200 = 800 distinct keys with lowest 1 and highest 800 leave no room for gaps or
    // duplicates.
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), static_cast<VaultKey>(kThreads * kEach));
}

TEST(VmkSlots, ProcessTableIsOne) { EXPECT_EQ(&vmk_slots(), &vmk_slots()); }
