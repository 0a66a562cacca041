#pragma once
// FuzzBytes: reads a fuzz input front to back as bytes and big-endian integers (high byte first);
// past the end every read gives 0, so a target never checks the length before a read.
// Header only, so that fuzz targets use it without linking the test kit.

#include <cstddef>
#include <cstdint>

namespace testkit {

class FuzzBytes {
  public:
    FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    int16_t Int16() {
        const unsigned high = Byte();
        const unsigned low = Byte();
        return static_cast<int16_t>((high << 8) | low);
    }
    int32_t Int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return static_cast<int32_t>(v);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace testkit
