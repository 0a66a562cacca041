// The custom node: the texture callback gets the input texture, its size and the presentation
// time; a callback that binds its own framebuffer and viewport finds both restored before the
// node draws; the texture it answers is shown (texture 0: the input); init once per set-up,
// destroy once; the callback duration average. The shared-input group draws its input and hands
// it to every member.

#include <GLES2/gl2.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/CustomNode.h"
#include "renderer/nodes/SharedInputNodeGroup.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::ProbeNode;

// A GL texture of one colour, with a framebuffer around it; both deleted with the object.
class SolidTexture {
  public:
    SolidTexture(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
            pixels[i + 3] = 255;
        }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
    }
    ~SolidTexture() {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    SolidTexture(const SolidTexture&) = delete;
    SolidTexture& operator=(const SolidTexture&) = delete;

    GLuint texture = 0;
    GLuint framebuffer = 0;
};

class CustomNodeTest : public NodeTest {
  protected:
    std::vector<uint8_t> Centre(const std::vector<uint8_t>& rgba) {
        return testing::PixelAt(rgba, width(), width() / 2, height() / 2);
    }
};

TEST_F(CustomNodeTest, CallbackStateIsRestoredAndItsTextureShown) {
    ProbeNode input(1);
    input.SetEngine(&engine());
    input.SetColor(0.0f, 0.0f, 1.0f, 1.0f);
    SolidTexture answer(width(), height(), 200, 100, 0);
    uint32_t seenWidth = 0, seenHeight = 0;
    int64_t seenPts = -1;
    GLint restoredFramebuffer = -1;
    GLint restoredViewport[4] = {-1, -1, -1, -1};
    CustomNode node(2);
    node.SetEngine(&engine());
    node.SetTextureCallback([&](uint32_t name, uint32_t w, uint32_t h, int64_t pts) {
        EXPECT_NE(name, 0u);
        seenWidth = w;
        seenHeight = h;
        seenPts = pts;
        // The application's own GL work, leaving its state behind.
        glBindFramebuffer(GL_FRAMEBUFFER, answer.framebuffer);
        glViewport(1, 2, 3, 4);
        return uint32_t(answer.texture);
    });
    ASSERT_TRUE(node.SetInput(&input, 0));
    GLint framebufferBefore = 0;
    GLint viewportBefore[4] = {0, 0, 0, 0};
    screen()->Begin();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebufferBefore);
    glGetIntegerv(GL_VIEWPORT, viewportBefore);
    node.Update(40'000);
    node.Draw(Mat4());
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &restoredFramebuffer);
    glGetIntegerv(GL_VIEWPORT, restoredViewport);
    screen()->End();
    EXPECT_EQ(restoredFramebuffer, framebufferBefore);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(restoredViewport[i], viewportBefore[i]) << i;
    EXPECT_EQ(seenWidth, width());
    EXPECT_EQ(seenHeight, height());
    EXPECT_EQ(seenPts, 40'000);
    EXPECT_EQ(Centre(testing::ReadTarget(*screen())), (std::vector<uint8_t>{200, 100, 0, 255}));
    // The whole target was drawn, not the callback's 3 x 4 viewport.
    EXPECT_EQ(testing::PixelAt(testing::ReadTarget(*screen()), width(), 1, height() - 1),
              (std::vector<uint8_t>{200, 100, 0, 255}));
}

TEST_F(CustomNodeTest, InputShownWithoutCallbackOrForTextureZero) {
    ProbeNode input(1);
    input.SetEngine(&engine());
    input.SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    const std::vector<uint8_t> green{0, 255, 0, 255};
    CustomNode node(2);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(&input, 0));
    EXPECT_EQ(Centre(DrawToScreen(node)), green);
    int calls = 0;
    node.SetTextureCallback([&](uint32_t, uint32_t, uint32_t, int64_t) {
        ++calls;
        return 0u;
    });
    testing::LogCapture log;
    EXPECT_EQ(Centre(DrawToScreen(node)), green);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.CountContaining("answered 0"), 1u);
    // Without an input nothing is drawn.
    CustomNode bare(3);
    bare.SetEngine(&engine());
    EXPECT_FALSE(bare.OnDraw(Mat4()));
}

