#pragma once
// BeepCaptureSource: silence with a burst of a tone at each whole second of an epoch (capture
// time in µs, the clock the device stamps with), on every channel: the sound of a clapperboard,
// so that a recording's A/V offset can be measured against a camera flashing at the same epoch.
// Frame n of the capture lies at firstFrameUs + n / rate seconds (OnStart); a frame lies in a
// burst when its time, taken from the epoch modulo one second, is below the burst length; the
// tone starts at phase 0 with each burst. Endless. Thread contract: as CaptureSource.

#include <cstdint>

#include "platform/audio/CaptureSource.h"

namespace zerivo::nerbo {

class BeepCaptureSource : public CaptureSource {
  public:
    static constexpr double kDefaultFrequency = 1000;
    static constexpr int64_t kDefaultBurstUs = 100000;

    BeepCaptureSource(int64_t epochUs, int16_t amplitude, double frequency = kDefaultFrequency,
                      int64_t burstUs = kDefaultBurstUs)
        : epoch_us_(epochUs), amplitude_(amplitude), frequency_(frequency), burst_us_(burstUs) {}
    uint32_t Read(int16_t* out, uint32_t frames, uint32_t channels) override;
    void OnStart(int64_t firstFrameUs, double sampleRate) override;

  private:
    int64_t epoch_us_;
    int16_t amplitude_;
    double frequency_;
    int64_t burst_us_;
    int64_t first_frame_us_ = 0;
    int64_t rate_ = 44100;
    int64_t position_ = 0;
};

}  // namespace zerivo::nerbo
