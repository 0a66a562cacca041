#pragma once
// ColourRoundTrip: the GL path's colour round trip of a 1:1 picture, on the CPU. The editor's
// export draws a clip into an RGBA target and reads it back as I420 or NV12; a frame that skips
// the draw takes the same trip here so that drawn and skipped frames match: chroma sampled
// bilinearly at each pixel's centre (edges clamped), the loadable node's video-range matrix,
// RGBA8 rounded and clamped, and libyuv's RGBA to `dst` conversion (as the read-back's). A
// look-up table, when given, recolours the RGBA8 rows before the conversion.
// The work runs on the calling thread, two pixel rows at a time, in fixed-point integer arithmetic
// over rows (vectorised); buffers are kept between frames. One thread at a time.

#include <cstdint>
#include <vector>

namespace tolm {
class LutCpuTable;
}

namespace zerivo::nerbo {

class DecodedPlanes;
class VideoFrame;

class ColourRoundTrip {
  public:
    // Into `dst` (I420 or NV12, the planes' size) under the matrix of `colorSpace`, through
    // `table` at `intensity` when one is given.
    bool Run(const DecodedPlanes& planes, uint8_t colorSpace, VideoFrame& dst,
             const tolm::LutCpuTable* table = nullptr, float intensity = 0.0f);

  private:
    // A channel in 1 / 2^20 of a level: y * Y + u * U + v * V + offset, where U and V are sixteen
    // times the interpolated chroma (0 to 4080). Every such matrix has one luma coefficient.
    struct Matrix {
        int32_t y = 0;
        int32_t u[3] = {0, 0, 0};
        int32_t v[3] = {0, 0, 0};
        int32_t offset[3] = {0, 0, 0};
    };

    void MakeMatrix(uint8_t colorSpace);
    // Chroma row `row` (clamped) interpolated horizontally, times four: U at `out`, V after
    // `padded_` entries.
    void Interpolate(const DecodedPlanes& planes, int row, int w, int h, uint16_t* out) const;

    bool made_ = false;
    uint8_t colorSpace_ = 0;
    Matrix matrix_;
    int padded_ = 0;
    // Three interpolated chroma rows, two RGBA rows, and the luma of a row's last block.
    std::vector<uint16_t> chroma_;
    std::vector<uint32_t> rgba_;
    std::vector<uint8_t> tail_;
};

}  // namespace zerivo::nerbo
