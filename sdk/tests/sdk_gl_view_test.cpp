// The preview view: its layer takes the frame and the screen scale, a GL context presents into
// it, and layoutSubviews hands the frame to a delegate that is still alive.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/gl/GLESContext.h"
#include "platform/gl/OffscreenView.h"
#include "sdk/public/ZanfoNewGLView.h"

namespace zanfo {
namespace {

// Notes the frames it is handed and, during the callback, asks the view for its frame again. It
// holds a plain pointer, so the view must outlive it or at least its last callback.
class GLViewRecordingDelegate : public ZanfoNewGLViewDelegate {
  public:
    explicit GLViewRecordingDelegate(ZanfoNewGLView* view) : view_(view) {}
    void zanfoGLViewLayout(const platform::Rect& frame) override {
        frames.push_back(frame);
        // The view is not locked while its delegate runs.
        if (view_) readBack = view_->frame();
    }
    std::vector<platform::Rect> frames;
    platform::Rect readBack;

  private:
    ZanfoNewGLView* view_;
};

class ZanfoNewGLViewTest : public ::testing::Test {
  protected:
    // The current context and the screen scale are global, so they are reset here, where a test
    // that stopped early at an ASSERT passes as well.
    void TearDown() override {
        platform::GLESContext::SetCurrent(nullptr);
        platform::SetMainScreenNativeScale(1.0);
    }
};

TEST_F(ZanfoNewGLViewTest, LayerTakesFrameAndScaleAndReceivesPresentedFrames) {
    // Set before the view is made, since the view takes its scale at construction. A frame of 45 x
    // 80 points then needs a layer of 90 x 160 pixels.
    platform::SetMainScreenNativeScale(2.0);
    ZanfoNewGLView view(platform::Rect{{5, 7}, {45, 80}});
    EXPECT_EQ(view.contentScaleFactor(), 2.0);
    EXPECT_TRUE(view.isOpaque());
    const auto& layer = view.layer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->PixelWidth(), 90);
    EXPECT_EQ(layer->PixelHeight(), 160);

    auto context = platform::GLESContext::Create(3);
    ASSERT_TRUE(context) << platform::GLESContext::DisplayDescription();
    ASSERT_TRUE(platform::GLESContext::SetCurrent(context));
    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // Both objects are bound first, because this call works on the bound renderbuffer. Its storage
    // comes from the layer, so the picture gets the layer's pixel size.
    ASSERT_TRUE(context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, layer));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteFramebuffers(1, &framebuffer);

    // Read after the renderbuffer and framebuffer are deleted: the presented picture has to live
    // in the layer, independent of the GL objects that drew it.
    const platform::OffscreenView::Frame frame = layer->LastFrame();
    ASSERT_EQ(frame.width, 90u);
    ASSERT_EQ(frame.height, 160u);
    EXPECT_EQ(frame.number, 1u);
    // Four bytes per pixel, with red at i and green at i + 1. ASSERT stops at the first wrong
    // pixel instead of reporting up to 14400 of them.
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        ASSERT_EQ(frame.rgba[i + 1], 255) << "pixel " << i / 4;
        ASSERT_EQ(frame.rgba[i], 0) << "pixel " << i / 4;
    }

    view.setFrame(platform::Rect{{0, 0}, {30, 20}});
    EXPECT_EQ(layer->PixelWidth(), 60);
    EXPECT_EQ(layer->PixelHeight(), 40);
}

TEST_F(ZanfoNewGLViewTest, LayoutTellsALiveDelegateTheFrame) {
    ZanfoNewGLView view(platform::Rect{{1, 2}, {300, 400}});
    view.layoutSubviews();  // no delegate: nothing happens

    auto delegate = std::make_shared<GLViewRecordingDelegate>(&view);
    view.setDelegate(delegate);
    EXPECT_EQ(view.delegate(), delegate);
    view.layoutSubviews();
    const platform::Rect moved{{10, 20}, {320, 240}};
    view.setFrame(moved);
    view.layoutSubviews();
    // Three layouts but two frames: the first ran without a delegate. The count also shows that
    // setDelegate and setFrame do not call the delegate themselves.
    ASSERT_EQ(delegate->frames.size(), 2u);
    EXPECT_EQ(delegate->frames[0], (platform::Rect{{1, 2}, {300, 400}}));
    EXPECT_EQ(delegate->frames[1], moved);
    EXPECT_EQ(delegate->readBack, moved);

    // Held weakly: once released elsewhere it receives nothing.
    std::weak_ptr<GLViewRecordingDelegate> weak = delegate;
    delegate.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(view.delegate());
    // The delegate is gone, so this call must find that out and return without using it.
    view.layoutSubviews();
}

}  // namespace
}  // namespace zanfo
