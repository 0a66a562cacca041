#pragma once
// Writes bit strings for hand-made RBSPs in tests: fixed-length fields, exp-Golomb codes and the
// rbsp trailing bits. Single-threaded test helper.

#include <cstdint>
#include <string>
#include <vector>

namespace container_test {

class BitWriter {
  public:
    BitWriter& Bits(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
        return *this;
    }
    BitWriter& Bit(uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
        return *this;
    }
    // "0101..." characters.
    BitWriter& Str(const std::string& s) {
        for (char c : s) {
            if (c == '0' || c == '1') Bit(c == '1');
        }
        return *this;
    }
    BitWriter& Ue(uint64_t v) {
        const uint64_t code = v + 1;
        int len = 0;
        while ((code >> len) > 1) ++len;
        Bits(0, len);
        return Bits(code, len + 1);
    }
    BitWriter& Se(int64_t v) { return Ue(v > 0 ? 2 * v - 1 : -2 * v); }
    // rbsp_stop_one_bit and alignment.
    BitWriter& Trailing() {
        Bit(1);
        while (bits_ % 8) Bit(0);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t bits() const { return bits_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

}  // namespace container_test
