/*
 * Checks the claimed layout against the bytes actually given, then moves them into an immutable
 * bitmap, so readers can rely on the stored sides and row length.
 */
#include "api/record/ZanfoBitmapData.h"

#include <utility>

#include "api/record/ZanfoRecordLog.h"

namespace zanfo {
namespace bitmap_data_detail {
constexpr size_t kMaxBitmapSide = 16384;
}  // namespace bitmap_data_detail

std::shared_ptr<const ZanfoBitmapData> ZanfoBitmapData::initWithData(std::vector<uint8_t> data,
                                                                     size_t dataSize,
                                                                     size_t bytesPreRow,
                                                                     size_t width, size_t height) {
    using bitmap_data_detail::kMaxBitmapSide;
    // Zero sides are refused first, so height - 1 below cannot wrap. The last row needs no
    // padding: 2x2 pixels with 12-byte rows need 12 * 1 + 2 * 4 = 20 bytes, not 24.
    const bool sidesFit =
        width > 0 && height > 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide;
    // Sides are bounded, so the products below cannot overflow.
    if (dataSize != data.size() || !sidesFit || bytesPreRow < width * 4 || bytesPreRow > dataSize ||
        bytesPreRow * (height - 1) + width * 4 > dataSize) {
        ZANFO_RECORD_LOGE("bitmap refused: %zu bytes (said %zu), %zu bytes a row, %zux%zu",
                          data.size(), dataSize, bytesPreRow, width, height);
        return nullptr;
    }
    // The constructor is public for make_shared, but PrivateKey is private, which steers creation
    // through the checks above.
    return std::make_shared<const ZanfoBitmapData>(PrivateKey(), std::move(data), bytesPreRow,
                                                   width, height);
}

ZanfoBitmapData::ZanfoBitmapData(PrivateKey, std::vector<uint8_t> data, size_t bytesPreRow,
                                 size_t width, size_t height)
    : data_(std::move(data)), bytesPreRow_(bytesPreRow), width_(width), height_(height) {}

}  // namespace zanfo
