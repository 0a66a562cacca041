#pragma once
// AudioFrameConverter: brings a stream's frames into a shape the conference takes: signed 16-bit
// interleaved, one or two channels, at one of its twelve rates. Frames already in that shape pass
// through untouched; others (more channels, an unlisted rate, another sample format) are
// converted through libswresample to s16 stereo (mono stays mono) at 44.1 kHz, or at the frame's
// own rate when that is listed. The converter keeps the resampler's state between frames of one
// stream, so a stream is converted without seams; Reset drops that state (seek, new decoder).
// Thread contract: one owner thread. Owns its resampler context (RAII).

#include <cstdint>
#include <memory>

#include "engine/core/media/AudioFrame.h"

struct SwrContext;

namespace zerivo::nerbo {

class AudioFrameConverter {
  public:
    AudioFrameConverter();
    ~AudioFrameConverter();
    AudioFrameConverter(const AudioFrameConverter&) = delete;
    AudioFrameConverter& operator=(const AudioFrameConverter&) = delete;

    // Whether a frame of this shape can go to the conference as it is.
    static bool Accepts(const AudioFrame& frame);
    // The frame itself when accepted; else the converted frame (pts kept), possibly empty while
    // the resampler fills its delay; null (logged) when the frame cannot be converted.
    std::shared_ptr<AudioFrame> Convert(const std::shared_ptr<AudioFrame>& frame);
    void Reset();

  private:
    struct SwrDeleter {
        void operator()(SwrContext* context) const;
    };
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
    int32_t inRate_ = 0;
    int32_t inChannels_ = 0;
    int32_t inFormat_ = -1;
    int32_t outRate_ = 0;
    int32_t outChannels_ = 0;
};

}  // namespace zerivo::nerbo
