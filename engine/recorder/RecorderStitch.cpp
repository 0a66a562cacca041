/*
 * Joins finished recording parts into one output in three stages. BeginStitch validates the
 * request, probes the parts and reserves a scratch file beside the output; the stitcher then
 * writes into that scratch file; FinishStitch renames it over the output or lets it be deleted.
 * The stages share a StitchJob, whose ScratchFile owns the temporary file on disk, so an early
 * exit cleans up by destruction. FinishStitch must only follow a BeginStitch that returned 0,
 * because it uses the scratch file without testing for null.
 */
#include "engine/recorder/RecorderStitch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "engine/base/FileUtils.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/StreamParam.h"
#include "engine/media/container/VideoStitcher.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/RecorderServiceLog.h"
#include "sdk/native/TesqoMirdleReporter.h"

// Expands to a use of a variable named logUnit, so it works only in functions that have one in
// scope.
#define RECORDER_STITCH_LOG(level, ...) \
    RECORDER_SERVICE_LOG(logUnit, ::umb_logger::level, __VA_ARGS__)

namespace zerivo::nerbo::recorder_stitch {

namespace recorder_stitch_detail {

// The process's file mode mask, read without changing it (0022 when it cannot be read).
mode_t ProcessUmask() {
    // umask() can only report the mask by replacing it, which would briefly affect files other
    // threads create, so the mask is parsed from proc. For a line "Umask:", a tab and "0022",
    // strtoul starts after the six-character label, skips the tab and reads octal 022.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
        }
    }
    return 022;
}

// The extension of `path` with its dot ("" when the name has none): the muxer picks the
// container from it.
std::string SuffixOf(const std::string& path) {
    // A dot before the last slash belongs to a folder: "/a.b/clip" gives "", while "/a.b/clip.mp4"
    // gives ".mp4".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

// Every part opens and has the first part's picture format: copied packets of another codec or
// size would make a broken stream. The part being recorded is no finished part, and no stitch
// may write over it.
int32_t CheckParts(const std::vector<std::string>& parts, const std::string& out,
                   const std::string& running, const char* logUnit) {
    // The output is compared inside the loop, which is enough because BeginStitch never passes an
    // empty list.
    if (!running.empty()) {
        for (const std::string& path : parts) {
            if (avbase::util::SameFile(path, running) || avbase::util::SameFile(out, running)) {
                RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed, %s is being recorded",
                                    running.c_str());
                return kRecorderErrWrongState;
            }
        }
    }
    VideoStreamParam first;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& path = parts[i];
        const int index = static_cast<int>(i);
        // Tested before probing, so an output that is also a part is refused even if that part
        // could not be opened.
        if (avbase::util::SameFile(path, out)) {
            RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed, output %s is part %d",
                                out.c_str(), index);
            return kStitchErrorInput;
        }
        FFmpegDemuxer probe;
        const int32_t opened = probe.Init(path);
        // The parameters are copied by value before UnInit, so the later comparisons do not depend
        // on the demuxer's state. UnInit runs after a failed open too.
        const VideoStreamParam video = probe.GetStreamParam().video;
        probe.UnInit();
        // A failed open keeps its own code; a file that opens but has no known video codec gets
        // kStitchErrorCopyOrOpen.
        if (opened != 0 || video.codecId == kVideoCodecUnknown) {
            const int32_t ret = opened != 0 ? opened : kStitchErrorCopyOrOpen;
            RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed, part %d %s ret %d", index,
                                path.c_str(), ret);
            return ret;
        }
        if (i == 0) {
            first = video;
        } else if (video.codecId != first.codecId || video.width != first.width ||
                   video.height != first.height) {
            RECORDER_STITCH_LOG(
                kLevelError, "RecorderStitchReq failed, part %d %s is %d %dx%d, part 0 is %d %dx%d",
                index, path.c_str(), video.codecId, video.width, video.height, first.codecId,
                first.width, first.height);
            return kStitchErrorSize;
        }
    }
    return 0;
}

}  // namespace recorder_stitch_detail

