#pragma once
// The mix layout composed through a real chain by either compositor, to compare them: a video
// pool over the tracks' streams, then the GL render plugin over MixLayout's render scene (I420
// memory frames read back) or the CPU compositor (MixCpuComposePlugin), then a sink that keeps
// the frames, in a micro core of its own.
// Thread contract: the test thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tools/mix_composer/Track.h"

namespace mixtest {

struct ComposeSetup {
    int32_t width = 240;
    int32_t height = 160;
    int64_t backgroundColour = 0x123456;
    // An RGBA background picture (null: none) and its display mode.
    std::shared_ptr<std::vector<uint8_t>> picture;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    int32_t pictureMode = 0;
    std::vector<zerivo::nerbo::Track> tracks;
};

// The first `frames` frames the compositor made, as packed I420 pictures (Y, then U and V at
// half the size rounded up); fewer (with a test failure) when it stalled.
std::vector<std::vector<uint8_t>> ComposeFrames(const ComposeSetup& setup, bool gl, size_t frames);

}  // namespace mixtest
