#pragma once
// AES-128 decryption in CBC mode, for the remote configuration and the enciphered resource files.
// Decryption only: nothing in the engine enciphers. A context belongs to one thread at a time;
// separate contexts share nothing. No padding is removed: callers that expect PKCS#7 strip it.

#include <array>
#include <cstdint>
#include <memory>

struct evp_cipher_ctx_st;

namespace avbase::util {

// The state of one CBC decryption: the expanded key and the chaining vector (the initialisation
// vector, then the last ciphertext block processed). Move-only.
class AesContext {
  public:
    AesContext();
    ~AesContext();
    AesContext(AesContext&&) noexcept;
    AesContext& operator=(AesContext&&) noexcept;

  private:
    friend void AesInitWithIv(AesContext&, const uint8_t*, const uint8_t*);
    friend void AesCbcDecrypt(AesContext&, uint8_t*, uint32_t);
    struct CtxFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxFree> block_cipher_;  // AES-128 single-block decrypt
    std::array<uint8_t, 16> chain_{};
};

// Expands the 16-byte key and stores the 16-byte initialisation vector.
void AesInitWithIv(AesContext& ctx, const uint8_t* key, const uint8_t* iv);

// Deciphers whole 16-byte blocks of the buffer in place and continues the chain, so two calls on
// the halves of a buffer give what one call on the whole gives. A trailing partial block is left
// untouched; an uninitialised context leaves the buffer untouched.
void AesCbcDecrypt(AesContext& ctx, uint8_t* buffer, uint32_t length);

}  // namespace avbase::util
