#pragma once
// MD5 (RFC 1321) that allocates nothing and calls nothing: the state lives in the object, so a
// fault handler can hash into memory it reserved at set-up. Feed bytes with Update in any pieces,
// then Final once; the hex forms write 32 lower-case digits and a terminating zero.
//
// Values only; one object per thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace umb_crash {

inline constexpr size_t kCrashMd5HexBytes = 33;  // 32 digits and the terminating zero

class CrashMd5 {
  public:
    CrashMd5() { Reset(); }
    void Reset();
    void Update(const void* data, size_t size);
    // The 16-byte digest; the object must be Reset before it hashes again.
    void Final(uint8_t digest[16]);
    void FinalHex(char out[kCrashMd5HexBytes]);

  private:
    void Block(const uint8_t* block);

    uint32_t state_[4];
    uint64_t length_;  // bytes fed so far
    uint8_t buffer_[64];
    size_t used_;
};

// The MD5 of `text` as 32 lower-case hex digits, zero-terminated into `out`.
void CrashMd5Hex(std::string_view text, char out[kCrashMd5HexBytes]);

}  // namespace umb_crash
