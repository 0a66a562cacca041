#pragma once
// ColourRoundTrip: the GL path's colour round trip of a 1:1 picture, on the CPU. The editor's
// export draws a clip into an RGBA target and reads it back as I420 or NV12; a frame that skips
// the draw takes the same trip here so that drawn and skipped frames match: chroma sampled
// bilinearly at each pixel's centre (edges clamped), the loadable node's video-range matrix,
// RGBA8 rounded and clamped, and libyuv's RGBA to `dst` conversion (as the read-back's).
// Buffers are kept between frames. One thread at a time; Run bands the work over a few threads.

#include <cstdint>
#include <thread>
#include <vector>

namespace zerivo::nerbo {

class DecodedPlanes;
class VideoFrame;

class ColourRoundTrip {
  public:
    // Into `dst` (I420 or NV12, the planes' size) under the matrix of `colorSpace`.
    bool Run(const DecodedPlanes& planes, uint8_t colorSpace, VideoFrame& dst);

  private:
    static constexpr int kChromaSteps = 16 * 255 + 1;
    static constexpr int kBands = 4;
    struct Rgb {
        int32_t r, g, b;
    };

    // Chroma rows [band * n / bands, (band + 1) * n / bands) and the pixel rows they hold.
    void Band(const DecodedPlanes& planes, int w, int h, int band, int bands);
    void Row(const uint8_t* luma, const uint16_t* near, const uint16_t* far, int w,
             uint8_t* out) const;
    void MakeTables(uint8_t colorSpace);

    bool made_ = false;
    uint8_t colorSpace_ = 0;
    std::vector<Rgb> y_, u_, v_;
    std::vector<uint8_t> rgba_;
    std::vector<uint16_t> rows_;
    std::vector<std::thread> workers_;
};

}  // namespace zerivo::nerbo
