#include "examples/mix_side_by_side.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "engine/base/PathUtils.h"
#include "engine/tools/mix_composer/MixComposerApi.h"

namespace example {
namespace {

constexpr int32_t kMixWidth = 1280;
constexpr int32_t kMixHeight = 360;
constexpr int32_t kMixFps = 30;

// Prints the progress and wakes the waiting thread at the end.
class SideBySideProgress : public zerivo::nerbo::MixCallback {
  public:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
        int32_t code = 0;
    };
    explicit SideBySideProgress(State* state) : state_(state) {}
    void progress(int64_t playedTimeUs) override {
        std::printf("\rmix %.1f s", double(playedTimeUs) / 1e6);
        std::fflush(stdout);
    }
    void complete() override { End(0); }
    void error(int32_t code) override { End(code); }

  private:
    void End(int32_t code) {
        std::printf("\n");
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->ended = true;
        state_->code = code;
        state_->done.notify_all();
    }
    State* state_;
};

}  // namespace

bool RunSideBySideMix(const std::string& first, const std::string& second,
                      const std::string& folder, std::string* output) {
    std::printf("zanfo example: side-by-side mix\n");
    *output = avbase::util::JoinPath(folder, "side_by_side.mp4");
    const int64_t handle = mix_composer_init(-1);
    if (handle == 0) {
        std::printf("result: FAILED (the mix composer could not start)\n");
        return false;
    }
    const int32_t left = mix_composer_create_track(handle, 0.25f, 0.5f, 0.5f, 1.0f, false);
    const int32_t right = mix_composer_create_track(handle, 0.75f, 0.5f, 0.5f, 1.0f, false);
    int32_t rc = left > 0 && right > 0 ? 0 : -1;
    if (rc == 0) rc = mix_composer_add_stream(handle, first.c_str(), left, 1, 0, 0);
    if (rc == 0) rc = mix_composer_add_stream(handle, second.c_str(), right, 1, 0, 0);
    if (rc == 0)
        rc = mix_composer_config_track_border(handle, uint32_t(right), 0.004f, 0xFFFFFFFF, 0);
    mix_composer_audio_output_param audio;
    audio.audioTracks = {{left, 1.0f}, {right, 1.0f}};
    if (rc == 0) {
        rc = mix_composer_config_output_params(handle, output->c_str(), audio, 0, 0, left,
                                               kMixWidth, kMixHeight, 0, 0, kMixFps, kMixFps);
    }
    if (rc == 0) rc = mix_composer_config_background(handle, nullptr, 0, 0, 0, 0, 0x101820);
    SideBySideProgress::State state;
    if (rc == 0) {
        rc = mix_composer_start(handle, std::make_unique<SideBySideProgress>(&state).release());
    }
    if (rc == 0) {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.done.wait(lock, [&] { return state.ended; });
        rc = state.code;
    }
    mix_composer_release(handle);
    if (rc != 0) {
        std::printf("result: FAILED (code %d)\n", rc);
        std::fprintf(stderr, "zanfo_example: side-by-side mix: code %d\n", rc);
        return false;
    }
    std::printf("Side-by-side MP4: %s\nresult: ok\n", output->c_str());
    return true;
}

}  // namespace example
