/*
 * Builds CBC decryption from OpenSSL's AES-128 block mode and its own chaining. AesInitWithIv
 * comes first and sets the key and the chaining vector; each AesCbcDecrypt then moves that vector
 * on, so calls on one context must follow the order of the ciphertext.
 */
#include "engine/base/AesCipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "engine/base/CryptoLibrary.h"

namespace avbase::util {

void AesContext::CtxFree::operator()(evp_cipher_ctx_st* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
}

AesContext::AesContext() = default;
AesContext::~AesContext() = default;
AesContext::AesContext(AesContext&&) noexcept = default;
AesContext& AesContext::operator=(AesContext&&) noexcept = default;

void AesInitWithIv(AesContext& ctx, const uint8_t* key, const uint8_t* iv) {
    InitCryptoLibrary();
    ctx.block_cipher_.reset(EVP_CIPHER_CTX_new());
    // With padding on, OpenSSL would hold back the last block and the produced count would fall
    // short. A failed set-up empties the pointer, which turns later decrypt calls into no-ops.
    if (ctx.block_cipher_ && (EVP_DecryptInit_ex(ctx.block_cipher_.get(), EVP_aes_128_ecb(),
                                                 nullptr, key, nullptr) != 1 ||
                              EVP_CIPHER_CTX_set_padding(ctx.block_cipher_.get(), 0) != 1)) {
        ctx.block_cipher_.reset();
    }
    std::memcpy(ctx.chain_.data(), iv, ctx.chain_.size());
}

void AesCbcDecrypt(AesContext& ctx, uint8_t* buffer, uint32_t length) {
    const uint32_t whole = length - length % 16;
    if (!ctx.block_cipher_ || whole == 0 || buffer == nullptr) return;
    // The ciphertext is needed again for chaining after the blocks are deciphered in place.
    std::vector<uint8_t> cipher(buffer, buffer + whole);
    int produced = 0;
    if (EVP_DecryptUpdate(ctx.block_cipher_.get(), buffer, &produced, cipher.data(),
                          static_cast<int>(whole)) != 1 ||
        static_cast<uint32_t>(produced) != whole) {
        // Puts the ciphertext back, and chain_ has not moved yet, so a failed call leaves both as
        // they were.
        std::memcpy(buffer, cipher.data(), whole);
        return;
    }
    for (uint32_t off = 0; off < whole; off += 16) {
        const uint8_t* prev = off == 0 ? ctx.chain_.data() : cipher.data() + off - 16;
        for (int i = 0; i < 16; ++i) buffer[off + i] ^= prev[i];
    }
    std::memcpy(ctx.chain_.data(), cipher.data() + whole - 16, 16);
}

}  // namespace avbase::util
