#pragma once
// SimpleEncoderFactory: makes video encoders by manufacturer and codec type so that the encoder
// plugin never names an encoder class. Manufacturer 0 with H.264 gives the software encoder;
// manufacturer 32 (hardware) with H.264 or HEVC gives the hardware encoder while the platform's
// compression path is available; every other combination gives none. The caller owns the encoder.
// Stateless; safe from any thread.

#include <cstdint>
#include <memory>

#include "engine/media/encode/VideoEncoder.h"
#include "engine/media/encode/VideoEncoderInfo.h"

namespace zerivo::nerbo {

class SimpleEncoderFactory {
  public:
    static constexpr const char* kName = "SimpleEncoderFactory";

    SimpleEncoderFactory();
    ~SimpleEncoderFactory();

    std::unique_ptr<VideoEncoder> CreateVideoEncoder(const VideoEncoderInfo& info,
                                                     int32_t manufacturer) const;
};

}  // namespace zerivo::nerbo
