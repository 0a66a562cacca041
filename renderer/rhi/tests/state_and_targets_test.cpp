// The state manager's caches and stacks (counted GL calls) and the render targets built on them.

#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;
using testing::LogCapture;

class StateManagerTest : public DeviceTest {
  protected:
    GLStateManager& state() { return device().GetStateManager(); }
    // The framebuffer has a GL name but no attachments. That is enough for the stack test, which
    // binds it and draws nothing.
    Ref<GLFramebuffer> Framebuffer() {
        Ref<GLFramebuffer> framebuffer(new GLFramebuffer());
        framebuffer->Create();
        return framebuffer;
    }
    // Asks GL itself rather than the state manager, so a cache that has drifted from the real
    // binding shows up.
    static GLuint BoundFramebuffer() {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        return GLuint(bound);
    }
};

// The second argument of PushViewport forces the GL call. Of three pushes of the same rectangle,
// the first is issued because it is new, the second is skipped, and the third is issued because it
// is forced.
TEST_F(StateManagerTest, ViewportStackSkipsUnchangedViewports) {
    GLCallRecorder calls;
    const GLViewportRect rect{0, 0, 32, 16};
    state().PushViewport(rect, false);
    state().PushViewport(rect, false);
    EXPECT_EQ(calls.Count("glViewport"), 1u);
    state().PushViewport(rect, true);
    EXPECT_EQ(calls.Count("glViewport"), 2u);
    // Three equal entries are on the stack. Two pops uncover the same rectangle each time, so GL
    // already has the right viewport and no call is needed.
    state().PopViewport(1);
    state().PopViewport(1);
    EXPECT_EQ(calls.Count("glViewport"), 2u);  // the top did not change
    state().PopViewport(1);
    EXPECT_EQ(calls.Count("glViewport"), 2u);  // stack empty, no default size known
    state().PopViewport(1);                    // popping an empty stack is harmless

    state().PushViewport({0, 0, 8, 8}, false);
    state().PushViewport({1, 1, 2, 2}, false);
    EXPECT_EQ((state().GetViewport()), (GLViewportRect{1, 1, 2, 2}));
    // Clears the two pushes from the count, so the single call expected next belongs to the pop
    // that uncovers the 8 by 8 rectangle.
    calls.Clear();
    state().PopViewport(1);
    EXPECT_EQ(calls.Count("glViewport"), 1u);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    state().SetDefaultViewport(40, 30);
    // One entry is left, so asking for five pops also covers a count beyond the depth. The stack
    // runs empty and, as a default size is now known, GL gets 40 by 30.
    state().PopViewport(5);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 40);
    EXPECT_EQ(viewport[3], 30);
}

// Pushing a, b, b binds twice, because b is already bound at the third push. The first pop
// uncovers b again and costs nothing, the second uncovers a and makes the third bind.
TEST_F(StateManagerTest, FramebufferStackRebindsWhatIsBelow) {
    Ref<GLFramebuffer> a = Framebuffer();
    Ref<GLFramebuffer> b = Framebuffer();
    GLCallRecorder calls;
    state().PushFramebuffer(a.get());
    state().PushFramebuffer(b.get());
    // An equal framebuffer is still pushed as an entry of its own even though no bind is issued,
    // so pushes and pops stay paired.
    state().PushFramebuffer(b.get());
    EXPECT_EQ(calls.Count("glBindFramebuffer"), 2u);
    state().PopFramebuffer(b.get());
    EXPECT_EQ(calls.Count("glBindFramebuffer"), 2u);  // b is still the top
    state().PopFramebuffer(b.get());
    EXPECT_EQ(calls.Count("glBindFramebuffer"), 3u);
    EXPECT_EQ(BoundFramebuffer(), a->GetName());
    EXPECT_EQ(state().GetTopFramebuffer(), a.get());
    state().PopFramebuffer(a.get());
    EXPECT_EQ(calls.Count("glBindFramebuffer"), 3u);  // no default framebuffer to bind
    EXPECT_EQ(state().GetTopFramebuffer(), nullptr);

    LogCapture capture;
    state().PushFramebuffer(a.get());
    state().PushFramebuffer(b.get());
    // The mismatch is logged, but the top entry is removed all the same: b goes, although a was
    // named, and a becomes the top.
    state().PopFramebuffer(a.get());  // not the top
    EXPECT_EQ(capture.CountContaining("framebuffer stack error!"), 1u);
    EXPECT_EQ(state().GetTopFramebuffer(), a.get());
    state().PopFramebuffer(nullptr);
    state().PopFramebuffer(nullptr);  // empty: nothing happens
}

