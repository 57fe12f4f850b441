#pragma once
// SecretBytes: the one container for secret material (passwords, derived keys,
// the vault master key, seeds, phrases, private keys, decrypted plaintexts).
// It cannot be copied by accident, keeps its pages out of swap where the
// system allows, and is wiped when destroyed, resized or cleared.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pellacor {

// Overwrites `len` bytes at `p` with zeros in a way the compiler cannot drop.
void secure_wipe(void* p, std::size_t len);
// Wipes the characters of a string in place and empties it.
void secure_wipe(std::string& s);

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    SecretBytes(const std::uint8_t* data, std::size_t size);
    explicit SecretBytes(std::span<const std::uint8_t> data) : SecretBytes(data.data(), data.size()) {}
    static SecretBytes from_string(std::string_view text);
    ~SecretBytes();

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;

    // An explicit copy, for the rare place that needs two owners.
    SecretBytes clone() const { return SecretBytes(data_, size_); }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    // Grows or shrinks; new bytes are zero. Growing past the capacity moves
    // the contents to a new buffer (at least doubling it) and wipes the old.
    void resize(std::size_t size);
    // Makes room for `capacity` bytes, so that appends up to that size keep
    // the contents in place; when it moves them the old buffer is wiped.
    // Reserving up front spares the copies of growth.
    void reserve(std::size_t capacity);
    void append(const std::uint8_t* data, std::size_t size);
    void append(std::string_view text) { append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    void clear();

private:
    void release();
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace pellacor
