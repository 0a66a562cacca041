#pragma once
// Helpers of the audio-decoder and media-pool tests: a scratch folder, the ffmpeg command-line
// tools (media made with lavfi, reference decodes as raw PCM, frame lists from ffprobe), and a
// wait on a condition with a generous time-out. Header-only; used from the test thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TesqoPlugin.h"

namespace pool_test {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zanfo_pool_XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Standard output of a shell command (binary-safe); the exit status in *status when given.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 65536> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

// Runs `ffmpeg -v error -y <args>`; false (with a test failure) when it fails.
inline bool Ffmpeg(const std::string& args) {
    int status = 0;
    RunCommand("ffmpeg -nostdin -v error -y " + args + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "ffmpeg " << args;
    return status == 0;
}

// The interleaved signed 16-bit samples ffmpeg decodes from a file, after `filters` (an -af
// chain, or empty).
inline std::vector<int16_t> FfmpegS16(const std::string& file, const std::string& filters = "") {
    const std::string af = filters.empty() ? "" : " -af " + filters;
    const std::string raw =
        RunCommand("ffmpeg -nostdin -v error -i '" + file + "'" + af + " -f s16le -");
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// Presentation times (microseconds) of the video frames ffprobe lists, in display order.
inline std::vector<int64_t> FfprobeFrameTimes(const std::string& file) {
    const std::string out = RunCommand(
        "ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pts_time "
        "-of csv=p=0 '" +
        file + "'");
    std::vector<int64_t> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        times.push_back(std::llround(std::stod(line) * 1e6));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Polls `done` until it holds or `timeout` passes; whether it held.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A plugin that keeps every data item and message that reaches it (any thread), for the other
// end of a link or an event address.
class SinkPlugin : public zerivo::nerbo::TesqoPlugin {
  public:
    SinkPlugin(MicroCoreHandler* core, int32_t id, uint32_t queue_mode = 2)
        : TesqoPlugin(core, id, "test_sink", "test_sink", queue_mode) {}

    std::vector<std::shared_ptr<zerivo::PluginData>> data() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    std::vector<std::shared_ptr<zerivo::PluginMsg>> msgs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return msgs_;
    }
    size_t data_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_.size();
    }
    // The messages of class M, in arrival order.
    template <typename M>
    std::vector<std::shared_ptr<M>> MsgsOf() const {
        std::vector<std::shared_ptr<M>> out;
        for (const auto& m : msgs()) {
            if (m->type_id() == M::s_type_id) out.push_back(std::static_pointer_cast<M>(m));
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.clear();
        msgs_.clear();
    }

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.push_back(data);
        return 0;
    }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        msgs_.push_back(msg);
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<zerivo::PluginData>> data_;
    std::vector<std::shared_ptr<zerivo::PluginMsg>> msgs_;
};

}  // namespace pool_test