TEST_F(StateManagerTest, BlendBuffersAndPixelStoreIssueOnlyChanges) {
    GLCallRecorder calls;
    // Setting blend factors also switches blending on, so the first call issues both glEnable and
    // glBlendFunc. Later factors cost only glBlendFunc while blending stays on.
    state().SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(calls.Count("glEnable"), 1u);
    EXPECT_EQ(calls.Count("glBlendFunc"), 1u);
    state().SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    state().SetBlendFunc(GL_ONE, GL_ONE);
    EXPECT_EQ(calls.Count("glEnable"), 1u);
    EXPECT_EQ(calls.Count("glBlendFunc"), 2u);
    // One and zero give the source colour unchanged, the same as no blending, so the state manager
    // turns blending off for this pair.
    state().SetBlendFunc(GL_ONE, GL_ZERO);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(state().IsBlendEnabled());

    calls.Clear();
    // Four is also GL's initial alignment, yet the first call is issued: the cache does not assume
    // a value it has not set itself. The second call is dropped.
    state().SetPixelStore(GL_UNPACK_ALIGNMENT, 4);
    state().SetPixelStore(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(calls.Count("glPixelStorei"), 1u);

    GLuint buffer = 0, array = 0;
    glGenBuffers(1, &buffer);
    glGenVertexArrays(1, &array);
    calls.Clear();
    state().BindBuffer(GL_ARRAY_BUFFER, buffer);
    state().BindBuffer(GL_ARRAY_BUFFER, buffer);
    // The same buffer on another target is a separate binding, so it is issued: two calls for
    // three requests.
    state().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    EXPECT_EQ(calls.Count("glBindBuffer"), 2u);
    // A vertex array carries its own element-buffer binding: after switching, binds are issued
    // again, so the new array really gets the buffer.
    state().BindVertexArray(array);
    state().BindVertexArray(array);
    EXPECT_EQ(calls.Count("glBindVertexArray"), 1u);
    // The array-buffer binding is not part of a vertex array, but it is issued again as well,
    // which takes the count from 2 to 4.
    state().BindBuffer(GL_ARRAY_BUFFER, buffer);
    state().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    EXPECT_EQ(calls.Count("glBindBuffer"), 4u);
    GLint element = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element);
    EXPECT_EQ(GLuint(element), buffer);
    // Other targets are never cached.
    state().BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Repeating the same bind on this target reaches GL both times, taking the count from 4 to 6.
    state().BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    EXPECT_EQ(calls.Count("glBindBuffer"), 6u);
    state().BindVertexArray(0);
    // The used units are kept in a 32-bit mask and the unit number wraps: 33 modulo 32 is 1, so
    // the bit tested is 1 << 1, or 2.
    state().ActiveTexture(33);
    EXPECT_NE(state().GetUsedUnits() & 2u, 0u);  // unit 33 sets bit 1
    // Reading the error clears it, so a possible error from the out-of-range unit is not left for
    // a later check to find.
    glGetError();                                // unit 33 may be beyond this GL's units
}

