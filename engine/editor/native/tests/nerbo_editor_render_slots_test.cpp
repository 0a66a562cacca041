// The render slots of the editor callback through the flat functions, on a preview view drawn by
// EGL on Mesa: set-up comes first (with the first GL work, before any frame) and destroy last, on
// one engine thread with the engine's GL context current; custom and texture render come only
// when their renderFlags bit is set, and the texture they answer is the one shown (a texture the
// application made in its set-up).

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace nerbo_render_slots_test {
namespace {

using namespace zerivo::nerbo;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 180;

class RenderCallback : public EditorCallback {
  public:
    struct Call {
        char kind;  // 'S' set-up, 'D' destroy, 'c' custom, 't' texture
        std::thread::id thread;
        EGLContext context;
        int32_t width = 0;
        int32_t height = 0;
        int64_t pts = 0;
    };

    // `replaceIn`: the slot ('c' or 't') that answers the application's red texture.
    RenderCallback(int32_t flags, char replaceIn) : replaceIn_(replaceIn) { renderFlags = flags; }

    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t) override {}
    void OnError(int32_t) override {}

    void OnRenderSetup() override {
        Record({'S', std::this_thread::get_id(), eglGetCurrentContext()});
        // A 16 x 16 red picture in the engine's context; the engine's binding is put back.
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        std::vector<uint8_t> pixels(16 * 16 * 4, 0);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 255;
            pixels[i + 3] = 255;
        }
        glGenTextures(1, &red_);
        glBindTexture(GL_TEXTURE_2D, red_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    }
    void OnRenderDestroy() override {
        Record({'D', std::this_thread::get_id(), eglGetCurrentContext()});
        std::lock_guard<std::mutex> lock(mutex_);
        redAliveAtDestroy_ = red_ != 0 && glIsTexture(red_) == GL_TRUE;
        if (red_ != 0) glDeleteTextures(1, &red_);
        red_ = 0;
    }
    uint32_t OnCustomRender(uint32_t texture, int32_t width, int32_t height, int64_t pts) override {
        Record({'c', std::this_thread::get_id(), eglGetCurrentContext(), width, height, pts});
        return replaceIn_ == 'c' ? red_ : texture;
    }
    uint32_t OnTextureRender(uint32_t texture, int32_t width, int32_t height,
                             int64_t pts) override {
        Record({'t', std::this_thread::get_id(), eglGetCurrentContext(), width, height, pts});
        return replaceIn_ == 't' ? red_ : texture;
    }

    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t Count(char kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Call& c : calls_) n += c.kind == kind;
        return n;
    }
    bool RedAliveAtDestroy() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return redAliveAtDestroy_;
    }

  private:
    void Record(const Call& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    const char replaceIn_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    GLuint red_ = 0;  // made and deleted on the render thread
    bool redAliveAtDestroy_ = false;
};

class NerboRenderSlotsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_render_slots");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=320x180:r=30:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> NerboRenderSlotsTest::dir_;

bool IsRed(const platform::OffscreenView::Frame& frame) {
    if (frame.width == 0 || frame.height == 0) return false;
    const size_t at = ((frame.height / 2) * frame.width + frame.width / 2) * 4;
    return frame.rgba[at] > 200 && frame.rgba[at + 1] < 50 && frame.rgba[at + 2] < 50;
}

TEST_F(NerboRenderSlotsTest, SlotsComeByFlagsOnTheRenderThreadWithItsContext) {
    struct Case {
        const char* name;
        int32_t flags;
        char replaceIn;  // the slot that answers the red texture, 0 for none
    } cases[] = {
        {"no render slots", 0, 'c'},  // a replacing custom render that is never called
        {"custom render", 1, 'c'},         {"texture render", 2, 't'},
        {"both, texture answers", 3, 't'}, {"both, custom answers", 3, 'c'},
        {"both, none answers", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderCallback callback(c.flags, c.replaceIn);
        auto view = std::make_shared<platform::OffscreenView>(kWidth, kHeight);
        const int64_t editor = nerbo_editor_create();
        ASSERT_EQ(nerbo_editor_init(editor, kWidth, kHeight, view, -1, &callback), 0);
        // The set-up waits for the render thread's first GL work; nothing was drawn yet.
        EXPECT_EQ(callback.Count('S'), 0u);
        TransitionEffectStruct cut;
        cut.type = 0;
        ASSERT_EQ(nerbo_editor_add_video_element(editor, dir_->File("clip.mp4").c_str(), 0,
                                                 2'000'000, cut),
                  1);
        ASSERT_EQ(nerbo_editor_set_mode(editor, 1), 0);
        ASSERT_EQ(nerbo_editor_prepare(editor), 0);
        ASSERT_EQ(nerbo_editor_draw(editor, 1'000'000), 0);
        ASSERT_TRUE(testkit::WaitUntil([&] { return view->PresentedFrameCount() > 0; },
                                       std::chrono::seconds(30)));
        const bool wantRed =
            (c.replaceIn == 'c' && (c.flags & 1)) || (c.replaceIn == 't' && (c.flags & 2));
        if (wantRed) {
            EXPECT_TRUE(testkit::WaitUntil([&] { return IsRed(view->LastFrame()); },
                                           std::chrono::seconds(30)));
        } else {
            EXPECT_FALSE(IsRed(view->LastFrame()));
        }
        EXPECT_EQ(nerbo_editor_stop(editor), 0);
        const size_t before = callback.Count('D');
        nerbo_editor_release(editor);
        EXPECT_EQ(before, 0u);

        const auto calls = callback.Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front().kind, 'S');
        EXPECT_EQ(calls.back().kind, 'D');
        EXPECT_EQ(callback.Count('S'), 1u);
        EXPECT_EQ(callback.Count('D'), 1u);
        EXPECT_TRUE(callback.RedAliveAtDestroy());
        EXPECT_EQ(callback.Count('c') > 0, (c.flags & 1) != 0);
        EXPECT_EQ(callback.Count('t') > 0, (c.flags & 2) != 0);
        for (const auto& call : calls) {
            EXPECT_EQ(call.thread, calls.front().thread) << call.kind;
            EXPECT_NE(call.context, EGL_NO_CONTEXT) << call.kind;
            EXPECT_EQ(call.context, calls.front().context) << call.kind;
            if (call.kind == 'c' || call.kind == 't') {
                EXPECT_EQ(call.width, kWidth) << call.kind;
                EXPECT_EQ(call.height, kHeight) << call.kind;
                EXPECT_GE(call.pts, 0) << call.kind;
            }
        }
        EXPECT_NE(calls.front().thread, std::this_thread::get_id());
    }
}

}  // namespace
}  // namespace nerbo_render_slots_test
