/*
 * Tests how a device and its GL context come into being and how surfaces tie a view to a
 * framebuffer. DeviceContextTest builds devices and contexts by hand, in the order device,
 * context, Init, since Init reports on the GL that the new context provides. SurfaceTest starts
 * from the ready device of DeviceTest and goes through creating, resizing, presenting and
 * destroying surfaces. The current context, the highest API and the screen scale are settings
 * outside the test objects, so tests that change them depend on their being put back.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/gl/GLESContext.h"
#include "platform/gl/GLTextureCache.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;
using testing::LogCapture;
using testing::TestEngine;

// Sets up no device in advance, because each test picks its own renderer type and some expect
// creation to fail.
class DeviceContextTest : public ::testing::Test {
  protected:
    // The device goes first, before the current context is cleared. The other two calls restore
    // the values that later tests start from: API 3 and a scale of 1.
    void TearDown() override {
        engine_.device = nullptr;
        platform::GLESContext::SetCurrent(nullptr);
        platform::GLESContext::SetHighestAvailableAPI(3);
        platform::SetMainScreenNativeScale(1.0);
    }
    // The instance object lives just for this call. It is there to carry the engine as its owner,
    // and the device then reports the same owner.
    Ref<GLDevice> MakeDevice(uint8_t type) {
        RendererDesc desc;
        desc.type = type;
        Ref<Object> instance(new Object());
        instance->SetOwner(&engine_);
        return CreateDevice(instance.get(), desc);
    }
    TestEngine engine_;
};

TEST_F(DeviceContextTest, HeadlessDeviceLogsWhatGLItGot) {
    engine_.device = MakeDevice(kRendererGles3);
    ASSERT_TRUE(engine_.device);
    EXPECT_EQ(engine_.device->GetOwner(), &engine_);
    // With no context given and the flag set, a new context is made and becomes current, which
    // Init below relies on.
    Ref<GLContext> context = engine_.device->CreateContextWithMode(nullptr, true);
    ASSERT_TRUE(context->GetGLESContext()) << platform::GLESContext::DisplayDescription();
    EXPECT_EQ(context->GetOwner(), &engine_);
    EXPECT_EQ(platform::GLESContext::Current(), context->GetGLESContext());

    // The GL description is logged at info level, so the capture has to let that level through.
    LogCapture capture(kLogInfo);
    engine_.device->Init();
    ASSERT_EQ(capture.CountContaining("GL INFO:GL_VERSION: OpenGL ES"), 1u);
    std::string info;
    for (const auto& line : capture.Lines()) {
        if (line.message.find("GL INFO") != std::string::npos) info = line.message;
    }
    EXPECT_EQ(capture.Lines().front().file, "gl_device");
    const size_t renderer = info.find("GL_RENDERER: ");
    ASSERT_NE(renderer, std::string::npos) << info;
    // The label "GL_RENDERER: " is 13 characters long, so this is the first character of the name.
    // A semicolon there would mean that the field ended at once.
    EXPECT_NE(info[renderer + 13], ';') << "the renderer's name is empty: " << info;
    EXPECT_EQ(capture.CountContaining("GL extension GL_"), 1u);

    GLDevice& device = *engine_.device;
    EXPECT_EQ(device.GetRendererType(), kRendererGles3);
    EXPECT_TRUE(device.IsGles3());
    // The device supports GLSL 300, yet its shader header stays at version 100 with an empty
    // version line. GLSL ES source without a #version line is taken as 1.00.
    EXPECT_EQ(device.GetGlslVersion(), 300);
    EXPECT_EQ(device.GetHeaderGlslVersion(), 100);
    EXPECT_EQ(device.GetVersionHeader(), "");
    EXPECT_TRUE(device.HasVertexArrays());
    EXPECT_TRUE(device.UseMapBufferRange());
    EXPECT_GT(device.GetMaxTextureSize(), 0);
    EXPECT_EQ(device.GetSamplerPrefix(), "RENDERER_Tex");
    // Framebuffer fetch depends on the driver, so it is checked only where the extension is
    // reported.
    if (device.HasExtension("GL_EXT_shader_framebuffer_fetch")) {
        EXPECT_TRUE(device.IsFramebufferFetchSupported());
        EXPECT_EQ(device.GetFetchVariable(), "gl_LastFragData[0]");
    }
    // Plain substring matching: a part of a longer token counts, and so does the empty name.
    EXPECT_TRUE(device.HasExtension("shader_framebuffer"));
    EXPECT_TRUE(device.HasExtension(""));
    EXPECT_FALSE(device.HasExtension("GL_NOT_AN_EXTENSION"));
}

TEST_F(DeviceContextTest, OnlyRendererTypesFiveAndSixMakeADevice) {
    LogCapture capture;
    // The values on either side of the two accepted types.
    for (uint8_t type : {4, 7}) {
        // Cleared in each round so that the line count covers a single refusal.
        capture.Clear();
        EXPECT_FALSE(MakeDevice(type));
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message,
                  "renderer type(" + std::to_string(type) + ") not supported now");
        EXPECT_EQ(lines[0].file, "rhi_instance");
    }
    EXPECT_TRUE(MakeDevice(kRendererGles2));
    EXPECT_TRUE(MakeDevice(kRendererGles3));
}

TEST_F(DeviceContextTest, WithoutOpenGLES3TheDeviceFallsBackToApi2) {
    // Has to come before the context is made, because it limits which API the context can get.
    platform::GLESContext::SetHighestAvailableAPI(2);
    engine_.device = MakeDevice(kRendererGles2);
    Ref<GLContext> context = engine_.device->CreateContextWithMode(nullptr, true);
    ASSERT_TRUE(context->GetGLESContext());
    EXPECT_EQ(context->GetGLESContext()->API(), 2);
    // The free function answers for the thread's current context, the device's method for the
    // device. Both have to agree on API 2.
    EXPECT_EQ(GetRendererType(), kRendererGles2);
    engine_.device->Init();
    EXPECT_EQ(engine_.device->GetRendererType(), kRendererGles2);
    EXPECT_EQ(engine_.device->GetGlslVersion(), 200);
    EXPECT_FALSE(engine_.device->IsGles3());
    // Vertex arrays come from the extension on API 2.
    EXPECT_EQ(engine_.device->HasVertexArrays(),
              engine_.device->HasExtension("OES_vertex_array_object") ||
                  engine_.device->HasExtension("ARB_vertex_array_object"));
}

// Init's flag decides: false takes the given context itself, true makes a new one that shares
// objects with it. Without a given context, the current one takes its place.
TEST_F(DeviceContextTest, ContextsAreAdoptedOrMadeInTheShareGroup) {
    auto outer = platform::GLESContext::Create(3);
    ASSERT_TRUE(outer);
    {
        Ref<GLContext> adopted(new GLContext());
        EXPECT_EQ(adopted->Init(outer, false), 0);
        EXPECT_EQ(adopted->GetGLESContext(), outer);
        EXPECT_EQ(platform::GLESContext::Current(), outer);
    }
    // Dropping the adopting object left the caller's context intact and usable.
    EXPECT_FALSE(platform::GLESContext::Current());
    // Made current again because the adopting object cleared the current context when it went
    // away, and the GL calls below need one.
    ASSERT_TRUE(platform::GLESContext::SetCurrent(outer));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // glGenTextures only reserves a name. The texture exists, and glIsTexture reports it, after
    // its first bind.
    glBindTexture(GL_TEXTURE_2D, texture);
    // Completes the outer context's commands before another context looks at the texture.
    glFinish();

    Ref<GLContext> made(new GLContext());
    EXPECT_EQ(made->Init(outer, true), 0);
    ASSERT_TRUE(made->GetGLESContext());
    EXPECT_NE(made->GetGLESContext(), outer);
    EXPECT_TRUE(made->GetGLESContext()->SharesWith(*outer));
    EXPECT_EQ(made->GetGLESContext()->API(), 3);
    EXPECT_TRUE(glIsTexture(texture));  // current now, and sees the outer context's texture

    // No context given: the thread's current one is the one to share with.
    Ref<GLContext> fromCurrent(new GLContext());
    EXPECT_EQ(fromCurrent->Init(nullptr, true), 0);
    EXPECT_TRUE(fromCurrent->GetGLESContext()->SharesWith(*outer));

    std::shared_ptr<platform::GLTextureCache> cache = made->GetTextureCache();
    ASSERT_TRUE(cache);
    // The second call has to return the cache that the first one made, not a new one.
    EXPECT_EQ(made->GetTextureCache(), cache);

    // Cleared so that the standalone case below finds no context to share with.
    platform::GLESContext::SetCurrent(nullptr);
    EXPECT_EQ(GetRendererType(), kRendererGles2);  // no current context

    // With neither a context nor a current one, a standalone API 3 context is made.
    Ref<GLContext> standalone(new GLContext());
    EXPECT_EQ(standalone->Init(nullptr, true), 0);
    EXPECT_FALSE(standalone->GetGLESContext()->SharesWith(*outer));
    // The standalone context became current during Init, so the answer changes from API 2 to API
    // 3.
    EXPECT_EQ(GetRendererType(), kRendererGles3);
}

// Runs on a device that already has its context, which surface calls need.
class SurfaceTest : public DeviceTest {};

// Follows one view through its surface's life: none yet, created, updated without a change,
// resized and destroyed.
TEST_F(SurfaceTest, SurfacesFollowTheViewSizeAndPresentIntoIt) {
    // The scale is raised only while the view is made, and the view keeps it: 375 x 667 becomes
    // 1125 x 2001 pixels, and the later 414 x 896 becomes 1242 x 2688.
    platform::SetMainScreenNativeScale(3.0);
    auto view = std::make_shared<platform::OffscreenView>(375, 667);
    platform::SetMainScreenNativeScale(1.0);
    GLContext& context = *device().GetContext();
    const Surface surface{view};
    // A view without a surface and a Surface without a view give the same answer.
    EXPECT_EQ(context.GetSurfaceFramebuffer(surface), GLContext::kNoFramebuffer);
    EXPECT_EQ(context.GetSurfaceFramebuffer(Surface{}), GLContext::kNoFramebuffer);

    context.CreateSurface(view);
    EXPECT_EQ(context.GetWidth(), 1125);
    EXPECT_EQ(context.GetHeight(), 2001);
    const uint32_t framebuffer = context.GetSurfaceFramebuffer(surface);
    ASSERT_NE(framebuffer, GLContext::kNoFramebuffer);

    {
        // Unchanged size: nothing is reallocated.
        GLCallRecorder calls;
        context.UpdateSurface(surface);
        EXPECT_EQ(calls.Count("glGenRenderbuffers"), 0u) << calls.Joined();
    }
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), framebuffer);  // nothing was bound before: the window's stays

    view->SetBounds(414, 896);
    GLuint other = 0;
    glGenFramebuffers(1, &other);
    // Another framebuffer is bound so that the check below can tell whether UpdateSurface puts the
    // caller's binding back.
    glBindFramebuffer(GL_FRAMEBUFFER, other);
    {
        GLCallRecorder calls;
        context.UpdateSurface(surface);
        EXPECT_EQ(calls.Count("glGenRenderbuffers"), 1u);
    }
    EXPECT_EQ(context.GetWidth(), 1242);
    EXPECT_EQ(context.GetHeight(), 2688);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), other);  // the caller's framebuffer is bound again

    // Draw into a small window and present it.
    auto small = std::make_shared<platform::OffscreenView>(4, 2);
    // This view was made at scale 1, so it has 4 x 2 pixels. Its surface exists beside the first
    // one.
    context.CreateSurface(small);
    glBindFramebuffer(GL_FRAMEBUFFER, context.GetSurfaceFramebuffer(Surface{small}));
    glViewport(0, 0, 4, 2);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(context.Present(Surface{small}), 0);
    const auto frame = small->LastFrame();
    ASSERT_EQ(frame.number, 1u);
    // Eight pixels of four bytes.
    ASSERT_EQ(frame.rgba.size(), 4u * 2 * 4);
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        EXPECT_EQ(frame.rgba[i + 1], 255);
        EXPECT_EQ(frame.rgba[i], 0);
    }

    LogCapture capture;
    // A surface without a view is logged and otherwise has no effect that the test needs to undo.
    context.UpdateSurface(Surface{});
    EXPECT_EQ(capture.CountContaining("makeCurrent failed by surface->window is null"), 1u);
    context.DestroySurface(surface);
    EXPECT_EQ(context.GetSurfaceFramebuffer(surface), GLContext::kNoFramebuffer);
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
}

// A surface looked up by address alone would give the second view the first one's framebuffer.
TEST_F(SurfaceTest, AViewAtTheAddressOfAGoneOneGetsItsOwnSurface) {
    // Both views live in the same storage, so the second one has the first one's address.
    alignas(platform::OffscreenView) unsigned char storage[sizeof(platform::OffscreenView)];
    // The deleter runs the destructor without freeing memory, because the storage is a local
    // array. The array is declared first, so it outlives both pointers.
    auto place = [&storage] {
        return std::shared_ptr<platform::OffscreenView>(
            new (storage) platform::OffscreenView(2, 2),
            [](platform::OffscreenView* view) { view->~OffscreenView(); });
    };
    GLContext& context = *device().GetContext();
    auto first = place();
    context.CreateSurface(first);
    const uint32_t stale = context.GetSurfaceFramebuffer(Surface{first});
    ASSERT_NE(stale, GLContext::kNoFramebuffer);
    first.reset();  // gone without DestroySurface

    auto second = place();
    const Surface surface{second};
    // This lookup also clears out what the gone view left behind, as the next check shows.
    EXPECT_EQ(context.GetSurfaceFramebuffer(surface), GLContext::kNoFramebuffer);
    EXPECT_FALSE(glIsFramebuffer(stale));  // the gone view's buffers were deleted
    context.CreateSurface(second);
    glBindFramebuffer(GL_FRAMEBUFFER, context.GetSurfaceFramebuffer(surface));
    glViewport(0, 0, 2, 2);
    // Red in the presented frame shows that it came from the second view's own framebuffer.
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    context.Present(surface);
    ASSERT_EQ(second->PresentedFrameCount(), 1u);
    EXPECT_EQ(second->LastFrame().rgba[0], 255);
    context.DestroySurface(surface);
}

// The device doesn't keep a shared object alive: once the caller's last reference goes, a lookup
// gives null, just as for a name that was never set.
TEST_F(SurfaceTest, SharedObjectsAreHeldWeakly) {
    auto value = std::make_shared<int>(7);
    device().SetSharedObject("depth", value);
    EXPECT_EQ(device().GetSharedObjectAs<int>("depth"), value);
    value.reset();
    EXPECT_FALSE(device().GetSharedObject("depth"));
    EXPECT_FALSE(device().GetSharedObject("never set"));
}

TEST_F(SurfaceTest, EmptyRenderTargetsAreRefused) {
    LogCapture capture;
    // One zero side is enough for a refusal, here the width.
    EXPECT_FALSE(device().CreateRenderTargetWithSize(0, 10, kTextureFormatRGBA8888));
    EXPECT_EQ(capture.CountContaining("Target size must > 0"), 1u);
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(3, 2, kTextureFormatRGBA8888);
    ASSERT_TRUE(target && target->GetTexture());
    EXPECT_EQ(target->GetWidth(), 3u);
    // A new target's viewport spans its full height without having been set.
    EXPECT_EQ(target->GetViewport().height, 2u);
}

}  // namespace
}  // namespace tolm
