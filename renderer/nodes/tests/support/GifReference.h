#pragma once
// A GIF made by ffmpeg at test time with uneven frame delays, exploded into PNG frames, and timed
// by ffprobe -show_frames: the reference of the animated-sticker tests. Frames are 64 x 48
// testsrc2 pictures; `rgba` holds each as RGBA rows, top row first (ffmpeg -pix_fmt rgba).
// Thread contract: any thread; files go to the caller's folder. Failures come back as assertion
// results.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolm::testing {

struct GifReference {
    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 48;

    std::string gif;
    std::vector<std::string> pngs;  // one per frame, in order
    std::vector<int64_t> times;     // start of each frame, microseconds
    int64_t total = 0;              // end of the last frame, microseconds
    std::vector<std::vector<uint8_t>> rgba;

    // The frame shown at `t` (microseconds), looping over the GIF's length.
    size_t FrameAt(int64_t t) const;
};

// Makes the GIF and its frames in `folder` ("uneven.gif", "<prefix>1.png", "<prefix>2.png", ...).
::testing::AssertionResult MakeGifReference(const std::string& folder, const std::string& prefix,
                                            GifReference* reference);

}  // namespace tolm::testing
