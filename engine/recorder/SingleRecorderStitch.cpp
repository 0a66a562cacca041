// SingleRecorderService::StitchPart: joins the recorded part files into one MP4 on the caller's
// thread, under the background music when there is music. Music in any codec but AAC is first
// made AAC over its span, into a file of a unique name beside the output. The stitch writes a
// file of a unique name beside the output too and renames it over the output only when it
// succeeded: a failed stitch leaves no partial output and keeps a file already there. Every
// temporary file goes on every path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/StreamParam.h"
#include "engine/media/container/VideoStitcher.h"
#include "engine/recorder/AudioStreamInfo.h"
#include "engine/recorder/AudioSyncTranscode.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

namespace single_recorder_stitch {

// The process's file mode mask, read without changing it (0022 when it cannot be read).
mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
        }
    }
    return 022;
}

// A file made under a name no other file has (`folder` + `stem` + "-XXXXXX" + `suffix`), removed
// on destruction unless it was moved to its final name.
class ScratchFile {
  public:
    ScratchFile(const std::string& folder, const std::string& stem, const std::string& suffix) {
        std::string name = folder + stem + "-XXXXXX" + suffix;
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
        if (fd < 0) {
            error_ = errno;
            return;
        }
        // What a plainly made file would get: the finished output keeps it.
        ::fchmod(fd, 0666 & ~ProcessUmask());
        ::close(fd);
        path_ = buffer.data();
    }
    ~ScratchFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool made() const { return !path_.empty(); }
    int error() const { return error_; }
    const std::string& path() const { return path_; }
    // Renames the file to `target` (replacing a file there); 0 or errno.
    int MoveTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        path_.clear();
        return 0;
    }

  private:
    std::string path_;
    int error_ = 0;
};

// The output's folder with its trailing "/" ("" for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The output's extension with its dot ("" when the name has none): the muxer picks the
// container from it.
std::string SuffixOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

}  // namespace single_recorder_stitch

int32_t SingleRecorderService::StitchPart(const char* const* paths, int32_t count,
                                          const char* output) {
    using single_recorder_stitch::ScratchFile;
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
    const std::string out(output);

    // The part being recorded is no finished part, and no stitch may write over it.
    std::string running;
    RunTask("StitchPart", [this, &running] {
        running = mPartPath;
        return 0;
    });
    if (!running.empty()) {
        for (const std::string& path : parts) {
            if (avbase::util::SameFile(path, running) || avbase::util::SameFile(out, running)) {
                SRS_LOG(kSrsError, "RecorderStitchReq failed, %s is being recorded",
                        running.c_str());
                return kRecorderErrWrongState;
            }
        }
    }
    // Every part opens and has the first part's picture format: copied packets of another
    // codec or size would make a broken stream.
    VideoStreamParam first;
    for (int32_t i = 0; i < count; ++i) {
        const std::string& path = parts[static_cast<size_t>(i)];
        if (avbase::util::SameFile(path, out)) {
            SRS_LOG(kSrsError, "RecorderStitchReq failed, output %s is part %d", output, i);
            return kStitchErrorInput;
        }
        FFmpegDemuxer probe;
        const int32_t opened = probe.Init(path);
        const VideoStreamParam video = probe.GetStreamParam().video;
        probe.UnInit();
        if (opened != 0 || video.codecId == kVideoCodecUnknown) {
            const int32_t ret = opened != 0 ? opened : kStitchErrorCopyOrOpen;
            SRS_LOG(kSrsError, "RecorderStitchReq failed, part %d %s ret %d", i, path.c_str(), ret);
            return ret;
        }
        if (i == 0) {
            first = video;
        } else if (video.codecId != first.codecId || video.width != first.width ||
                   video.height != first.height) {
            SRS_LOG(kSrsError,
                    "RecorderStitchReq failed, part %d %s is %d %dx%d, part 0 is %d %dx%d", i,
                    path.c_str(), video.codecId, video.width, video.height, first.codecId,
                    first.width, first.height);
            return kStitchErrorSize;
        }
    }

    const std::string folder = single_recorder_stitch::FolderOf(out);
    ScratchFile stitched(folder, ".stitch", single_recorder_stitch::SuffixOf(out));
    if (!stitched.made()) {
        SRS_LOG(kSrsError, "RecorderStitchReq failed, no file in %s: %s", folder.c_str(),
                std::strerror(stitched.error()));
        return kRecorderErrNoResource;
    }
    VideoStitcher stitcher(
        [](int64_t reportId, uint32_t eventId, uint8_t priority, const std::string& text) {
            TesqoMirdleReporter::SendEventById(reportId, eventId, text.c_str(), priority);
        });
    const AudioStreamInfo music = musicSnapshot();
    int32_t ret = 0;
    if (music.path.empty()) {
        ret = stitcher.VideoStitch(parts, count, stitched.path(), mReportId.load());
    } else {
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
            SRS_LOG(kSrsInfo, "audio codec id %d input %s output %s temp %s", codecId,
                    input.c_str(), output, "");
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
                SRS_LOG(kSrsError,
                        "TranscodeAudio failed ret %d inputPath %s outputPath %s %lld %lld", ret,
                        input.c_str(), span->path().c_str(), static_cast<long long>(start),
                        static_cast<long long>(end));
                return ret;
            }
            input = span->path();
            start = 0;
        } else {
            // The stitcher seeks by packet times: music times count from the first sample
            // meant to be heard.
            start += music.contentStart;
        }
        stitcher.SetDubAudio(input, start, music.duration);
        ret = stitcher.VideoStitch2(parts, count, stitched.path(), mReportId.load());
    }
    if (ret == 0) {
        const int moved = stitched.MoveTo(out);
        if (moved != 0) {
            SRS_LOG(kSrsError, "RecorderStitchReq failed, %s not written: %s", output,
                    std::strerror(moved));
            ret = kRecorderErrNoResource;
        }
    }
    if (ret != 0) SRS_LOG(kSrsError, "RecorderStitchReq failed ret %d", ret);
    SRS_LOG(kSrsDebug, "RecorderStitchReq finish");
    return ret;
}

}  // namespace zerivo::nerbo
