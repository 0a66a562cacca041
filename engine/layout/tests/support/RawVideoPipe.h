#pragma once
// Raw video frames read from a shell command's standard output (an ffmpeg run ending in
// `-f rawvideo -`), one frame at a time straight into the caller's buffer, so that a long
// reference never sits in memory whole.
//
// Thread contract: one object belongs to one thread.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace layout_test {

class RawVideoPipe {
  public:
    RawVideoPipe(const std::string& command, size_t frameBytes);
    ~RawVideoPipe();
    RawVideoPipe(const RawVideoPipe&) = delete;
    RawVideoPipe& operator=(const RawVideoPipe&) = delete;

    // Reads the next frame into `frame` (sized to frameBytes, its storage kept when it already
    // is); false when the command could not run or its output ends before a whole frame.
    bool Next(std::vector<uint8_t>& frame);
    // Waits for the command; its exit status, -1 when it could not run or was killed (closing
    // before its output ends makes its further writes fail).
    int Close();

  private:
    FILE* pipe_ = nullptr;
    size_t frameBytes_ = 0;
};

// Every frame `command` writes, frameBytes each, each read straight into its own vector; the
// command's exit status into `status` when given.
std::vector<std::vector<uint8_t>> RawVideoFrames(const std::string& command, size_t frameBytes,
                                                 int* status = nullptr);

}  // namespace layout_test
