/*
 * Keeps the VMKs of unlocked vaults in a table behind a mutex and hands out numeric keys for them.
 */
#include "pellacor/vault/slots.hpp"

namespace pellacor::vault {

Result<VaultKey> VmkSlots::create(SecretBytes vmk) {
    if (vmk.size() != VMK_SIZE) return Err("VMK must be exactly 32 bytes");
    std::lock_guard<std::mutex> lock(mutex_);
    // next_ only grows here, so a freed key is not given to a later VMK. Testing before the cast
    // prevents wrapping back to used numbers.
    if (next_ > UINT32_MAX) return Err("vault key space exhausted");
    auto key = static_cast<VaultKey>(next_++);
    slots_.emplace(key, std::move(vmk));
    return key;
}

Status VmkSlots::free(VaultKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) return Err(VMK_SLOT_NOT_FOUND);
    slots_.erase(it);  // SecretBytes wipes itself
    return {};
}

Result<SecretBytes> VmkSlots::export_vmk(VaultKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) return Err(VMK_SLOT_NOT_FOUND);
    // Being a copy, the result stays usable after free erases the slot.
    return it->second.clone();
}

std::size_t VmkSlots::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
}

VmkSlots& vmk_slots() {
    static VmkSlots table;
    return table;
}

}  // namespace pellacor::vault
