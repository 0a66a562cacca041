#pragma once
// DecodedPlanes: the planes of a decoded I420 or NV12 frame, in memory or in a video-range pixel
// buffer, readable while this object lives (the pixel buffer stays locked read-only until then).
// format() is 0 when the frame has no such planes. Not thread-safe; reading the planes from
// several threads at once is fine.

#include <cstdint>
#include <memory>

namespace platform {
class PixelBuffer;
}

namespace zerivo::nerbo {

class VideoFrame;

class DecodedPlanes {
  public:
    explicit DecodedPlanes(const VideoFrame& frame);
    ~DecodedPlanes();
    DecodedPlanes(const DecodedPlanes&) = delete;
    DecodedPlanes& operator=(const DecodedPlanes&) = delete;

    // RawDataOutputNode's I420 (9) or NV12 (12) with every plane present, else 0.
    uint32_t format() const;

    const uint8_t* data(int plane) const { return data_[plane]; }
    int stride(int plane) const { return stride_[plane]; }

    // Copies or converts into `dst` (I420 or NV12) of the frame's size.
    bool ConvertTo(VideoFrame& dst) const;

  private:
    std::shared_ptr<platform::PixelBuffer> buffer_;
    bool locked_ = false;
    uint32_t format_ = 0;
    const uint8_t* data_[3] = {nullptr, nullptr, nullptr};
    int stride_[3] = {0, 0, 0};
};

}  // namespace zerivo::nerbo
