#pragma once
// Helpers of the effect node tests: a fixture at 640 x 360 with the testsrc2 and smptebars
// reference pictures made once per suite, a leaf node showing a picture file, the inner part of a
// picture (to compare away from the border, where the tools and the GPU extend edges
// differently), and the convolution filter of given symmetric taps.
//
// Thread contract: the test's thread (it owns the engine and the context).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/tests/support/ColorTestSupport.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "testing/TestKit.h"

namespace tolm::testing {

class EffectTest : public NodeTest {
  protected:
    static constexpr uint32_t kWidth = 640;
    static constexpr uint32_t kHeight = 360;

    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A leaf that draws the PNG at `path` over the whole target (null texture on failure).
    std::unique_ptr<PictureNode> Leaf(const std::string& path);
    static const std::string& Folder() { return folder_->path(); }

    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline ReferencePictures pictures_;
};

// The rows and columns of `rgba` (width x height) at least `margin` pixels from every border.
std::vector<uint8_t> Inner(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                           uint32_t margin);

// The bytes of channel `channel` (0 to 3) of an RGBA picture, in pixel order.
std::vector<uint8_t> Channel(const std::vector<uint8_t>& rgba, size_t channel);

// ffmpeg's convolution over the three planes in `mode` ("row" or "column") with the taps
// c[0..n] mirrored about c[n] (2n + 1 taps), as integers of the sum `scale`.
std::string ConvolutionFilter(const std::vector<float>& coefs, const char* mode,
                              int scale = 1 << 16);

}  // namespace tolm::testing
