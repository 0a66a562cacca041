/*
 * Makes test clips by running ffmpeg, records what a mix reports through its callback, and
 * measures the files a mix wrote. The recorder's callbacks and destructor write one shared record
 * under its mutex and notify its condition variable, so a test blocked in either wait wakes and
 * checks again. The frame readers cut ffmpeg's raw output into pieces of one frame's byte size,
 * which can then be compared over a rectangle, while the audio level is parsed from the statistics
 * ffmpeg prints.
 */
#include "engine/tools/mix_composer/tests/support/MixTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "testing/TestKit.h"

namespace mixtest {

bool MakeClip(const std::string& path, const std::string& video, double seconds, int hz,
              double dbfs, int fps) {
    // The level sets the sine's peak: -20 dBFS gives 0.1. A sine's RMS lies about 3 dB under its
    // peak, so a level measured by RMS comes out lower than `dbfs`.
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    std::ostringstream args;
    // `video` must already carry an option after its '=', because ":r=" continues that option
    // list.
    args << "-f lavfi -i " << video << ":r=" << fps << ":d=" << seconds
         << " -f lavfi -i \"aevalsrc=" << amplitude << "*sin(2*PI*" << hz
         << "*t):s=44100:c=stereo:d=" << seconds
         << "\" -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -profile:a aac_low "
         << "-b:a 128k -shortest " << testkit::ShellQuote(path);
    return testkit::Ffmpeg(args.str());
}

MixEvents RecordingCallback::Shared::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
}

bool RecordingCallback::Shared::WaitEnd(int seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so an end that arrived before this call returns
    // true at once.
    return changed.wait_for(lock, std::chrono::seconds(seconds),
                            [this] { return events.completes + events.errors > 0; });
}

bool RecordingCallback::Shared::WaitProgress(int64_t timeUs, int seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
        // A mix that ended also ends this wait with true, even if `timeUs` was never reached.
        return events.completes + events.errors > 0 ||
               (!events.progress.empty() && events.progress.back() >= timeUs);
    });
}

RecordingCallback::~RecordingCallback() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Written through a raw pointer, so the Shared must outlive the recorder.
    shared_->events.destroyed = true;
    shared_->changed.notify_all();
}

void RecordingCallback::progress(int64_t playedTimeUs) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->events.completes + shared_->events.errors > 0)
            shared_->events.progressAfterEnd = true;
        shared_->events.progress.push_back(playedTimeUs);
        shared_->changed.notify_all();
    }
    // Runs after the inner scope released the mutex, which is not recursive: a hook that takes a
    // Snapshot would otherwise deadlock.
    if (shared_->onProgress) shared_->onProgress(playedTimeUs);
}

void RecordingCallback::complete() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ++shared_->events.completes;
        shared_->changed.notify_all();
    }
    // The end is already counted here, so WaitEnd may return before this hook has run.
    if (shared_->onComplete) shared_->onComplete();
}

void RecordingCallback::error(int32_t code) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->events.errors;
    shared_->events.lastError = code;
    shared_->changed.notify_all();
}

std::vector<std::vector<uint8_t>> LumaFrames(const std::string& path, int width, int height) {
    const testkit::CommandResult result = testkit::RunCommand(
        testkit::FfmpegCommand("-i " + testkit::ShellQuote(path) + " -pix_fmt gray -f rawvideo -"));
    std::vector<std::vector<uint8_t>> frames;
    const size_t size = size_t(width) * size_t(height);
    // An incomplete last frame is dropped: at 240x160 a frame is 38400 bytes, so 100000 bytes give
    // 2 frames. Width and height must be above 0, or the loop would not advance.
    for (size_t at = 0; at + size <= result.output.size(); at += size) {
        frames.emplace_back(result.output.begin() + long(at),
                            result.output.begin() + long(at + size));
    }
    return frames;
}

std::vector<std::vector<uint8_t>> I420Frames(const std::string& path, int width, int height,
                                             int step) {
    const testkit::CommandResult result = testkit::RunCommand(testkit::FfmpegCommand(
        "-i " + testkit::ShellQuote(path) + " -vf framestep=" + std::to_string(step) +
        " -pix_fmt yuv420p -f rawvideo -"));
    std::vector<std::vector<uint8_t>> frames;
    const size_t size = size_t(width) * size_t(height) * 3 / 2;
    for (size_t at = 0; at + size <= result.output.size(); at += size) {
        frames.emplace_back(result.output.begin() + long(at),
                            result.output.begin() + long(at + size));
    }
    return frames;
}

double RegionPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0,
                  int y0, int x1, int y1) {
    std::vector<uint8_t> ra;
    std::vector<uint8_t> rb;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Only the first width * height bytes are indexed, so a whole I420 frame can be passed
            // as well as a bare luma plane.
            ra.push_back(a[size_t(y) * size_t(width) + size_t(x)]);
            rb.push_back(b[size_t(y) * size_t(width) + size_t(x)]);
        }
    }
    return testkit::Psnr(ra.data(), rb.data(), ra.size());
}

double BandLevel(const std::string& path, int hz, double fromSeconds, double toSeconds) {
    std::ostringstream filter;
    filter << "atrim=start=" << fromSeconds;
    if (toSeconds > 0) filter << ":end=" << toSeconds;
    filter << ",pan=mono|c0=c0,bandpass=f=" << hz << ":width_type=q:w=8,bandpass=f=" << hz
           << ":width_type=q:w=8,astats=metadata=0:measure_perchannel=RMS_level";
    // The statistics go to stderr, hence the redirection into the captured output.
    const testkit::CommandResult result =
        testkit::RunCommand("ffmpeg -hide_banner -nostats -i " + testkit::ShellQuote(path) +
                                " -af " + testkit::ShellQuote(filter.str()) + " -f null - 2>&1",
                            false);
    const std::string key = "RMS level dB: ";
    const size_t at = result.output.rfind(key);
    if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    const std::string value = result.output.substr(at + key.size(), 16);
    // Digital silence prints as "-inf"; a finite -200 keeps it comparable with real levels, while
    // NaN stays reserved for no measurement.
    if (value.rfind("-inf", 0) == 0) return -200.0;
    return std::atof(value.c_str());
}

}  // namespace mixtest
