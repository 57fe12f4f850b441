#include "pellacor/common/secret.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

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

std::uint8_t* allocate_locked(std::size_t capacity) {
    if (capacity == 0) return nullptr;
    auto* p = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (p == nullptr) throw std::bad_alloc();
    // Best effort: keeping secrets out of swap can fail under RLIMIT_MEMLOCK.
    (void)::mlock(p, capacity);
    return p;
}

void free_locked(std::uint8_t* p, std::size_t capacity) {
    if (p == nullptr) return;
    OPENSSL_cleanse(p, capacity);
    (void)::munlock(p, capacity);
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

void SecretBytes::resize(std::size_t size) {
    if (size <= capacity_) {
        if (size > size_) std::memset(data_ + size_, 0, size - size_);
        else if (size < size_) OPENSSL_cleanse(data_ + size, size_ - size);
        size_ = size;
        return;
    }
    std::size_t cap = capacity_ * 2 > size ? capacity_ * 2 : size;
    std::uint8_t* p = allocate_locked(cap);
    if (size_ != 0) std::memcpy(p, data_, size_);
    std::memset(p + size_, 0, cap - size_);
    std::size_t old = size_;
    release();
    data_ = p;
    capacity_ = cap;
    size_ = size;
    (void)old;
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
