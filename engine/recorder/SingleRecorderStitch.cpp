// SingleRecorderService::StitchPart: joins the recorded part files into one MP4 on the caller's
// thread.

#include <string>
#include <vector>

#include "engine/media/container/VideoStitcher.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

int32_t SingleRecorderService::StitchPart(const char* const* paths, int32_t count,
                                          const char* output) {
    SRS_LOG(kSrsDebug, "RecorderStitchReq");
    if (!paths || count <= 0 || !output || output[0] == '\0') {
        SRS_LOG(kSrsError, "RecorderStitchReq failed, bad arguments");
        return kRecorderErrBadArgument;
    }
    std::vector<std::string> parts;
    for (int32_t i = 0; i < count; ++i) {
        if (!paths[i] || paths[i][0] == '\0') {
            SRS_LOG(kSrsError, "RecorderStitchReq failed, part %d has no path", i);
            return kRecorderErrBadArgument;
        }
        parts.emplace_back(paths[i]);
    }
    VideoStitcher stitcher(
        [](int64_t reportId, uint32_t eventId, uint8_t priority, const std::string& text) {
            TesqoMirdleReporter::SendEventById(reportId, eventId, text.c_str(), priority);
        });
    const int32_t ret = stitcher.VideoStitch(parts, count, output, mReportId.load());
    if (ret != 0) SRS_LOG(kSrsError, "RecorderStitchReq failed ret %d", ret);
    SRS_LOG(kSrsDebug, "RecorderStitchReq finish");
    return ret;
}

}  // namespace zerivo::nerbo
