/*
 * Exercises GL contexts without a window: which thread a context is current on, which contexts see
 * each other's textures, how the API cap and the pbuffer switch affect creation, and how a
 * renderbuffer travels into an OffscreenView and on to a PNG. Each test makes its own contexts and
 * must make one current before it issues GL calls. The cap, the switch and the main screen scale
 * are set through static or free functions, so they outlast a test unless they are reset.
 */
#include <GLES3/gl3.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/gl/GLESContext.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/PngFile.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

// Puts the shared settings back after each test. TearDown also runs when an ASSERT has ended the
// test early, so a failed test does not leave its API cap or scale to the next one.
class GLESContextTest : public ::testing::Test {
  protected:
    void TearDown() override {
        GLESContext::SetCurrent(nullptr);
        GLESContext::SetHighestAvailableAPI(3);
        GLESContext::SetForcePbuffer(false);
        SetMainScreenNativeScale(1.0);
    }
};

// Clears the framebuffer bound to GL_FRAMEBUFFER to `rgba`, then the rows [y0, y1) to `band`.
void ClearWithBand(const float* rgba, int width, int y0, int y1, const float* band) {
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    // glClear obeys the scissor box, so the second clear reaches only the band. The test is
    // switched off again afterwards, or later clears would be clipped to the same rows.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, y0, width, y1 - y0);
    glClearColor(band[0], band[1], band[2], band[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

TEST_F(GLESContextTest, HeadlessContextIsCurrentPerThread) {
    auto context = GLESContext::Create(3);
    ASSERT_TRUE(context) << GLESContext::DisplayDescription();
    EXPECT_EQ(context->API(), 3);
    // Creating a context does not make it current; that takes the SetCurrent call below.
    EXPECT_FALSE(GLESContext::Current());
    ASSERT_TRUE(GLESContext::SetCurrent(context));
    EXPECT_EQ(GLESContext::Current(), context);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::string(version).find("OpenGL ES"), std::string::npos);

    std::thread([&] {
        EXPECT_FALSE(GLESContext::Current());
        // Current on the main thread, so EGL refuses it here.
        EXPECT_FALSE(GLESContext::SetCurrent(context));
        EXPECT_FALSE(GLESContext::Current());
    }).join();

    // The thread's current context outlives the caller's reference.
    std::weak_ptr<GLESContext> weak = context;
    // From here the thread's current slot is what keeps the context alive, and clearing the slot
    // below must destroy it. A reference kept anywhere else would fail the last check.
    context.reset();
    EXPECT_FALSE(weak.expired());
    GLESContext::SetCurrent(nullptr);
    EXPECT_TRUE(weak.expired());
}

TEST_F(GLESContextTest, ShareGroupsShareTexturesAndOthersDoNot) {
    auto first = GLESContext::Create(3);
    ASSERT_TRUE(first);
    auto second = GLESContext::Create(3, first->Sharegroup());
    auto stranger = GLESContext::Create(3);
    ASSERT_TRUE(second && stranger);
    EXPECT_TRUE(first->SharesWith(*second));
    EXPECT_FALSE(first->SharesWith(*stranger));

    ASSERT_TRUE(GLESContext::SetCurrent(first));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);  // a name becomes a texture once bound
    // Another context may rely on objects changed here only once these commands have completed, so
    // they are finished before the switch.
    glFinish();
    ASSERT_TRUE(GLESContext::SetCurrent(second));
    EXPECT_TRUE(glIsTexture(texture));
    ASSERT_TRUE(GLESContext::SetCurrent(stranger));
    // The same number means nothing in the stranger's group, where no texture was generated.
    EXPECT_FALSE(glIsTexture(texture));

    // A group outlives its first member: a new member still shares with the second.
    ASSERT_TRUE(GLESContext::SetCurrent(nullptr));
    // The texture was made through this context. Had it belonged to the context and not to the
    // group, its name would be gone for the third one.
    first.reset();
    auto third = GLESContext::Create(3, second->Sharegroup());
    ASSERT_TRUE(third);
    ASSERT_TRUE(GLESContext::SetCurrent(third));
    EXPECT_TRUE(glIsTexture(texture));
}

TEST_F(GLESContextTest, Api3CanBeMadeUnavailableAndPbuffersForced) {
    // The cap is 2 from here on: a request for 3 yields null and does not fall back to 2, while a
    // request for 2 succeeds.
    GLESContext::SetHighestAvailableAPI(2);
    EXPECT_FALSE(GLESContext::Create(3));
    auto context = GLESContext::Create(2);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->API(), 2);
    EXPECT_FALSE(GLESContext::Create(4));

    GLESContext::SetForcePbuffer(true);
    auto pbuffer = GLESContext::Create(2);
    ASSERT_TRUE(pbuffer);
    EXPECT_TRUE(pbuffer->UsesPbuffer());
    // The switch affects contexts made after it was set; the earlier one keeps its kind.
    EXPECT_FALSE(context->UsesPbuffer());
    ASSERT_TRUE(GLESContext::SetCurrent(pbuffer));
    // Draw into a renderbuffer of our own and read it back: the context really renders.
    GLuint framebuffer = 0, renderbuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 2, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Starts as zeros, so the green 255 can only come from the read.
    uint8_t pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[0], 0);
}

