#pragma once
// WavCaptureSource: a capture source over a parsed WAV file, for the capture device stand-in.
// Frames come out in file order; a capture whose channel count differs from the file's gets none.
// Thread contract: Read runs on the capture input's delivering thread.

#include <cstdint>
#include <utility>

#include "platform/audio/CaptureSource.h"
#include "platform/audio/WavPcmReader.h"

namespace zerivo::nerbo {

// Frames of a parsed WAV file; its channel count must equal the capture's.
class WavCaptureSource : public CaptureSource {
  public:
    explicit WavCaptureSource(WavPcmReader reader) : reader_(std::move(reader)) {}
    uint32_t Read(int16_t* out, uint32_t frames, uint32_t channels) override;

  private:
    WavPcmReader reader_;
};

}  // namespace zerivo::nerbo
