/*
 * Keeps a sample's bytes as a list of pieces and gives direct access only when at most one of them
 * holds data. Otherwise the caller makes a contiguous copy and reads that.
 */
#include "engine/media/codec/BlockBuffer.h"

#include <new>

namespace zerivo::nerbo {

std::shared_ptr<BlockBuffer> BlockBuffer::CreateContiguous(std::vector<uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> pieces;
    pieces.push_back(std::move(bytes));
    return std::make_shared<BlockBuffer>(std::move(pieces));
}

std::shared_ptr<BlockBuffer> BlockBuffer::CreateWithPieces(
    std::vector<std::vector<uint8_t>> pieces) {
    return std::make_shared<BlockBuffer>(std::move(pieces));
}

// Only non-empty pieces count: sizes 0, 5, 0 are contiguous, 3, 2 are not, and a buffer without
// bytes is.
bool BlockBuffer::IsRangeContiguous() const {
    size_t filled = 0;
    for (const auto& piece : pieces_) filled += piece.empty() ? 0 : 1;
    return filled <= 1;
}

size_t BlockBuffer::DataLength() const {
    size_t total = 0;
    for (const auto& piece : pieces_) total += piece.size();
    return total;
}

// On an error the outputs are left untouched. An empty buffer succeeds with a null pointer and
// length 0. The pointer is borrowed and valid only while this buffer lives.
int32_t BlockBuffer::GetDataPointer(const uint8_t** data, size_t* length) const {
    if (!data || !length) return kBlockBufferBadPointerParameter;
    if (!IsRangeContiguous()) return kBlockBufferNotContiguous;
    *data = nullptr;
    *length = 0;
    for (const auto& piece : pieces_) {
        if (piece.empty()) continue;
        *data = piece.data();
        *length = piece.size();
    }
    return 0;
}

int32_t BlockBuffer::CreateContiguousCopy(std::shared_ptr<BlockBuffer>* out) const {
    if (!out) return kBlockBufferBadPointerParameter;
    std::vector<uint8_t> bytes;
    try {
        // Reserving the full length here keeps the byte allocation inside the try; the inserts
        // below then fit without growing.
        bytes.reserve(DataLength());
    } catch (const std::bad_alloc&) {
        return kBlockBufferStructureAllocationFailed;
    }
    for (const auto& piece : pieces_) bytes.insert(bytes.end(), piece.begin(), piece.end());
    *out = CreateContiguous(std::move(bytes));
    return 0;
}

}  // namespace zerivo::nerbo
