// The per-thread render engine: instances, set-up, window size and its listeners, viewports.

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/GLESContext.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/WorkerThread.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/rhi/GLCall.h"

namespace tolm {
namespace {

using testing::EngineTest;
using testing::GLCallRecorder;
using testing::LogCapture;

// A render target that only records its resizes, in a sequence shared by all of them.
class RecordingTarget : public RenderTarget {
  public:
    // The sequence is borrowed and shared, so it has to outlive the targets that write to it.
    explicit RecordingTarget(std::vector<int>* calls, int id) : calls_(calls), id_(id) {}
    void SetTexture(const Ref<Texture>&) override {}
    Ref<Texture> GetTexture() const override { return nullptr; }
    // Stores the size as well as the id, because the listener test reads the width back.
    void Resize(uint32_t width, uint32_t height) override {
        calls_->push_back(id_);
        SetWidth(width);
        SetHeight(height);
    }
    void Begin() override {}
    void End() override {}

  private:
    std::vector<int>* calls_;
    int id_;
};

// Compares the engines of two threads, then destroys this thread's engine by hand; weak references
// show when each one is gone without keeping it alive.
TEST(EngineInstances, OnePerThreadLivingAsLongAsTheThread) {
    Engine& mine = Engine::GetInstance();
    EXPECT_EQ(&Engine::GetInstance(), &mine);
    WeakRef<Engine> other;
    // Joined at once, so the other thread and its engine are finished before the expiry is
    // checked.
    std::thread([&] {
        Engine& theirs = Engine::GetInstance();
        EXPECT_NE(&theirs, &mine);
        EXPECT_EQ(&Engine::GetInstance(), &theirs);
        other = WeakRef<Engine>(&theirs);
        EXPECT_FALSE(other.Expired());
    }).join();
    EXPECT_TRUE(other.Expired());  // the thread's end took its engine

    WeakRef<Engine> weak(&mine);
    Engine::DestroyInstance();
    EXPECT_TRUE(weak.Expired());
    // PeekInstance reports the missing engine without making one, whereas GetInstance below
    // creates a new one, which is why the test destroys once more at its end.
    EXPECT_EQ(Engine::PeekInstance(), nullptr);
    Engine::DestroyInstance();  // nothing left: nothing happens
    EXPECT_NE(&Engine::GetInstance(), nullptr);
    Engine::DestroyInstance();
}

// Uses an engine on which Init was never called: there is no device or queue, yet the plain
// settings and the quad table already work.
TEST(EngineBeforeInit, DeviceOperationsDoNothingAndTheQuadIsTheTable) {
    Engine& engine = Engine::GetInstance();
    EXPECT_FALSE(engine.GetDevice());
    EXPECT_FALSE(engine.GetCommandQueue());
    EXPECT_TRUE(engine.GetFileSystem());
    EXPECT_FALSE(engine.IsGles3());
    {
        // The recorder lives only in this block and must see no GL call from any of the four
        // operations.
        GLCallRecorder calls;
        engine.PushViewport({0, 0, 10, 10}, true);
        engine.PopViewport(1);
        engine.SetUseGlsl300(true);
        engine.SetSeparateShaderObjects(true);
        EXPECT_EQ(calls.Count(), 0u);
    }
    // Five floats a vertex, x, y, z, u, v, for four vertices: the same values that a sprite
    // showing its whole texture computes. The comparison is bytewise, so a negative zero would
    // fail it.
    const float expected[20] = {-1, 1, 0, 0, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(engine.GetQuadVertices(), expected, sizeof(expected)));
    EXPECT_EQ(engine.GetOwnerId(), -1);
    engine.SetOwnerId(42);
    EXPECT_EQ(engine.GetOwnerId(), 42);
    EXPECT_TRUE(engine.GetRenderFlag());
    engine.SetRenderFlag(false);
    EXPECT_FALSE(engine.GetRenderFlag());
    Engine::DestroyInstance();
}

TEST(EngineDeferredContext, MadeAtTheFirstGlNeedWithTheWindowSizeSetMeanwhile) {
    // Each case on a thread of its own: a fresh engine and no current context.
    const auto run = [](const char* need) {
        SCOPED_TRACE(need);
        std::thread([need] {
            Engine& engine = Engine::GetInstance();
            engine.SetDeferContext(true);
            ASSERT_TRUE(engine.Init(true));
            // A fatal assertion in here returns from the thread's lambda only; the join still
            // happens and the next case still runs.
            Ref<GLDevice> device = engine.GetDevice();
            ASSERT_TRUE(device);
            EXPECT_TRUE(engine.GetCommandQueue());
            engine.SetWindowSize(64, 48);
            // The texture object is handed out while set-up is pending; its GL name and storage
            // are checked once the context exists.
            Ref<GLTexture2D> target = device->AcquireTargetTexture(
                MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, 64u, 48u, 0u, 0u, 0u));
            EXPECT_TRUE(target);
            // Nothing of GL yet.
            EXPECT_TRUE(device->SetUpPending());
            EXPECT_EQ(platform::GLESContext::Current(), nullptr);

            // Starts as zeros, so 64 and 48 below can only come from the GL query.
            GLint viewport[4] = {};
            // The first branch relies on the TOLM_GL wrapper to trigger the set-up. The second
            // triggers it with IsGles3 and then calls GL directly, which already needs a current
            // context.
            if (std::strcmp(need, "a GL call") == 0) {
                TOLM_GL(glGetIntegerv, GL_VIEWPORT, viewport);
            } else {
                EXPECT_TRUE(engine.IsGles3());
                glGetIntegerv(GL_VIEWPORT, viewport);
            }
            // Made as the calling order makes it: context current, capabilities read, the size
            // set meanwhile in force.
            EXPECT_FALSE(device->SetUpPending());
            EXPECT_NE(platform::GLESContext::Current(), nullptr);
            EXPECT_TRUE(device->GetContext());
            EXPECT_GT(device->GetMaxTextureSize(), 0);
            EXPECT_EQ(viewport[2], 64);
            EXPECT_EQ(viewport[3], 48);
            EXPECT_NE(target->GetName(), 0u);
            EXPECT_TRUE(target->HasStorage());
            // Both local references are dropped first, so they do not keep the texture and the
            // device alive past the engine.
            target = nullptr;
            device = nullptr;
            Engine::DestroyInstance();
        }).join();
    };
    run("a GL call");
    run("a capability query");

