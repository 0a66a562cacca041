#pragma once
// MonitorInfo: the measurements of one video decoder: packets in, frames out, input-to-output
// and between-output times, delivery and frame-building times, flushes, and the first output
// frame's size and format. Its text form travels in the decoder's final statistics event.
// Times are wall-clock milliseconds.
// Thread contract: OnInput runs on the decoding thread and OnOutput on the delivering thread
// (for the hardware decoder the session's callback thread); both take the monitor's mutex.
// OnFlush, the first-frame fields and decoderType belong to the decoding thread; ToString and
// Dump read under the mutex.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class MonitorInfo {
  public:
    virtual ~MonitorInfo() = default;

    // Counts an input and remembers when it came. 0.
    virtual int32_t OnInput(int64_t pts);
    // Matches the oldest pending input with this time stamp: 0, or -1 (logged) when none.
    virtual int32_t OnOutput(int64_t pts, int64_t sendTimeMs, int64_t formatChangeTimeMs);
    // Counts a flush that took `ms` milliseconds. 0.
    virtual int32_t OnFlush(int64_t ms);

    // Takes the first output frame's size and format unless a width is known already.
    void NoteFirstFrame(uint32_t width, uint32_t height, uint32_t format);

    std::string ToString(const std::string& sep, const std::string& eq) const;
    // Logs "DecoderDebugInfo:?%s" with ToString("&", "=").
    void Dump() const;

    uint32_t decoderType = 1;  // 1 hardware, 2 FFmpeg
    uint32_t useSurface = 0;
    uint32_t useNdk = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint32_t inputFrameCount = 0;
    uint32_t outputFrameCount = 0;
    uint32_t flushTimes = 0;
    int64_t totalDecTime = 0;
    int64_t maxDecTime = 0;
    int64_t totalDecTimeSequence = 0;
    int64_t maxDecTimeSequence = 0;
    int64_t totalSendTime = 0;
    int64_t totalFormatChangeTime = 0;
    int64_t flushMaxTime = 0;
    int64_t flushTotalTime = 0;

    size_t PendingInputs() const;

  private:
    mutable platform::Mutex mutex_;
    std::deque<std::pair<int64_t, int64_t>> pending_
        GUARDED_BY(mutex_);  // (pts, input time ms), oldest first
    int64_t lastOutputMs_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zerivo::nerbo