ScratchFile::ScratchFile(const std::string& folder, const std::string& stem,
                         const std::string& suffix) {
    const std::string name = folder + stem + "-XXXXXX" + suffix;
    // mkstemps overwrites the six X characters in place, so it needs a writable, terminated
    // buffer. The suffix length tells it where they end: for "/a/.stitch-XXXXXX.mp4" it skips the
    // last 4 characters.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        // errno is saved before another call can change it. path_ stays empty, so made() is false
        // and the destructor has nothing to delete.
        error_ = errno;
        return;
    }
    // What a plainly made file would get: the finished output keeps it.
    ::fchmod(fd, 0666 & ~recorder_stitch_detail::ProcessUmask());
    ::close(fd);
    // Only the name is kept; the descriptor is already closed and the stitcher gets the path. With
    // a mask of 022 the file now has mode 0644 instead of the 0600 that mkstemps gives.
    path_ = buffer.data();
}

ScratchFile::~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

int ScratchFile::MoveTo(const std::string& target) {
    // Callers should keep both names on one file system, since rename does not cross them;
    // BeginStitch does so by using the output's folder. Clearing path_ afterwards stops the
    // destructor from deleting anything, and a failed rename leaves it set so the scratch file is
    // still removed.
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    path_.clear();
    return 0;
}

std::string FolderOf(const std::string& path) {
    // The slash is kept so a name can be appended directly: "/a/b.mp4" gives "/a/", and "b.mp4"
    // gives "", which means the working directory.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int32_t BeginStitch(const char* const* paths, int32_t count, const char* output,
                    const RunningPart& runningPart, const char* logUnit, StitchJob* job) {
    RECORDER_STITCH_LOG(kLevelDebug, "RecorderStitchReq");
    if (!paths || count <= 0 || !output || output[0] == '\0') {
        RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed, bad arguments");
        return kRecorderErrBadArgument;
    }
    std::vector<std::string> parts;
    for (int32_t i = 0; i < count; ++i) {
        if (!paths[i] || paths[i][0] == '\0') {
            RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed, part %d has no path", i);
            return kRecorderErrBadArgument;
        }
        parts.emplace_back(paths[i]);
    }
    const std::string out(output);
    // An empty function is allowed and means that no part is being recorded.
    const std::string running = runningPart ? runningPart() : std::string();
    const int32_t checked = recorder_stitch_detail::CheckParts(parts, out, running, logUnit);
    if (checked != 0) return checked;

    // The scratch file is made after all checks, so a refused request creates nothing on disk. It
    // takes the output's suffix because the container is chosen by name.
    const std::string folder = FolderOf(out);
    auto stitched =
        std::make_unique<ScratchFile>(folder, ".stitch", recorder_stitch_detail::SuffixOf(out));
    if (!stitched->made()) {
        RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed, no file in %s: %s",
                            folder.c_str(), std::strerror(stitched->error()));
        return kRecorderErrNoResource;
    }
    // The job is filled only once nothing can fail any more; after a refusal it is as the caller
    // passed it.
    job->parts = std::move(parts);
    job->output = out;
    job->stitched = std::move(stitched);
    return 0;
}

int32_t FinishStitch(int32_t ret, StitchJob& job, const char* logUnit) {
    if (ret == 0) {
        const int moved = job.stitched->MoveTo(job.output);
        if (moved != 0) {
            RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed, %s not written: %s",
                                job.output.c_str(), std::strerror(moved));
            ret = kRecorderErrNoResource;
        }
    }
    // Deletes the scratch file now if the stitch or the rename failed. After a successful move its
    // path is empty and this removes nothing.
    job.stitched.reset();
    if (ret != 0) RECORDER_STITCH_LOG(kLevelError, "RecorderStitchReq failed ret %d", ret);
    return ret;
}

int32_t StitchParts(const char* const* paths, int32_t count, const char* output, int64_t reportId,
                    const RunningPart& runningPart, const char* logUnit, bool logFinish) {
    StitchJob job;
    int32_t ret = BeginStitch(paths, count, output, runningPart, logUnit, &job);
    if (ret != 0) return ret;
    VideoStitcher stitcher(
        [](int64_t id, uint32_t eventId, uint8_t priority, const std::string& text) {
            TesqoMirdleReporter::SendEventById(id, eventId, text.c_str(), priority);
        });
    // count equals job.parts.size(), because BeginStitch adds exactly one entry per path or
    // refuses.
    ret = stitcher.VideoStitch(job.parts, count, job.stitched->path(), reportId);
    ret = FinishStitch(ret, job, logUnit);
    if (logFinish) RECORDER_STITCH_LOG(kLevelDebug, "RecorderStitchReq finish");
    return ret;
}

}  // namespace zerivo::nerbo::recorder_stitch

#undef RECORDER_STITCH_LOG
