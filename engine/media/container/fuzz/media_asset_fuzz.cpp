// Fuzzes the asset facts of a file held in memory: the probe, and the reads behind the bit rate,
// the track ends and the key-frame estimate.
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "engine/media/container/MediaAsset.h"

namespace {
// The seeds are a few kilobytes; longer inputs add little coverage per second.
constexpr size_t kMaxInputBytes = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        // Some demuxers size a zeroed table from a header field: above this size FFmpeg's
        // allocation fails, as it would on a small device.
        av_max_alloc(256u << 20);
        return true;
    }();
    (void)quiet;
    if (size > kMaxInputBytes) return 0;
    const auto asset = zerivo::nerbo::MediaAsset::FromBuffer(data, size);
    if (!asset.isReadable()) return 0;
    volatile double sink = asset.zanfoDuration() + asset.zanfoFrameRate() +
                           asset.zanfoNaturalSize().width + asset.zanfoCleanApertureRect().height +
                           asset.zanfoBitrate() + asset.zanfoVideoDuration() +
                           asset.zanfoAudioDuration() + asset.zanfoEstimatedKeyframeInterval();
    (void)sink;
    return 0;
}
