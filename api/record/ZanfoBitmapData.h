#pragma once
// ZanfoBitmapData: a raw bitmap that owns its pixel memory (the bytes handed over at creation):
// `dataSize` bytes, rows of `bytesPreRow` bytes, `width` x `height` pixels of four bytes each.
// Immutable once made; share it across threads freely.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zanfo {

class ZanfoBitmapData {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    // Takes the bytes. Null, with a log line, when `dataSize` is not the size of `data`, a side
    // is 0 or above 16384, a row holds fewer than width x 4 bytes, or the rows do not fit in
    // `dataSize`.
    static std::shared_ptr<const ZanfoBitmapData> initWithData(std::vector<uint8_t> data,
                                                               size_t dataSize, size_t bytesPreRow,
                                                               size_t width, size_t height);

    ZanfoBitmapData(PrivateKey, std::vector<uint8_t> data, size_t bytesPreRow, size_t width,
                    size_t height);

    const uint8_t* data() const { return data_.data(); }
    size_t dataSize() const { return data_.size(); }
    size_t bytesPreRow() const { return bytesPreRow_; }
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    // The bytes as a vector (the same memory as data()).
    const std::vector<uint8_t>& bytes() const { return data_; }

  private:
    const std::vector<uint8_t> data_;
    const size_t bytesPreRow_;
    const size_t width_;
    const size_t height_;
};

}  // namespace zanfo
