#pragma once
// SineCaptureSource: a sine of the given frequency and amplitude on every channel, for
// total_frames frames (0: endless). Thread contract: as CaptureSource.

#include <cstdint>

#include "platform/audio/CaptureSource.h"

namespace zerivo::nerbo {

class SineCaptureSource : public CaptureSource {
  public:
    SineCaptureSource(double frequency, double sample_rate, int16_t amplitude,
                      uint64_t total_frames)
        : frequency_(frequency),
          sample_rate_(sample_rate),
          amplitude_(amplitude),
          total_frames_(total_frames) {}
    uint32_t Read(int16_t* out, uint32_t frames, uint32_t channels) override;

  private:
    double frequency_;
    double sample_rate_;
    int16_t amplitude_;
    uint64_t total_frames_;
    uint64_t position_ = 0;
};

}  // namespace zerivo::nerbo
