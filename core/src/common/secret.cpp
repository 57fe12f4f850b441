#include "pellacor/common/secret.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace pellacor {

void secure_wipe(void* p, std::size_t len) {
    if (p != nullptr && len != 0) OPENSSL_cleanse(p, len);
}

void secure_wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
    s.shrink_to_fit();
}

namespace {

// Secrets too large for the pool below take the general allocator, and the
// pages they sit on are locked. The kernel keeps one lock bit per page, not a
// count: unlocking one buffer would also unlock a neighbour on the same page
// that still holds a secret. Counting the live buffers per page keeps such a
// page locked until the last of them is released, and spares the system
// calls (each of which splits or merges the process's memory map) when a
// page is already locked.
class PageLocks {
public:
    void lock(const void* p, std::size_t len) { apply(p, len, true); }
    void unlock(const void* p, std::size_t len) { apply(p, len, false); }

private:
    void apply(const void* p, std::size_t len, bool locking) {
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) / page_;
        const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(p) + len - 1) / page_;
        std::lock_guard<std::mutex> guard(mutex_);
        // Entries are made before any count changes, so a failed allocation
        // here leaves every count as it was.
        if (locking)
            for (std::uintptr_t page = first; page <= last; ++page) counts_.try_emplace(page, 0);
        // Runs of pages whose state changes go to the kernel in one call.
        std::uintptr_t run = 0, run_length = 0;
        auto flush = [&] {
            if (run_length == 0) return;
            void* at = reinterpret_cast<void*>(run * page_);
            // Best effort: keeping secrets out of swap can fail under RLIMIT_MEMLOCK.
            if (locking) (void)::mlock(at, run_length * page_);
            else (void)::munlock(at, run_length * page_);
            run_length = 0;
        };
        for (std::uintptr_t page = first; page <= last; ++page) {
            bool changes;
            if (locking) {
                changes = ++counts_.find(page)->second == 1;
            } else {
                auto it = counts_.find(page);
                changes = it != counts_.end() && --it->second == 0;
                if (changes) counts_.erase(it);
            }
            if (changes) {
                if (run_length == 0) run = page;
                ++run_length;
            } else {
                flush();
            }
        }
        flush();
    }

    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::size_t> counts_;
    const std::uintptr_t page_ = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
};

// Never destroyed: secrets held by static objects are released during exit.
PageLocks& page_locks() {
    static PageLocks* const locks = new PageLocks;
    return *locks;
}

// Small secrets live in blocks carved from regions of our own, mapped,
// locked and kept out of core dumps once, and never given back: taking and
// releasing a block makes no system call (the memory map is left alone, and
// a block can never sit on a page that went back to the system and came
// back unlocked). Blocks come in powers of two from 32 bytes to 4 KiB; a
// released block (already wiped) waits on its size's free list.
class SecretPool {
public:
    static constexpr std::size_t MAX_BLOCK = 4096;

    // A block for `size` (1 to MAX_BLOCK) bytes; throws std::bad_alloc when
    // no region can be mapped.
    std::uint8_t* take(std::size_t size) {
        const int c = size_class(size);
        const std::size_t block = MIN_BLOCK << c;
        std::lock_guard<std::mutex> guard(mutex_);
        if (free_[c] != nullptr) {
            FreeBlock* b = free_[c];
            free_[c] = b->next;
            return reinterpret_cast<std::uint8_t*>(b);
        }
        if (left_ < block) {
            void* region = ::mmap(nullptr, REGION, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) throw std::bad_alloc();
            // Best effort: keeping secrets out of swap can fail under RLIMIT_MEMLOCK.
            (void)::mlock(region, REGION);
            (void)::madvise(region, REGION, MADV_DONTDUMP);
            next_ = static_cast<std::uint8_t*>(region);
            left_ = REGION;
        }
        std::uint8_t* p = next_;
        next_ += block;
        left_ -= block;
        return p;
    }

    // Gives back a wiped block taken for `size` bytes.
    void give(std::uint8_t* p, std::size_t size) {
        const int c = size_class(size);
        std::lock_guard<std::mutex> guard(mutex_);
        auto* b = reinterpret_cast<FreeBlock*>(p);
        b->next = free_[c];
        free_[c] = b;
    }

private:
    static constexpr std::size_t MIN_BLOCK = 32;
    static constexpr int CLASSES = 8;  // 32 … 4096 bytes
    static constexpr std::size_t REGION = std::size_t{64} << 10;
    struct FreeBlock {
        FreeBlock* next;
    };
    static int size_class(std::size_t size) {
        int c = 0;
        while ((MIN_BLOCK << c) < size) ++c;
        return c;
    }

    std::mutex mutex_;
    FreeBlock* free_[CLASSES] = {};
    std::uint8_t* next_ = nullptr;
    std::size_t left_ = 0;
};

SecretPool& secret_pool() {
    static SecretPool* const pool = new SecretPool;
    return *pool;
}

std::uint8_t* allocate_locked(std::size_t capacity) {
    if (capacity == 0) return nullptr;
    if (capacity <= SecretPool::MAX_BLOCK) return secret_pool().take(capacity);
    auto* p = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (p == nullptr) throw std::bad_alloc();
    try {
        page_locks().lock(p, capacity);
    } catch (...) {
        std::free(p);
        throw;
    }
    return p;
}

void free_locked(std::uint8_t* p, std::size_t capacity) {
    if (p == nullptr) return;
    OPENSSL_cleanse(p, capacity);
    if (capacity <= SecretPool::MAX_BLOCK) {
        secret_pool().give(p, capacity);
        return;
    }
    page_locks().unlock(p, capacity);
    std::free(p);
}

}  // namespace

SecretBytes::SecretBytes(std::size_t size)
    : data_(allocate_locked(size)), size_(size), capacity_(size) {
    if (size_ != 0) std::memset(data_, 0, size_);
}

SecretBytes::SecretBytes(const std::uint8_t* data, std::size_t size)
    : data_(allocate_locked(size)), size_(size), capacity_(size) {
    if (size_ != 0) std::memcpy(data_, data, size_);
}

SecretBytes SecretBytes::from_string(std::string_view text) {
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

SecretBytes::~SecretBytes() { release(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

void SecretBytes::release() {
    free_locked(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void SecretBytes::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::uint8_t* p = allocate_locked(capacity);
    if (size_ != 0) std::memcpy(p, data_, size_);
    std::memset(p + size_, 0, capacity - size_);
    const std::size_t size = size_;
    release();
    data_ = p;
    capacity_ = capacity;
    size_ = size;
}

void SecretBytes::resize(std::size_t size) {
    if (size > capacity_) {
        // Geometric growth keeps a run of appends to a few moves.
        constexpr std::size_t kMinGrowth = 64;
        std::size_t cap = capacity_ * 2;
        if (cap < kMinGrowth) cap = kMinGrowth;
        if (cap < size) cap = size;
        reserve(cap);
    }
    if (size > size_) std::memset(data_ + size_, 0, size - size_);
    else if (size < size_) OPENSSL_cleanse(data_ + size, size_ - size);
    size_ = size;
}

void SecretBytes::append(const std::uint8_t* data, std::size_t size) {
    std::size_t at = size_;
    resize(size_ + size);
    if (size != 0) std::memcpy(data_ + at, data, size);
}

void SecretBytes::clear() {
    if (data_ != nullptr) OPENSSL_cleanse(data_, capacity_);
    size_ = 0;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pellacor
