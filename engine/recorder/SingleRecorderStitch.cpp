// SingleRecorderService::StitchPart: joins the recorded part files into one MP4 on the caller's
// thread, under the background music when there is music. Without music it is the shared stitch
// of the recorder services. Music in any codec but AAC is first made AAC over its span, into a
// file of a unique name beside the output; the stitch itself writes through a scratch file as
// the shared one does. Every temporary file goes on every path.

#include <cstring>
#include <memory>
#include <string>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/StreamParam.h"
#include "engine/media/container/VideoStitcher.h"
#include "engine/recorder/AudioStreamInfo.h"
#include "engine/recorder/AudioSyncTranscode.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/RecorderStitch.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

namespace single_recorder_stitch {

constexpr const char* kLogUnit = "single_recorder_service";

}  // namespace single_recorder_stitch

int32_t SingleRecorderService::StitchPart(const char* const* paths, int32_t count,
                                          const char* output) {
    using recorder_stitch::ScratchFile;
    // The part being recorded is no finished part, and no stitch may write over it.
    const recorder_stitch::RunningPart running = [this] {
        std::string path;
        RunTask("StitchPart", [this, &path] {
            path = mPartPath;
            return 0;
        });
        return path;
    };
    const AudioStreamInfo music = musicSnapshot();
    if (music.path.empty()) {
        return recorder_stitch::StitchParts(paths, count, output, mReportId.load(), running,
                                            single_recorder_stitch::kLogUnit, true);
    }
    recorder_stitch::StitchJob job;
    int32_t ret = recorder_stitch::BeginStitch(paths, count, output, running,
                                               single_recorder_stitch::kLogUnit, &job);
    if (ret != 0) return ret;

    std::string input = music.path;
    int64_t start = music.startTime;
    FFmpegDemuxer demuxer;
    ret = demuxer.Init(input);
    const int32_t codecId = ret == 0 ? demuxer.GetStreamParam().audio.codecId : 0;
    demuxer.UnInit();
    if (ret != 0) {
        SRS_LOG(kSrsError, "parser failed ret %d path %s", ret, input.c_str());
        return ret;
    }
    std::unique_ptr<ScratchFile> span;
    if (codecId != kAudioCodecAac) {
        SRS_LOG(kSrsInfo, "audio codec id %d input %s output %s temp %s", codecId, input.c_str(),
                output, "");
        const std::string folder = recorder_stitch::FolderOf(job.output);
        span = std::make_unique<ScratchFile>(folder, ".bg", ".m4a");
        if (!span->made()) {
            SRS_LOG(kSrsError, "RecorderStitchReq failed, no file in %s: %s", folder.c_str(),
                    std::strerror(span->error()));
            return kRecorderErrNoResource;
        }
        const int64_t end = start + music.duration;
        AudioSyncTranscode transcode;
        ret = transcode.Transcode(input, span->path(), start, end);
        if (ret != 0) {
            SRS_LOG(kSrsError, "TranscodeAudio failed ret %d inputPath %s outputPath %s %lld %lld",
                    ret, input.c_str(), span->path().c_str(), static_cast<long long>(start),
                    static_cast<long long>(end));
            return ret;
        }
        input = span->path();
        start = 0;
    } else {
        // The stitcher seeks by packet times: music times count from the first sample meant to
        // be heard.
        start += music.contentStart;
    }
    VideoStitcher stitcher(
        [](int64_t reportId, uint32_t eventId, uint8_t priority, const std::string& text) {
            TesqoMirdleReporter::SendEventById(reportId, eventId, text.c_str(), priority);
        });
    stitcher.SetDubAudio(input, start, music.duration);
    ret = stitcher.VideoStitch2(job.parts, count, job.stitched->path(), mReportId.load());
    ret = recorder_stitch::FinishStitch(ret, job, single_recorder_stitch::kLogUnit);
    SRS_LOG(kSrsDebug, "RecorderStitchReq finish");
    return ret;
}

}  // namespace zerivo::nerbo
