#pragma once
// Message digests (MD5, SHA-256) and HMAC-SHA1 over whole buffers, to their standards
// (RFC 1321, FIPS 180-4, RFC 2104). Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace avbase::util {

std::string Md5(const void* data, size_t length);     // 16 digest bytes
std::string Md5Hex(const void* data, size_t length);  // 32 lower-case hex digits
void Md5ToBuffer(const void* data, size_t length, uint8_t* out16);
std::string Sha256(const void* data, uint32_t length);  // 32 digest bytes
// Writes the 20-byte HMAC-SHA1 of the message under the key; messages of any length.
void HmacSha1(uint8_t* out20, const void* key, size_t key_length, const void* message,
              size_t message_length);

}  // namespace avbase::util
