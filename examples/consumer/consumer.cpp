// An application of the installed toolkit: registers the SDK, logs through the SDK logger and
// exports the first 2 s of a clip to an MP4 through the editor's nerbo_* function interface.
//
//   zanfo_consumer <clip> <out.mp4>
//
// The data root comes from ZANFO_DATA_ROOT (else the XDG folders). Prints what it did, one fact a
// line, and exits 0 when the MP4 was written; on a failure it prints the step and its code to
// standard error and exits 1.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "sdk/ZanfoSDKLogger.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr int32_t kFps = 30;
constexpr int32_t kBitrate = 1'000'000;
constexpr int32_t kSoftwareOnly = 3;  // encoder strategy: the hardware path stays off
constexpr int32_t kQuality = 1;
constexpr int32_t kChannels = 1;
constexpr int32_t kSampleRate = 48000;
constexpr int32_t kExportMode = 2;
constexpr int64_t kEditUs = 2'000'000;
constexpr uint64_t kInfoLevel = 4;
// The export fails when the editor sends nothing for this long.
constexpr auto kStallTimeout = std::chrono::seconds(60);

// The editor's end or error, handed from its queue thread to main.
class ExportWatch : public zerivo::nerbo::EditorCallback {
  public:
    ExportWatch() { renderFlags = 0; }  // no render hooks
    void OnProgress(int64_t, int64_t) override { Note(0, false); }
    void OnEnd(int32_t) override { Note(0, true); }
    void OnError(int32_t code) override { Note(code != 0 ? code : -1, true); }

    // The editor's error code (0 on a clean end); -110 when it went silent.
    int32_t Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (uint64_t seen = events_; !done_; seen = events_) {
            if (!changed_.wait_for(lock, kStallTimeout, [&] { return events_ != seen; })) {
                return -110;
            }
        }
        return error_;
    }

  private:
    void Note(int32_t error, bool done) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++events_;
        if (error != 0 && error_ == 0) error_ = error;
        done_ = done_ || done;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t events_ = 0;
    bool done_ = false;
    int32_t error_ = 0;
};

// One editor handle, stopped and released on every way out.
struct Editor {
    int64_t handle = nerbo_editor_create();
    bool started = false;
    Editor() = default;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    ~Editor() {
        if (started) nerbo_editor_stop(handle);
        nerbo_editor_release(handle);
    }
};

int Fail(const char* step, int64_t code) {
    std::fprintf(stderr, "zanfo_consumer: %s failed (code %lld)\n", step,
                 static_cast<long long>(code));
    return 1;
}

void Log(int32_t line, const std::string& text) {
    const zanfo::ZanfoSDKLogger& logger = zanfo::ZanfoSDKLogger::SharedLogger();
    logger.logWithLevel(kInfoLevel, zanfo::ZanfoSDKLogger::FileName(__FILE__), line, "main", text);
}

int Export(const char* clip, const char* out) {
    ExportWatch watch;
    Editor editor;
    int32_t rc = nerbo_editor_init(editor.handle, kWidth, kHeight, nullptr, -1, &watch);
    if (rc != 0) return Fail("nerbo_editor_init", rc);
    editor.started = true;
    zerivo::nerbo::TransitionEffectStruct cut;
    cut.type = 0;
    rc = nerbo_editor_add_video_element(editor.handle, clip, 0, kEditUs, cut);
    if (rc != 1) return Fail("nerbo_editor_add_video_element", rc);
    if ((rc = nerbo_editor_set_param(editor.handle, kFps, kBitrate, kFps, kSoftwareOnly, kQuality,
                                     kChannels, kSampleRate)) != 0) {
        return Fail("nerbo_editor_set_param", rc);
    }
    if ((rc = nerbo_editor_set_output_path(editor.handle, out)) != 0) {
        return Fail("nerbo_editor_set_output_path", rc);
    }
    if ((rc = nerbo_editor_set_mode(editor.handle, kExportMode)) != 0) {
        return Fail("nerbo_editor_set_mode", rc);
    }
    if ((rc = nerbo_editor_prepare(editor.handle)) != 0) return Fail("nerbo_editor_prepare", rc);
    if ((rc = nerbo_editor_start(editor.handle)) != 0) return Fail("nerbo_editor_start", rc);
    if ((rc = watch.Wait()) != 0) return Fail("export", rc);
    std::printf("duration_us: %lld\n",
                static_cast<long long>(nerbo_editor_get_duration(editor.handle)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zanfo_consumer <clip> <out.mp4>\n");
        return 2;
    }
    if (const auto error = zanfo::ZanfoVideoSDKInfo::registerSDK()) {
        std::fprintf(stderr, "zanfo_consumer: registerSDK: %s (%s %lld)\n",
                     error->description.c_str(), error->domain.c_str(),
                     static_cast<long long>(error->code));
        return 1;
    }
    std::printf("version: %s\n", zanfo::ZanfoVideoSDKInfo::version().c_str());
    std::printf("bundle: %s\n", zanfo::ZanfoVideoSDKInfo::sdkBundlePath().c_str());
    std::printf("log: %s\n", zanfo::ZanfoVideoSDKInfo::logPath().c_str());
    Log(__LINE__, std::string("export of ") + argv[1] + " to " + argv[2]);
    if (Export(argv[1], argv[2]) != 0) return 1;
    Log(__LINE__, std::string("wrote ") + argv[2]);
    std::printf("wrote: %s\n", argv[2]);
    return 0;
}