TEST_F(GLESContextTest, DrawablePresentsTopRowFirstAndSavesAsPng) {
    // Must come before the view is made, because the constructor takes the scale once.
    SetMainScreenNativeScale(2.0);
    auto view = std::make_shared<OffscreenView>(4.5, 3.0);  // 9 x 6 pixels
    EXPECT_EQ(view->Scale(), 2.0);
    EXPECT_EQ(view->PixelWidth(), 9);
    EXPECT_EQ(view->PixelHeight(), 6);
    EXPECT_EQ(view->PresentedFrameCount(), 0u);
    // With no frame presented the call returns false before it uses the path.
    EXPECT_FALSE(view->SaveLastFrameAsPNG("/nonexistent/never.png"));

    auto context = GLESContext::Create(3);
    ASSERT_TRUE(context && GLESContext::SetCurrent(context));
    GLuint framebuffer = 0, renderbuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    EXPECT_FALSE(context->PresentRenderbuffer(GL_RENDERBUFFER));  // not a drawable yet
    ASSERT_TRUE(context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, view));
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    EXPECT_EQ(width, 9);
    EXPECT_EQ(height, 6);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    const float blue[] = {0, 0, 1, 1}, red[] = {1, 0, 0, 1};
    ClearWithBand(blue, 9, 4, 6, red);  // GL rows 4 and 5 are the top two rows on screen
    // Differs from the default of 4, so the checks after presenting can tell a restored value from
    // a reset one. The framebuffer binding is checked for the same reason.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);

    ASSERT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    GLint framebufferAfter = 0, packAlignment = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebufferAfter);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    EXPECT_EQ(GLuint(framebufferAfter), framebuffer);
    EXPECT_EQ(packAlignment, 2);

    const OffscreenView::Frame frame = view->LastFrame();
    ASSERT_EQ(frame.width, 9u);
    ASSERT_EQ(frame.height, 6u);
    EXPECT_EQ(frame.number, 1u);
    for (size_t y = 0; y < 6; ++y) {
        const uint8_t* p = frame.rgba.data() + y * 9 * 4;
        // GL counts rows from the bottom, the frame from the top: GL rows 5 and 4 become frame
        // rows 0 and 1 and must be red, and rows 2 to 5 blue. The first pixel stands for its whole
        // row.
        const uint8_t expected[4] = {uint8_t(y < 2 ? 255 : 0), 0, uint8_t(y < 2 ? 0 : 255), 255};
        EXPECT_EQ(0, std::memcmp(p, expected, 4)) << "row " << y;
    }

    testkit::TempDir temp("zanfo_view");
    const std::string path = temp.File("view.png");
    ASSERT_TRUE(view->SaveLastFrameAsPNG(path));
    size_t w = 0, h = 0;
    std::vector<uint8_t> png;
    ASSERT_TRUE(ReadPngRgba(path, &w, &h, &png));
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(h, 6u);
    // PNG is lossless, so the bytes must match exactly, not just closely.
    EXPECT_EQ(png, frame.rgba);
    // ffmpeg reads the same picture, top row first.
    const std::string raw = temp.File("view.rgba");
    // A second decoder guards against a mistake that the writer and reader share, such as both
    // flipping the rows.
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(path) + " -f rawvideo -pix_fmt rgba " +
                                testkit::ShellQuote(raw)));
    EXPECT_EQ(testkit::ReadFileBytes(raw), frame.rgba);

    // A view that went away can no longer be presented into.
    view.reset();
    // This was the test's only reference, so the refusal also shows that the context does not keep
    // the view alive.
    EXPECT_FALSE(context->PresentRenderbuffer(GL_RENDERBUFFER));
}

}  // namespace
}  // namespace platform
