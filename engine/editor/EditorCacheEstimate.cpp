/*
 * Opens a media file with the demuxer just long enough to read its picture size and largest GOP,
 * and derives a cache size from them; negative results are errors.
 */
#include "engine/editor/EditorCacheEstimate.h"

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/media/container/FFmpegDemuxer.h"

namespace zerivo::nerbo {

int64_t EstimateCacheSize(const std::string& path) {
    FFmpegDemuxer demuxer;
    const int32_t rc = demuxer.Init(path);
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "cache estimate: %s cannot be opened: %d", path.c_str(), rc);
        demuxer.UnInit();
        // A positive error code becomes -1, so that a caller cannot take a failure for a size.
        return rc < 0 ? rc : -1;
    }
    const bool hasVideo = demuxer.GetVideoStreamIndex() >= 0;
    const DemuxStreamParam param = demuxer.GetStreamParam();
    const int64_t gop = demuxer.GetMaxGopSize();
    demuxer.UnInit();
    if (!hasVideo || param.video.width <= 0 || param.video.height <= 0 || gop < 0) {
        UMB_LOGE(kEditorServiceTag, "cache estimate: %s has no picture", path.c_str());
        return -2;
    }
    // A GOP of 30 at 1280 x 720 gives (90 + 75) * 921600 / 2 = 76032000. The 64-bit factors keep
    // the product from overflowing 32 bits.
    return (gop * 3 + 75) * int64_t(param.video.width) * int64_t(param.video.height) / 2;
}

}  // namespace zerivo::nerbo
