/*
 * Computes MD5, SHA-256 and HMAC-SHA1 through OpenSSL. The two MD5 variants reshape the result of
 * the raw MD5 function, and both hashes go through one helper that prepares the crypto library
 * first and reports failure as an empty string.
 */
#include "engine/base/Digests.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "engine/base/CryptoLibrary.h"
#include "engine/base/TextEncoding.h"

namespace avbase::util {
namespace {

// Null data is hashed as zero-length input whatever length says; kEmpty only supplies a valid
// address.
std::string Digest(const EVP_MD* md, const void* data, size_t length) {
    InitCryptoLibrary();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const unsigned char kEmpty = 0;
    if (EVP_Digest(data ? data : &kEmpty, data ? length : 0, out, &n, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(out), n);
}

}  // namespace

std::string Md5(const void* data, size_t length) {
    return Digest(EVP_md5(), data, length);
}

std::string Md5Hex(const void* data, size_t length) {
    const std::string d = Md5(data, length);
    return BytesToHex(d.data(), d.size());
}

void Md5ToBuffer(const void* data, size_t length, uint8_t* out16) {
    const std::string d = Md5(data, length);
    // Copies only a full digest, so when hashing fails out16 keeps its earlier contents.
    if (d.size() == 16) std::memcpy(out16, d.data(), 16);
}

std::string Sha256(const void* data, uint32_t length) {
    return Digest(EVP_sha256(), data, length);
}

void HmacSha1(uint8_t* out20, const void* key, size_t key_length, const void* message,
              size_t message_length) {
    InitCryptoLibrary();
    // Same rule as for the hashes: a null key or message counts as empty.
    static const unsigned char kEmpty = 0;
    unsigned int n = 0;
    HMAC(EVP_sha1(), key ? key : &kEmpty, static_cast<int>(key ? key_length : 0),
         static_cast<const unsigned char*>(message ? message : &kEmpty),
         message ? message_length : 0, out20, &n);
}

}  // namespace avbase::util
