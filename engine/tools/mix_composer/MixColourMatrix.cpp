#include "engine/tools/mix_composer/MixColourMatrix.h"

#include <cmath>

#include "engine/core/media/ImageFormat.h"

namespace zerivo::nerbo {

MixColourMatrix::MixColourMatrix(uint32_t colorSpace, uint32_t colorRange, bool fullRangeFormat) {
    // The loadable node's matrices: rows R, G, B of the coefficients of (Y', U', V').
    static constexpr double kBt709[3][3] = {
        {1.0, 0.0, 1.5748}, {1.0, -0.187324, -0.468124}, {1.0, 1.8556, 0.0}};
    static constexpr double kBt601[3][3] = {
        {1.0, 0.0, 1.402}, {1.0, -0.344136, -0.714136}, {1.0, 1.772, 0.0}};
    static constexpr double kUnspecified[3][3] = {{0.9903551, -0.008882669, 1.407903},
                                                  {0.9903551, -0.3501821, -0.7157381},
                                                  {0.9903551, 1.773459, 0.004782976}};
    // RGB (0..255) to BT.601 video range: Y, U, V in 1/256 of R, G, B, then the offsets.
    static constexpr double kToYuv[3][3] = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
    static constexpr double kBase[3] = {16.0, 128.0, 128.0};
    const auto& toRgb = colorSpace == kColorSpaceBT709   ? kBt709
                        : colorSpace == kColorSpaceBT601 ? kBt601
                                                         : kUnspecified;
    const bool full =
        colorRange == kColorRangeFull || (fullRangeFormat && colorRange == kColorRangeUnspecified);
    identity_ = colorSpace == kColorSpaceBT601 && !full;
    const double lumaBlack = full ? 0.0 : 16.0;
    const double lumaSpan = full ? 255.0 : 219.0;
    const double chromaSpan = full ? 255.0 : 224.0;
    const double one = double(1 << kBits);
    for (int k = 0; k < 3; ++k) {
        // The row of the product: YUV out per unit of (Y', U', V') in.
        double p[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < 3; ++j) p[c] += kToYuv[k][j] * 255.0 / 256.0 * toRgb[j][c];
        }
        m_[k][0] = int32_t(std::lround(p[0] / lumaSpan * one));
        m_[k][1] = int32_t(std::lround(p[1] / chromaSpan * one));
        m_[k][2] = int32_t(std::lround(p[2] / chromaSpan * one));
        offset_[k] = int32_t(std::lround((kBase[k] - p[0] * lumaBlack / lumaSpan) * one));
    }
}

}  // namespace zerivo::nerbo
