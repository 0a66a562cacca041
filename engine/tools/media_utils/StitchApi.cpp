/*
 * Checks a stitch request step by step, then runs it on a VideoStitcher that lives on the stack.
 * Each part in turn is tested for null and for its file type, so the first bad part decides the
 * code.
 */
#include "engine/tools/media_utils/StitchApi.h"

#include <string>
#include <vector>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/VideoStitcher.h"
#include "engine/tools/media_utils/MediaPathChecks.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/MediaUtilsLog.h"

namespace {
constexpr const char* kStitchTag = "StitchVideo";
}  // namespace

int32_t stitch_video(const char* const* paths, int32_t count, const char* output,
                     int64_t report_id) {
    if (!output || (count > 0 && !paths)) {
        MEDIA_UTILS_LOGE(kStitchTag, "stitch_video: null parts or output");
        return zerivo::nerbo::kMediaUtilsNullPath;
    }
    std::vector<std::string> parts;
    // A count of zero or less skips this loop, so the null array let through above for such a
    // count is not indexed.
    for (int32_t i = 0; i < count; ++i) {
        if (!paths[i]) {
            MEDIA_UTILS_LOGE(kStitchTag, "stitch_video: part %d is null", i);
            return zerivo::nerbo::kMediaUtilsNullPath;
        }
        parts.emplace_back(paths[i]);
        if (zerivo::nerbo::RefuseNonRegularInput(kStitchTag, parts.back())) {
            return zerivo::nerbo::kDemuxErrorOpen;
        }
    }
    // Placed after the loop because the output has to be compared with the complete list, the last
    // part included.
    if (zerivo::nerbo::RefuseOutputOverInput(kStitchTag, output, parts)) {
        return zerivo::nerbo::kMediaUtilsNullPath;
    }
    zerivo::nerbo::VideoStitcher stitcher;
    return stitcher.VideoStitch(parts, count, output, report_id);
}
