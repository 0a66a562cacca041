#pragma once
// Test helper: writes bit fields, Exp-Golomb codes and whole NAL units, so that tests can build
// exactly the parameter sets and slice headers a case needs. Header only.

#include <cstdint>
#include <vector>

namespace zerivo::nerbo::streamtest {

class TestBitWriter {
  public:
    TestBitWriter& u(uint32_t bits, uint64_t value) {
        for (uint32_t i = bits; i-- > 0;) Bit((value >> i) & 1);
        return *this;
    }
    TestBitWriter& ue(uint64_t value) {
        const uint64_t v = value + 1;
        uint32_t length = 0;
        while ((v >> length) > 1) ++length;
        u(length, 0);
        return u(length + 1, v);
    }
    TestBitWriter& se(int64_t value) {
        return ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1
                            : 2 * static_cast<uint64_t>(-value));
    }
    // rbsp_trailing_bits(): a 1 and zeros to the byte boundary.
    TestBitWriter& Trailing() {
        Bit(1);
        while (bit_ != 0) Bit(0);
        return *this;
    }
    // The bytes written; a partial last byte is padded with zeros.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    void Bit(uint32_t b) {
        if (bit_ == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> bit_);
        bit_ = (bit_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    uint32_t bit_ = 0;
};

// Inserts emulation prevention bytes: 00 00 followed by 00 to 03 gets an 03 in between.
inline std::vector<uint8_t> EscapeRbsp(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

// header bytes + escaped rbsp.
inline std::vector<uint8_t> NalUnit(std::vector<uint8_t> header, const std::vector<uint8_t>& rbsp) {
    const std::vector<uint8_t> body = EscapeRbsp(rbsp);
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

// The units behind 00 00 00 01 start codes.
inline std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace zerivo::nerbo::streamtest
