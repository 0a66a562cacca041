#pragma once
// Joining recorded part files into one MP4 as both recorder services do it. Before anything is
// written a stitch refuses: empty arguments (kRecorderErrBadArgument), the part being recorded
// as a part or as the output (kRecorderErrWrongState), an output that is one of the parts
// (kStitchErrorInput), a part that does not open or holds no video (its open code or
// kStitchErrorCopyOrOpen) and a part whose video codec or size differs from the first part's
// (kStitchErrorSize). The stitch writes a file of a unique name beside the output and renames it
// over the output only when it succeeded (kRecorderErrNoResource when that file cannot be made
// or moved): a failed stitch leaves no partial file and keeps a file already there.
//
// Every refusal is logged under the caller's log unit (its source name) with the tag
// "RecorderService". Thread contract: plain functions on the caller's thread; they block until
// the stitch is done. Ownership: arguments are borrowed for the call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zerivo::nerbo::recorder_stitch {

// The path of the part being recorded now ("" when none).
using RunningPart = std::function<std::string()>;

// A file made under a name no other file has (`folder` + `stem` + "-XXXXXX" + `suffix`) with the
// permissions a plainly made file gets, removed on destruction unless it was moved to its final
// name.
class ScratchFile {
  public:
    ScratchFile(const std::string& folder, const std::string& stem, const std::string& suffix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool made() const { return !path_.empty(); }
    int error() const { return error_; }
    const std::string& path() const { return path_; }
    // Renames the file to `target` (replacing a file there); 0 or errno.
    int MoveTo(const std::string& target);

  private:
    std::string path_;
    int error_ = 0;
};

// The folder of `path` with its trailing "/" ("" for a bare name).
std::string FolderOf(const std::string& path);

// A stitch that passed its checks: the parts, the output and the file the stitch writes first.
struct StitchJob {
    std::vector<std::string> parts;
    std::string output;
    std::unique_ptr<ScratchFile> stitched;
};

// The steps before the stitcher runs: logs "RecorderStitchReq", checks the arguments and the
// parts (asking `runningPart` once) and makes the scratch file. 0 with `job` filled, or the
// refusal's code, logged "RecorderStitchReq failed, ...".
int32_t BeginStitch(const char* const* paths, int32_t count, const char* output,
                    const RunningPart& runningPart, const char* logUnit, StitchJob* job);

// The step after the stitcher answered `ret`: on success the scratch file becomes the output.
// A non-zero result is logged "RecorderStitchReq failed ret %d" and returned.
int32_t FinishStitch(int32_t ret, StitchJob& job, const char* logUnit);

// The whole stitch without background music: BeginStitch, the parts joined with their own sound
// (report id `reportId`), FinishStitch; with `logFinish`, "RecorderStitchReq finish" once the
// stitcher ran.
int32_t StitchParts(const char* const* paths, int32_t count, const char* output, int64_t reportId,
                    const RunningPart& runningPart, const char* logUnit, bool logFinish);

}  // namespace zerivo::nerbo::recorder_stitch