class RenderTargetTest : public DeviceTest {
  protected:
    // Returns the target's pixels as tightly packed RGBA, four bytes each. The cast holds for
    // targets whose texture is two-dimensional, as those read in these tests are.
    std::vector<uint8_t> Read(RenderTarget& target) {
        auto* texture = static_cast<GLTexture2D*>(target.GetTexture().get());
        const TextureSize size = texture->GetSize();
        std::vector<uint8_t> pixels(size_t(size.width) * size.height * 4);
        // Anything but kReady means the buffer has not been filled, and the comparison in the
        // caller would then say nothing about the target.
        EXPECT_EQ(texture->ReadPixels(pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
                                      TextureRect{0, 0, 0, size.width, size.height}),
                  ReadPixelsResult::kReady);
        return pixels;
    }
    // Clears whatever framebuffer is bound, so it belongs between Begin and End of the target
    // meant. It goes straight to GL and leaves the clear colour changed.
    static void ClearTo(float r, float g, float b, float a) {
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

// Two rules are compared: a target without a clear colour is cleared at its first Begin alone,
// while one with a clear colour is cleared at each Begin.
TEST_F(RenderTargetTest, ClearColourAppliesAtEveryBeginAndAFreshTargetClearsOnce) {
    Ref<GLRenderTarget> fresh = device().CreateRenderTargetWithSize(2, 2, kTextureFormatRGBA8888);
    fresh->Begin();
    ClearTo(0, 1, 0, 1);
    fresh->End();
    // A second clear here would wipe the green. All four pixels must still read 0, 255, 0, 255
    // afterwards.
    fresh->Begin();  // no clear this time
    fresh->End();
    EXPECT_EQ(Read(*fresh), std::vector<uint8_t>(
                                {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}));

    Ref<GLRenderTarget> orange = device().CreateRenderTargetWithSize(1, 1, kTextureFormatRGBA8888);
    orange->SetClearColor(Color4B(255, 128, 0, 255));
    // Nothing is drawn between Begin and End, so the orange read back can only come from Begin.
    orange->Begin();
    orange->End();
    EXPECT_EQ(Read(*orange), std::vector<uint8_t>({255, 128, 0, 255}));
    orange->Begin();
    // Blue covers the orange, so reading orange after the next Begin proves a second clear rather
    // than left-over content.
    ClearTo(0, 0, 1, 1);
    orange->End();
    orange->Begin();  // cleared again
    orange->End();
    EXPECT_EQ(Read(*orange), std::vector<uint8_t>({255, 128, 0, 255}));
}

TEST_F(RenderTargetTest, NestedTargetsRestoreTheOuterTextureAndViewport) {
    Ref<GLRenderTarget> outer = device().CreateRenderTargetWithSize(8, 4, kTextureFormatRGBA8888);
    Ref<GLRenderTarget> inner = device().CreateRenderTargetWithSize(2, 2, kTextureFormatRGBA8888);
    outer->Begin();
    inner->Begin();
    ClearTo(1, 0, 0, 1);
    inner->End();
    GLint attached = 0;
    // Asks which texture is attached to the bound framebuffer. This holds whether End rebinds
    // another framebuffer or puts the outer texture back on a shared one.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(GLuint(attached), outer->GetTexture()->GetName());
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 4);
    // Drawn after the inner target has ended, so it must land in the outer one. Byte 0 of a pixel
    // is red and byte 2 is blue: the inner target keeps its red, and the outer shows blue with no
    // red.
    ClearTo(0, 0, 1, 1);
    outer->End();
    EXPECT_EQ(device().GetStateManager().GetTopFramebuffer(), nullptr);
    EXPECT_EQ(Read(*inner)[0], 255);
    EXPECT_EQ(Read(*outer)[2], 255);
    EXPECT_EQ(Read(*outer)[0], 0);
}

TEST_F(RenderTargetTest, ResizeReplacesTheTextureOnlyWhenTheSizeChanges) {
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(4, 4, kTextureFormatRGBA8888);
    // Kept as an address to compare with. The target may release the texture when it resizes, so
    // this pointer must not be dereferenced after that.
    Texture* before = target->GetTexture().get();
    target->Resize(4, 4);
    EXPECT_EQ(target->GetTexture().get(), before);
    target->Resize(6, 3);
    ASSERT_TRUE(target->GetTexture());
    EXPECT_NE(target->GetTexture().get(), before);
    EXPECT_EQ(target->GetTexture()->GetSize().width, 6u);
    EXPECT_EQ(target->GetViewport().width, 6u);
    EXPECT_EQ(target->GetViewport().height, 3u);
    // Drawing after the resize shows that the framebuffer uses the new texture. All 6 * 3 * 4 = 72
    // bytes must come back as 255.
    target->Begin();
    ClearTo(1, 1, 1, 1);
    target->End();
    EXPECT_EQ(Read(*target), std::vector<uint8_t>(6 * 3 * 4, 255));
}

TEST_F(RenderTargetTest, ATargetWithoutTextureNeitherBindsNorPops) {
    Ref<GLRenderTarget> target = device().CreateRenderTargetForTexture(nullptr);
    LogCapture capture;
    GLCallRecorder calls;
    target->Begin();
    target->End();
    // Begin and End each log the message once, which makes two, and neither issues a GL call.
    EXPECT_EQ(capture.CountContaining("NO GLRenderTarget Texture2d!!!"), 2u);
    EXPECT_EQ(calls.Count(), 0u) << calls.Joined();

    // A texture set between Begin and End does not make End pop what Begin never pushed.
    Ref<GLRenderTarget> outer = device().CreateRenderTargetWithSize(2, 2, kTextureFormatRGBA8888);
    outer->Begin();
    target->Begin();
    // The target now has a texture, but its Begin pushed nothing. End has to go by what Begin did,
    // not by the texture it finds, or it would pop the outer target's entry.
    target->SetTexture(device().AcquireTexture(
        Ref<TextureDescriptor>(new TextureDescriptor(kTextureFormatRGBA8888, 2, 2, 1, 0, 0)),
        nullptr));
    target->End();
    EXPECT_NE(device().GetStateManager().GetTopFramebuffer(), nullptr);
    outer->End();
    EXPECT_EQ(device().GetStateManager().GetTopFramebuffer(), nullptr);
}

TEST_F(RenderTargetTest, FramebufferAttachesOnlyWhatChanged) {
    Ref<GLFramebuffer> framebuffer(new GLFramebuffer());
    framebuffer->Create();
    // Attachment calls act on the bound framebuffer, and ApplyAttachments is used here without the
    // state manager, so the test binds it directly.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer->GetName());
    Ref<GLTexture2D> texture = device().AcquireTexture(
        Ref<TextureDescriptor>(new TextureDescriptor(kTextureFormatRGBA8888, 2, 2, 1, 0, 0)),
        nullptr);
    LogCapture capture;
    GLCallRecorder calls;
    // Setting no depth-stencil still counts as a change. It is applied later as the single
    // glFramebufferRenderbuffer call, which detaches that attachment.
    framebuffer->SetDepthStencil(nullptr);
    framebuffer->SetColorAttachment(nullptr);
    framebuffer->ApplyAttachments();  // colour pending without a colour: nothing, both stay
    EXPECT_EQ(calls.Count(), 0u);
    // Both pending bits, colour and depth-stencil, are still set. Without a colour attachment
    // nothing is applied, not even the depth-stencil change, so both wait for a later call.
    EXPECT_EQ(framebuffer->GetPending(), 3);
    EXPECT_EQ(capture.CountContaining("NO mColorAttach!!!"), 1u);
    framebuffer->SetColorAttachment(texture);
    // Setting the same texture twice before applying leads to one attach call.
    framebuffer->SetColorAttachment(texture);
    framebuffer->ApplyAttachments();
    EXPECT_EQ(calls.Count("glFramebufferTexture2D"), 1u);
    EXPECT_EQ(calls.Count("glFramebufferRenderbuffer"), 1u);  // the depth-stencil (none)
    // Nothing is pending after the previous call, so the sum stays at 2: one texture and one
    // renderbuffer attachment.
    framebuffer->ApplyAttachments();
    EXPECT_EQ(calls.Count("glFramebufferTexture2D") + calls.Count("glFramebufferRenderbuffer"), 2u);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    Ref<GLRenderbuffer> color(new GLRenderbuffer());
    color->Create(3, 3);
    // Replaces the texture with a renderbuffer at the same attachment point. The object type is
    // then read from GL, which shows that the attach call matching the new kind was used.
    framebuffer->SetColorAttachment(color);
    framebuffer->ApplyAttachments();
    GLint type = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_RENDERBUFFER);
    // Undoes the direct bind from the start of the test, so the framebuffer is no longer bound
    // when its last reference goes at the end of the scope.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
}  // namespace tolm
