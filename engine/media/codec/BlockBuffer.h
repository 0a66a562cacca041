#pragma once
// BlockBuffer: the bytes of a compressed sample, as the platform hands them out: one contiguous
// range or several pieces one after another. Data pointers are only available for a contiguous
// buffer; a buffer in pieces is read through a contiguous copy.
// Ownership: shared (std::shared_ptr); immutable once made. Thread contract: any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zerivo::nerbo {

// Status codes (0 on success).
inline constexpr int32_t kBlockBufferBadPointerParameter = -12702;
inline constexpr int32_t kBlockBufferNotContiguous = -12703;
inline constexpr int32_t kBlockBufferStructureAllocationFailed = -12700;

class BlockBuffer {
  public:
    static std::shared_ptr<BlockBuffer> CreateContiguous(std::vector<uint8_t> bytes);
    // Pieces in order; empty pieces are kept (they hold no bytes).
    static std::shared_ptr<BlockBuffer> CreateWithPieces(std::vector<std::vector<uint8_t>> pieces);

    // True when all bytes lie in one range (at most one non-empty piece).
    bool IsRangeContiguous() const;
    size_t DataLength() const;
    // 0 with the data pointer and length of a contiguous buffer; kBlockBufferNotContiguous for a
    // buffer in pieces; kBlockBufferBadPointerParameter for null outputs.
    int32_t GetDataPointer(const uint8_t** data, size_t* length) const;
    // 0 and a contiguous copy of all bytes, or a negative status.
    int32_t CreateContiguousCopy(std::shared_ptr<BlockBuffer>* out) const;

    explicit BlockBuffer(std::vector<std::vector<uint8_t>> pieces) : pieces_(std::move(pieces)) {}

  private:
    std::vector<std::vector<uint8_t>> pieces_;
};

}  // namespace zerivo::nerbo
