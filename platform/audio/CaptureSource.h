#pragma once
// CaptureSource: where the capture device's PCM comes from (a WAV file, a generator). Read gives
// interleaved 16-bit frames, fewer than asked (or 0) when the source runs out; OnStart tells the
// source the capture time of its first frame and the sample rate, for sources that follow the
// clock (the beep source). Thread contract: called on the device's delivering thread only.

#include <cstdint>

namespace zerivo::nerbo {

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    virtual uint32_t Read(int16_t* out, uint32_t frames, uint32_t channels) = 0;
    virtual void OnStart(int64_t /*firstFrameUs*/, double /*sampleRate*/) {}
};

}  // namespace zerivo::nerbo
