#pragma once
// Shared helpers of the render node tests: a fixture with the thread's engine on a real headless
// GL context at a given window size and a screen-sized render target to draw node trees into,
// read-back helpers, and a probe node that draws a solid colour (or one of its input textures)
// and records what was asked of it.
//
// Pixels are RGBA bytes in GL's read-back order: row 0 is the bottom row of the picture (flip with
// tolm::testing::FlipRows for top-first order).
//
// Thread contract: the test's thread only (it owns the engine and the context).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm::testing {

// A portrait frame, for the tests of layouts and backgrounds.
inline constexpr uint32_t kPortraitFrameWidth = 720;
inline constexpr uint32_t kPortraitFrameHeight = 1280;
// One second in microseconds, the unit of node times.
inline constexpr int64_t kSecondUs = 1'000'000;

// RGBA bytes of the colour texture of `target` (its whole size); empty when it has none or the
// read fails.
std::vector<uint8_t> ReadTarget(const RenderTarget& target);
// RGBA bytes of the region (x, y, width, height) of the framebuffer bound now.
std::vector<uint8_t> ReadCurrent(int32_t x, int32_t y, uint32_t width, uint32_t height);
// The RGBA of pixel (x, y) (y from the bottom) of a picture `width` pixels wide.
std::vector<uint8_t> PixelAt(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x,
                             uint32_t y);

// The thread's engine, initialised with a context of its own, window size width x height, and a
// screen target of that size cleared to transparent black at every Begin.
class NodeTest : public ::testing::Test {
  protected:
    explicit NodeTest(uint32_t width = 640, uint32_t height = 360)
        : width_(width), height_(height) {}
    void SetUp() override;
    void TearDown() override;

    Engine& engine() { return *engine_; }
    GLDevice& device() { return *engine_->GetDevice(); }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const Ref<GLRenderTarget>& screen() const { return screen_; }

    // Update(pts), then Draw(identity) of `root` into the screen target; answers its pixels.
    std::vector<uint8_t> DrawToScreen(QVNNode& root, int64_t pts = 0);

  private:
    uint32_t width_;
    uint32_t height_;
    Engine* engine_ = nullptr;
    Ref<GLRenderTarget> screen_;
};

// A render node that draws, with blending off, a solid colour (or, after SampleInput, the input
// texture at a slot) over the quad given by its world matrix (the whole target for identity).
// It records its calls into the optional event list as "<name>:setup", "<name>:update",
// "<name>:draw", and counts them.
class ProbeNode : public RenderNode {
    TOLM_NODE_RTTI(ProbeNode, RenderNode)

  public:
    explicit ProbeNode(uint32_t id, std::vector<std::string>* events = nullptr);

    // Colour components 0 to 1.
    void SetColor(float r, float g, float b, float a);
    // Draws the texture of input slot `slot` instead of the colour; -1 goes back to the colour.
    void SampleInput(int slot) { sampleSlot_ = slot; }
    // What Setup answers (true by default).
    void SetSetupResult(bool result) { setupResult_ = result; }

    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    int setupCalls = 0;
    int updateCalls = 0;
    int drawCalls = 0;
    int64_t lastPts = -1;

  private:
    void Note(const char* what);

    std::vector<std::string>* events_;
    ShaderPass colorPass_;
    ShaderPass texturePass_;
    float color_[4] = {1, 1, 1, 1};
    int sampleSlot_ = -1;
    bool setupResult_ = true;
};

}  // namespace tolm::testing
