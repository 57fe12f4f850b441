#pragma once
// VmkSlots: the vault master keys of unlocked vaults, each held under a vault
// key (1, 2, 3, ... in creation order, never handed out twice in a process).
// Outside the core only the vault key travels; the VMK stays here.

#include <cstdint>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor::vault {

using VaultKey = std::uint32_t;

inline constexpr std::size_t VMK_SIZE = 32;
inline constexpr const char* VMK_SLOT_NOT_FOUND = "vmk slot not found";

class VmkSlots {
public:
    VmkSlots() = default;
    VmkSlots(const VmkSlots&) = delete;
    VmkSlots& operator=(const VmkSlots&) = delete;

    // Returns: the new vault key, or "VMK must be exactly 32 bytes", or
    //          "vault key space exhausted" once 2^32 - 1 keys were handed out.
    // In: vmk, moved into the table (the caller keeps nothing).
    Result<VaultKey> create(SecretBytes vmk);

    // Runs `action(const SecretBytes& vmk)` with the lock held and returns
    // its result, or "vmk slot not found". The action must not call back
    // into the table (the lock is not re-entrant). `action` returns a
    // Result<T> or Status.
    template <class F>
    auto with_vmk(VaultKey key, F&& action) -> std::invoke_result_t<F, const SecretBytes&> {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = slots_.find(key);
        if (it == slots_.end()) return Err(VMK_SLOT_NOT_FOUND);
        return std::forward<F>(action)(static_cast<const SecretBytes&>(it->second));
    }

    // Removes the slot (its VMK is wiped), or "vmk slot not found".
    Status free(VaultKey key);

    // A copy of the 32 VMK bytes, or "vmk slot not found". (`export` is a
    // C++ keyword, hence the name.)
    Result<SecretBytes> export_vmk(VaultKey key);

    // Number of live slots.
    std::size_t size();

private:
    std::mutex mutex_;
    std::map<VaultKey, SecretBytes> slots_;
    std::uint64_t next_ = 1;
};

// The process's table, created on first use.
VmkSlots& vmk_slots();

}  // namespace pellacor::vault