TEST_F(CustomNodeTest, InitOncePerSetupDestroyOnceAndAverageDuration) {
    int inits = 0, destroys = 0;
    int64_t initValue = -1;
    {
        ProbeNode input(1);
        input.SetEngine(&engine());
        CustomNode node(2);
        node.SetEngine(&engine());
        node.SetInitCallback([&](int64_t* value) {
            ++inits;
            initValue = *value;
        });
        node.SetDestroyCallback([&] { ++destroys; });
        // The first callback lasts 30 ms on the node's clock, the second 0.
        int64_t nowMs = 1000;
        node.SetMillisecondClock([&] { return nowMs; });
        int call = 0;
        node.SetTextureCallback([&](uint32_t name, uint32_t, uint32_t, int64_t) {
            if (call++ == 0) nowMs += 30;
            return name;
        });
        ASSERT_TRUE(node.SetInput(&input, 0));
        EXPECT_EQ(node.GetAverageCallbackDuration(), -1);
        DrawToScreen(node);
        EXPECT_EQ(node.GetAverageCallbackDuration(), 30);
        DrawToScreen(node);
        EXPECT_EQ(inits, 1);
        EXPECT_EQ(initValue, 0);
        // The first measure is taken directly, the second averaged with it.
        EXPECT_EQ(node.GetAverageCallbackDuration(), 15);
        EXPECT_EQ(destroys, 0);
    }
    EXPECT_EQ(destroys, 1);
}

TEST_F(CustomNodeTest, SharedInputGroupDrawsItsInputAndEveryMember) {
    std::vector<std::string> events;
    ProbeNode input(1);
    input.SetEngine(&engine());
    input.SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    ProbeNode first(2, &events), second(3, &events);
    SharedInputNodeGroup group(4);
    for (RenderNode* node : {static_cast<RenderNode*>(&first), static_cast<RenderNode*>(&second),
                             static_cast<RenderNode*>(&group)}) {
        node->SetEngine(&engine());
    }
    ASSERT_TRUE(group.addNode(&first));
    ASSERT_TRUE(group.addNode(&second));
    // Without an input nothing is drawn, members neither.
    DrawToScreen(group, 10);
    EXPECT_EQ(first.drawCalls + second.drawCalls, 0);
    EXPECT_EQ(first.lastPts, 10);
    EXPECT_EQ(second.lastPts, 10);

    ASSERT_TRUE(group.SetInput(&input, 0));
    events.clear();
    second.SetColor(0.0f, 0.0f, 1.0f, 1.0f);
    const std::vector<uint8_t> drawn = DrawToScreen(group, 20);
    std::vector<std::string> seen;
    for (const std::string& event : events) {
        if (event.find(":setup") == std::string::npos) seen.push_back(event);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2:update", "3:update", "2:draw", "3:draw"}));
    EXPECT_EQ(Centre(drawn), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST_F(CustomNodeTest, SharedInputGroupHandsItsInputToAlphaMembers) {
    ProbeNode input(1);
    input.SetEngine(&engine());
    input.SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    zerivo::nerbo::AlphaTrackKey key;
    key.alpha = 0.5f;
    auto track = std::make_shared<zerivo::nerbo::AlphaTrack>(
        zerivo::nerbo::AlphaTrack{{0, key}, {1'000'000, key}});
    AlphaTrackNode member(2);
    member.SetEngine(&engine());
    member.SetTrack(track, 2'000'000);
    SharedInputNodeGroup group(3);
    group.SetEngine(&engine());
    ASSERT_TRUE(group.addNode(&member));
    ASSERT_TRUE(group.SetInput(&input, 0));
    // The member redraws the group's input at half alpha over the whole target.
    const std::vector<uint8_t> pixel = Centre(DrawToScreen(group, 500'000));
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_NEAR(pixel[3], 128, 1);
}

}  // namespace
}  // namespace tolm