    // An engine that never needed GL goes without ever making a context.
    std::thread([] {
        Engine& engine = Engine::GetInstance();
        engine.SetDeferContext(true);
        ASSERT_TRUE(engine.Init(true));
        engine.SetWindowSize(64, 48);
        // Neither Init nor SetWindowSize may count as a need for GL when the context is deferred.
        EXPECT_TRUE(engine.GetDevice()->SetUpPending());
        Engine::DestroyInstance();
        EXPECT_EQ(platform::GLESContext::Current(), nullptr);
    }).join();
}

// Checks what the fixture's Init made and that settings on the engine reach its device, then runs
// Init again on the same engine.
TEST_F(EngineTest, InitMakesTheDeviceAndMayRunAgain) {
    EXPECT_TRUE(engine().GetCommandQueue());
    EXPECT_TRUE(engine().IsGles3());
    // The cast converts to the base class, so both sides of the comparison have the pointer type
    // that the device stores.
    EXPECT_EQ(engine().GetDevice()->GetOwner(), static_cast<EngineContext*>(&engine()));
    engine().SetUseGlsl300(true);
    EXPECT_TRUE(device().UseGlsl300());
    engine().SetSeparateShaderObjects(true);
    EXPECT_TRUE(device().GetSeparateShaderObjects());
    {
        GLCallRecorder calls;
        engine().PushViewport({1, 2, 30, 40}, false);
        EXPECT_EQ(calls.Count("glViewport"), 1u);
        engine().PopViewport(1);
    }
    // Two calls must return the same object, so asking for the worker thread does not start
    // another.
    EXPECT_EQ(&engine().GetWorkerThread(), &engine().GetWorkerThread());

    // A weak reference lets the test see that the second Init released the old device instead of
    // keeping it.
    WeakRef<GLDevice> first(engine().GetDevice().get());
    EXPECT_TRUE(engine().Init(true));
    EXPECT_TRUE(first.Expired());
    ASSERT_TRUE(engine().GetDevice());
    EXPECT_TRUE(engine().GetDevice()->GetContext());
}

// Walks through a zero size, a first size, the same size again and a change after one listener has
// died; the shared sequence shows which targets were resized and in what order.
TEST_F(EngineTest, WindowSizeSetsTheViewportAndResizesLiveListenersOnChange) {
    std::vector<int> calls;
    Ref<RecordingTarget> older = MakeRef<RecordingTarget>(nullptr, &calls, 1);
    Ref<RecordingTarget> newer = MakeRef<RecordingTarget>(nullptr, &calls, 2);
    engine().AddWindowSizeListener(WeakRef<RenderTarget>(older.get()));
    engine().AddWindowSizeListener(WeakRef<RenderTarget>(newer.get()));

    LogCapture log;
    {
        GLCallRecorder gl;
        // A zero in either dimension is enough to test the refusal: no GL call, no log line, no
        // stored size and no resize.
        engine().SetWindowSize(0, 720);
        EXPECT_EQ(gl.Count(), 0u);
    }
    EXPECT_EQ(log.CountContaining("SetWindowSize"), 0u);
    EXPECT_EQ(engine().GetWindowWidth(), 0u);
    EXPECT_TRUE(calls.empty());

    engine().SetWindowSize(1280, 720);
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));  // newest first
    EXPECT_EQ(older->GetWidth(), 1280u);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1280);
    EXPECT_EQ(viewport[3], 720);
    EXPECT_EQ(log.CountContaining("SetWindowSize width 1280 height 720"), 1u);

    // The same size again: logged and set again, listeners left alone.
    glViewport(0, 0, 1, 1);
    // The viewport was just set to 1 x 1, so reading 1280 afterwards proves that an unchanged size
    // is still sent to GL.
    engine().SetWindowSize(1280, 720);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1280);
    EXPECT_EQ(log.CountContaining("SetWindowSize width 1280 height 720"), 2u);
    EXPECT_EQ(calls.size(), 2u);

    // A listener that is gone is dropped by the next change.
    newer = nullptr;
    // The dead listener still counts here, because entries are removed during a size change and
    // not when their target goes.
    EXPECT_EQ(engine().GetWindowSizeListenerCount(), 2u);
    engine().SetWindowSize(640, 360);
    // Only target 1 is added to the sequence; the expired entry for target 2 is skipped and leaves
    // the list.
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(engine().GetWindowSizeListenerCount(), 1u);
    EXPECT_EQ(engine().GetWindowHeight(), 360u);
    const auto lines = log.Lines();
    // Fatal when empty, since back() on an empty container is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().tag, "TOLM");
    EXPECT_EQ(lines.back().file, "engine");
    EXPECT_EQ(lines.back().level, kLogDebug);
}

}  // namespace
}  // namespace tolm
