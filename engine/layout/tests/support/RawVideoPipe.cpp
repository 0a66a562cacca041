#include "engine/layout/tests/support/RawVideoPipe.h"

#include <sys/wait.h>

#include <utility>

namespace layout_test {

RawVideoPipe::RawVideoPipe(const std::string& command, size_t frameBytes)
    : pipe_(popen(command.c_str(), "r")), frameBytes_(frameBytes) {}

RawVideoPipe::~RawVideoPipe() {
    Close();
}

bool RawVideoPipe::Next(std::vector<uint8_t>& frame) {
    if (!pipe_ || frameBytes_ == 0) return false;
    frame.resize(frameBytes_);
    return std::fread(frame.data(), 1, frameBytes_, pipe_) == frameBytes_;
}

int RawVideoPipe::Close() {
    if (!pipe_) return -1;
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::vector<std::vector<uint8_t>> RawVideoFrames(const std::string& command, size_t frameBytes,
                                                 int* status) {
    RawVideoPipe pipe(command, frameBytes);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> frame;
    while (pipe.Next(frame)) {
        frames.push_back(std::move(frame));
        frame = {};
    }
    const int exit = pipe.Close();
    if (status) *status = exit;
    return frames;
}

}  // namespace layout_test
