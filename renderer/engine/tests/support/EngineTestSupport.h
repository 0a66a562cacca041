#pragma once
// Shared helpers of the render engine tests: a fixture that gives the test thread an initialised
// engine on a real headless GL context (and destroys it afterwards), and small image helpers.
// The RHI test helpers (log capture, image comparison with actual and diff images written to the
// temp folder on failure) come with RhiTestSupport.h, temp folders and ffmpeg with the kit.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/Engine.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm::testing {

// The frame size the render tests draw at unless a test needs another.
inline constexpr uint32_t kFrameWidth = 640;
inline constexpr uint32_t kFrameHeight = 360;

// The thread's engine, initialised with a context of its own.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    Engine& engine() { return *engine_; }
    GLDevice& device() { return *engine_->GetDevice(); }

  private:
    Engine* engine_ = nullptr;
};

// An engine test with a sprite component set up on the engine (sprite_), and a temp folder the
// suite shares (folder_): a suite makes it, with its pictures, in SetUpTestSuite; it goes when the
// suite ends.
class SpriteEngineTest : public EngineTest {
  protected:
    static void TearDownTestSuite() { folder_.reset(); }
    void SetUp() override;
    void TearDown() override;

    static inline std::unique_ptr<testkit::TempDir> folder_;
    Ref<SpriteComponent> sprite_;
};

// The identity matrix as 16 floats.
const float* IdentityMvp();

// A pool texture holding the decoded (premultiplied) image at `path`; null when it does not
// decode.
Ref<GLTexture2D> TextureFromFile(GLDevice& device, const std::string& path);
// The decoded image's RGBA bytes (premultiplied); empty when it does not decode.
std::vector<uint8_t> DecodedPixels(const std::string& path, uint32_t* width, uint32_t* height);

// Every plane of an I420 picture (FrameBuffer's layout) at `minimumDb` or better against the
// reference. On failure the failing plane is written as grey images, "<name>_actual.png" and
// "<name>_diff.png", to the temp folder.
::testing::AssertionResult I420Close(const std::string& name, const uint8_t* actual,
                                     const std::vector<uint8_t>& reference, uint32_t width,
                                     uint32_t height, double minimumDb = 40.0);

// ffmpeg's yuv420p conversion of raw top-first pixels of `pixelFormat` ("rgba", "bgra") into
// *i420, through files "frame.<pixelFormat>" and "frame.yuv" in `folder`: BT.601 matrix, video
// range, as the frame buffers convert.
::testing::AssertionResult FfmpegI420(const std::string& folder, const std::vector<uint8_t>& pixels,
                                      const char* pixelFormat, uint32_t width, uint32_t height,
                                      std::vector<uint8_t>* i420);

// Rows of `rowBytes` bytes in reverse order.
std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& rows, size_t rowBytes);
// A region of an RGBA picture of `width` pixels per row.
std::vector<uint8_t> Crop(const std::vector<uint8_t>& rgba, size_t width, size_t x, size_t y,
                          size_t cropWidth, size_t cropHeight);

}  // namespace tolm::testing
