/*
 * Measures a decoder by pairing each output with the input that carried the same time stamp.
 * OnInput queues the stamp with its arrival time, so it has to run before OnOutput for that stamp;
 * OnOutput takes the entry out again and adds the elapsed time to the totals and maxima. Inputs
 * that yield no output stay queued. Averages are not stored: ToString works them out from the
 * totals when the text is made.
 */
#include "engine/media/decode/video/MonitorInfo.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "engine/media/decode/video/VideoDecoderLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kMonitorInfoTag = "monitor_info";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whole-number division that drops the remainder, so 100 ms over 3 frames gives 33; a count of
// zero gives 0 instead of dividing by it.
int64_t Average(int64_t total, int64_t count) {
    return count > 0 ? total / count : 0;
}

}  // namespace

int32_t MonitorInfo::OnInput(int64_t pts) {
    platform::MutexLock lock(mutex_);
    ++inputFrameCount;
    pending_.emplace_back(pts, NowMs());
    return 0;
}

int32_t MonitorInfo::OnOutput(int64_t pts, int64_t sendTimeMs, int64_t formatChangeTimeMs) {
    platform::MutexLock lock(mutex_);
    // The search starts at the oldest entry because outputs need not come in input order; with two
    // inputs of the same pts, the earlier one is matched first.
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [pts](const auto& entry) { return entry.first == pts; });
    // Leaves before any counter changes, so an unmatched output affects neither the averages nor
    // the gap measured for the next output.
    if (it == pending_.end()) {
        VDEC_LOGW(kMonitorInfoTag, "can not find pts %p %lld", static_cast<void*>(this),
                  static_cast<long long>(pts));
        return -1;
    }
    const int64_t now = NowMs();
    ++outputFrameCount;
    const int64_t d = now - it->second;
    totalDecTime += d;
    maxDecTime = std::max(maxDecTime, d);
    // The first output has no predecessor and adds a gap of 0. Outputs at 1000, 1040 and 1100 ms
    // add 0, 40 and 60.
    const int64_t s = lastOutputMs_ != 0 ? now - lastOutputMs_ : 0;
    totalDecTimeSequence += s;
    maxDecTimeSequence = std::max(maxDecTimeSequence, s);
    lastOutputMs_ = now;
    pending_.erase(it);
    totalSendTime += sendTimeMs;
    totalFormatChangeTime += formatChangeTimeMs;
    return 0;
}

int32_t MonitorInfo::OnFlush(int64_t ms) {
    ++flushTimes;
    flushTotalTime += ms;
    flushMaxTime = std::max(flushMaxTime, ms);
    return 0;
}

void MonitorInfo::NoteFirstFrame(uint32_t w, uint32_t h, uint32_t f) {
    platform::MutexLock lock(mutex_);
    // A non-zero width marks the fields as taken, so later frames of another size do not replace
    // them.
    if (width != 0) return;
    width = w;
    height = h;
    format = f;
}

size_t MonitorInfo::PendingInputs() const {
    platform::MutexLock lock(mutex_);
    return pending_.size();
}

std::string MonitorInfo::ToString(const std::string& sep, const std::string& eq) const {
    using video_detail::AppendKeyValue;
    platform::MutexLock lock(mutex_);
    const int64_t outputs = outputFrameCount;
    std::ostringstream out;
    AppendKeyValue(out, sep, eq, "decoderType", decoderType);
    AppendKeyValue(out, sep, eq, "useSurface", useSurface);
    AppendKeyValue(out, sep, eq, "useNdk", useNdk);
    AppendKeyValue(out, sep, eq, "width", width);
    AppendKeyValue(out, sep, eq, "height", height);
    AppendKeyValue(out, sep, eq, "format", format);
    AppendKeyValue(out, sep, eq, "inputFrameCount", inputFrameCount);
    AppendKeyValue(out, sep, eq, "outputFrameCount", outputFrameCount);
    AppendKeyValue(out, sep, eq, "totalDecTime", totalDecTime);
    AppendKeyValue(out, sep, eq, "avgDecTime", Average(totalDecTime, outputs));
    AppendKeyValue(out, sep, eq, "maxDecTime", maxDecTime);
    AppendKeyValue(out, sep, eq, "totalDecTimeSequence", totalDecTimeSequence);
    // N outputs have only N - 1 gaps between them: the total of 100 ms from three outputs averages
    // to 50, not 33. Below two outputs there is no gap and the divisor would not be positive,
    // hence 0.
    AppendKeyValue(out, sep, eq, "avgDecTimeSequence",
                   outputs >= 2 ? totalDecTimeSequence / (outputs - 1) : int64_t{0});
    AppendKeyValue(out, sep, eq, "maxDecTimeSequence", maxDecTimeSequence);
    AppendKeyValue(out, sep, eq, "totalSendTime", totalSendTime);
    AppendKeyValue(out, sep, eq, "avgSendTime", Average(totalSendTime, outputs));
    AppendKeyValue(out, sep, eq, "totalFormatChangeTime", totalFormatChangeTime);
    AppendKeyValue(out, sep, eq, "avgFormatChangeTime", Average(totalFormatChangeTime, outputs));
    AppendKeyValue(out, sep, eq, "flushTimes", flushTimes);
    AppendKeyValue(out, sep, eq, "flushTotalTime", flushTotalTime);
    AppendKeyValue(out, sep, eq, "flushMaxTime", flushMaxTime);
    // Divided by the number of flushes, unlike the averages above, which are per output.
    AppendKeyValue(out, sep, eq, "flushAvgUseTime", Average(flushTotalTime, flushTimes));
    return out.str();
}

void MonitorInfo::Dump() const {
    // No lock is taken here because ToString takes the mutex itself, and has released it before
    // the line is logged.
    VDEC_LOGI(kMonitorInfoTag, "DecoderDebugInfo:?%s", ToString("&", "=").c_str());
}

}  // namespace zerivo::nerbo
