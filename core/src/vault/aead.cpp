#include "pellacor/vault/aead.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace pellacor::vault {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The provider's ChaCha20-Poly1305, looked up once: handing EVP the built-in
// descriptor instead would repeat the lookup inside every initialisation.
// The object is reference-counted and safe to share between threads; it is
// kept for the life of the process.
const EVP_CIPHER* chacha20_poly1305() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

// EVP takes int lengths; feed long inputs in pieces.
constexpr std::size_t kChunk = 1u << 30;

bool feed_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
    int len = 0;
    for (std::size_t off = 0; off < aad.size(); off += kChunk) {
        std::size_t n = std::min(kChunk, aad.size() - off);
        if (EVP_CipherUpdate(ctx, nullptr, &len, aad.data() + off, static_cast<int>(n)) != 1) return false;
    }
    return true;
}

bool feed_data(EVP_CIPHER_CTX* ctx, std::uint8_t* out, std::span<const std::uint8_t> in) {
    int len = 0;
    for (std::size_t off = 0; off < in.size(); off += kChunk) {
        std::size_t n = std::min(kChunk, in.size() - off);
        if (EVP_CipherUpdate(ctx, out + off, &len, in.data() + off, static_cast<int>(n)) != 1) return false;
        if (static_cast<std::size_t>(len) != n) return false;
    }
    return true;
}

}  // namespace

Status aead_encrypt(std::span<std::uint8_t> ciphertext, AeadTag& tag, std::span<const std::uint8_t> key,
                    std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                    std::span<const std::uint8_t> plaintext) {
    auto fail = [&]() -> Status {
        secure_wipe(ciphertext.data(), ciphertext.size());
        secure_wipe(tag.data(), tag.size());
        return Err("aead encryption failed");
    };
    if (key.size() != AEAD_KEY_SIZE || nonce.size() != AEAD_NONCE_SIZE || ciphertext.size() != plaintext.size())
        return fail();
    const EVP_CIPHER* cipher = chacha20_poly1305();
    if (cipher == nullptr) return fail();
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail();
    // The cipher's nonce length is 12 bytes unless told otherwise.
    static_assert(AEAD_NONCE_SIZE == 12);
    if (EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1) return fail();
    if (!feed_aad(ctx.get(), aad) || !feed_data(ctx.get(), ciphertext.data(), plaintext)) return fail();
    int len = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), nullptr, &len) != 1 || len != 0) return fail();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(AEAD_TAG_SIZE), tag.data()) != 1)
        return fail();
    return {};
}

Result<SecretBytes> aead_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                 std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
                                 std::span<const std::uint8_t> tag) {
    const char* kFailed = "aead authentication failed";
    if (key.size() != AEAD_KEY_SIZE || nonce.size() != AEAD_NONCE_SIZE || tag.size() != AEAD_TAG_SIZE)
        return Err(kFailed);
    const EVP_CIPHER* cipher = chacha20_poly1305();
    if (cipher == nullptr) return Err(kFailed);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Err(kFailed);
    // The expected tag goes in before any data; EVP_DecryptFinal_ex compares
    // it in constant time. The plaintext stays in this wiped buffer and is
    // handed out only once the comparison succeeded.
    AeadTag expected{};
    std::copy(tag.begin(), tag.end(), expected.begin());
    if (EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(AEAD_TAG_SIZE), expected.data()) != 1)
        return Err(kFailed);
    SecretBytes plain(ciphertext.size());
    if (!feed_aad(ctx.get(), aad) || !feed_data(ctx.get(), plain.data(), ciphertext)) return Err(kFailed);
    int len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), nullptr, &len) != 1 || len != 0) return Err(kFailed);  // `plain` wiped
    return plain;
}

}  // namespace pellacor::vault
