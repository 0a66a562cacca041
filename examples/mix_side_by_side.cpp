/*
 * Creates two half-width tracks in a mix composer, puts one clip on each, sets the output, border
 * and background, then starts the mix and waits for it. The steps are chained through one result
 * code: after the first failure the remaining ones are skipped, and the composer is still released
 * before the failure is reported.
 */
#include "examples/mix_side_by_side.h"

#include <cstdio>
#include <memory>

#include "engine/base/PathUtils.h"
#include "engine/tools/mix_composer/MixComposerApi.h"
#include "engine/tools/mix_composer/MixWaiter.h"

namespace example {
namespace {

constexpr int32_t kMixWidth = 1280;
constexpr int32_t kMixHeight = 360;
constexpr int32_t kMixFps = 30;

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
    // Tracks are placed by centre in fractions of the picture. Centres 0.25 and 0.75 with width
    // 0.5 cover 0 to 0.5 and 0.5 to 1, which is 640 pixels each at 1280.
    const int32_t left = mix_composer_create_track(handle, 0.25f, 0.5f, 0.5f, 1.0f, false);
    const int32_t right = mix_composer_create_track(handle, 0.75f, 0.5f, 0.5f, 1.0f, false);
    // A track number has to be positive; otherwise rc becomes -1 and nothing more is configured.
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
    zerivo::nerbo::MixWaiter waiter([](int64_t playedTimeUs) {
        std::printf("\rmix %.1f s", double(playedTimeUs) / 1e6);
        std::fflush(stdout);
    });
    if (rc == 0) rc = mix_composer_start(handle, waiter.NewCallback());
    if (rc == 0) {
        rc = waiter.Wait();
        std::printf("\n");
    }
    // Reached on success and failure alike, while the waiter still exists.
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
