// Export frames with nothing to compose skip the GL pass: the frames equal those the GL path
// gives (and the decode itself), and any scene that composes is drawn.

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/layout/OptionCast.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "renderer/engine/Engine.h"
#include "renderer/nodes/KeyframeAction.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

// Exports a generated two-second clip through the render plugin into a sink and compares runs that
// may hand the decoded frame on with runs that must draw it. An ExportRun builds a chain, lets the
// test edit the stream's and the output's options, plays until the sink has its frames and returns
// them in a TracedExport with the compose counters and the GL calls. RenderPassThroughTest encodes
// the clip once and keeps ffmpeg's decode of it as the exact reference. The counters, the recorder
// and the engine are used on the render thread, inside OnRender.
constexpr uint32_t kClipWidth = 360;
constexpr uint32_t kClipHeight = 640;
constexpr int64_t kTwoSecondClipUs = 2000000;
// 2000000 us at 25 fps is 40000 us a frame, so 50 frames. The clip made in SetUpTestSuite has to
// keep that rate and length (r=25, d=2).
constexpr size_t kClipFrames = 50;
constexpr int32_t kClipStream = 5;

using OptionEdit = std::function<void(VideoStreamOption&, BufferOutputOption&)>;

// Outlives the chain it came from: the frames are shared pointers and the counters are copies, so
// tests read it after Export has taken the chain down.
struct TracedExport {
    std::vector<std::shared_ptr<VideoFrame>> frames;
    VideoRenderPlugin::ComposeStats stats;
    // GL calls the render thread made while composing, by name.
    std::map<std::string, size_t> glCalls;
    // Whether the render thread's GL context was made at all.
    bool glStarted = false;
    // A call that was never recorded has no entry and counts as 0; find, unlike operator[], adds
    // none and works on a const map.
    size_t GlCalls(const std::string& name) const {
        auto it = glCalls.find(name);
        return it == glCalls.end() ? 0 : it->second;
    }
};

// One export chain, set up and taken down within Export.
class ExportRun : public RenderChainTest {
  public:
    // gtest declares this pure virtual. The empty body lets a test create an ExportRun itself, as
    // a plain object that gtest does not run.
    void TestBody() override {}

    // `animateAt` > 0: once the sink has that many frames, a keyframe action is added to the
    // stream's node.
    TracedExport Export(const std::string& clip, bool passThrough, const OptionEdit& edit,
                        uint32_t outWidth = kClipWidth, uint32_t outHeight = kClipHeight,
                        size_t animateAt = 0) {
        TracedExport result;
        const FileStreamTrack track = ClipTrack(clip, kClipStream, kTwoSecondClipUs);
        SetUpChain({track});
        Action* stream = StreamAction(factory_, track, kClipWidth, kClipHeight);
        Action* output =
            BufferOutputAction(factory_, stream, outWidth, outHeight, 25, kTwoSecondClipUs);
        // The edit comes before RenderReqScene, so the scene is applied with the edited options
        // from the start.
        edit(*OptionAs<VideoStreamOption>(stream->getOption()),
             *OptionAs<BufferOutputOption>(output->getOption()));
        render_->SetPassThroughEnabled(passThrough);
        if (animateAt > 0) {
            const uint32_t node = stream->getId();
            // The stream action's id also names its node. The equality test lets one frame count
            // through, so the request is not sent again for each later frame.
            sink_->SetHook([this, node, animateAt](size_t count) {
                if (count != animateAt) return;
                // The action gets an id but no keyframes: being attached to the node is enough for
                // this test.
                auto action = std::make_shared<tolm::KeyframeAction>();
                action->setId(1);
                core_->SendMsg(
                    kRenderId,
                    std::make_shared<RenderRequestAddFrameAnimationReq>(
                        0, RenderRequestAddFrameAnimationReq::AnimationMap{{node, {action}}}));
            });
        }
        EXPECT_EQ(render_->RenderReqScene(MakeScene(outWidth, outHeight, 25, 0, {output})), 0);
        std::unique_ptr<tolm::testing::GLCallRecorder> recorder;
        // Made on the render thread, whose calls it counts, and before PreparePlay, so the first
        // composed frame is already recorded. Calls made before this point are not.
        OnRender([&] { recorder = std::make_unique<tolm::testing::GLCallRecorder>(); });
        PreparePlay(1);
        // EXPECT and not ASSERT: a fatal assertion does not compile in a method that returns a
        // value, and after a timeout the chain still has to be taken down.
        EXPECT_TRUE(testkit::WaitUntil([&] { return sink_->FrameCount() >= kClipFrames; },
                                       std::chrono::seconds(60)));
        // The wait ends at the 50th frame. The pause gives a surplus frame time to arrive, so that
        // the tests' exact frame counts can fail on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Counters and engine are read on the thread that changes them. The recorder is also
        // destroyed there, before TearDown removes the plugin.
        OnRender([&] {
            result.stats = render_->composeStats();
            tolm::Engine* engine = render_->getEngine();
            // A device can exist while its set-up is still pending; only a finished set-up counts
            // as started.
            result.glStarted =
                engine && engine->GetDevice() && !engine->GetDevice()->SetUpPending();
            for (const std::string& call : recorder->Calls()) ++result.glCalls[call];
            recorder.reset();
        });
        result.frames = sink_->Frames();
        // Called by hand, since gtest does not run this fixture.
        TearDown();
        return result;
    }
};

// Packed I420 of an I420 or NV12 memory frame.
std::vector<uint8_t> Packed(const VideoFrame& frame) {
    if (frame.format != 12) return PackedI420(frame);
    // Chroma sizes round up, so an odd width or height keeps its last column or row. For 360x640
    // they are 180x320: Y takes 230400 bytes, U starts at 230400, V at 288000, and the whole is
    // 345600.
    const uint32_t w = frame.width, h = frame.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out(size_t(w) * h + 2 * size_t(cw) * ch);
    libyuv::NV12ToI420(frame.PlaneData(0), int(frame.strides[0]), frame.PlaneData(1),
                       int(frame.strides[1]), out.data(), int(w), out.data() + size_t(w) * h,
                       int(cw), out.data() + size_t(w) * h + size_t(cw) * ch, int(cw), int(w),
                       int(h));
    return out;
}

class RenderPassThroughTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // Camera-like content: the GL path's chroma round trip is exact only to about 41 dB at
        // pixel-sharp saturated edges (the pass-through keeps the decode's), so the comparison
        // with the GL path runs on a band-limited picture.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=360x640:r=25:d=2,gblur=sigma=1.5 -c:v libx264 -preset "
            "ultrafast -g 25 -pix_fmt yuv420p " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        // One frame is 360 * 640 * 3 / 2 = 345600 bytes, the same layout Packed gives. If the
        // encode fails, the assertion above returns first and decoded_ stays empty, which the size
        // check in the first test reports.
        decoded_ =
            FfmpegFrames(dir_->File("clip.mp4"), "yuv420p", kClipWidth * kClipHeight * 3 / 2);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string Clip() { return dir_->File("clip.mp4"); }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::vector<std::vector<uint8_t>> decoded_;
};
std::unique_ptr<testkit::TempDir> RenderPassThroughTest::dir_;
std::vector<std::vector<uint8_t>> RenderPassThroughTest::decoded_;

// Runs the same export with the pass-through off and on for each output format. Times, format and
// colour tags must agree exactly; the pixels need only 45 dB between the two runs, because drawing
// is lossy, while the passed frames must also match the decode itself.
TEST_F(RenderPassThroughTest, PassThroughFramesEqualDrawnFrames) {
    ASSERT_EQ(decoded_.size(), kClipFrames);
    for (uint32_t format : {9u, 12u}) {
        SCOPED_TRACE("output format " + std::to_string(format));
        const OptionEdit edit = [format](VideoStreamOption&, BufferOutputOption& out) {
            out.pixelFormat = format;
        };
        const TracedExport drawn = ExportRun().Export(Clip(), false, edit);
        const TracedExport passed = ExportRun().Export(Clip(), true, edit);
        EXPECT_EQ(drawn.stats.passThrough, 0u);
        // The scene is known to draw 1:1 from its settings: no frame needs a proving draw.
        EXPECT_EQ(passed.stats.passThrough, kClipFrames);
        ASSERT_EQ(drawn.frames.size(), kClipFrames);
        ASSERT_EQ(passed.frames.size(), kClipFrames);
        for (size_t n = 0; n < kClipFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            const VideoFrame& a = *drawn.frames[n];
            const VideoFrame& b = *passed.frames[n];
            EXPECT_EQ(b.pts, a.pts);
            EXPECT_EQ(b.duration, a.duration);
            EXPECT_EQ(b.duration, 40000);
            EXPECT_EQ(b.format, a.format);
            EXPECT_EQ(b.colorSpace, a.colorSpace);
            EXPECT_EQ(b.colorRange, a.colorRange);
            ASSERT_EQ(b.width, a.width);
            ASSERT_EQ(b.height, a.height);
            // Packing removes the strides and NV12's interleaving, so both output formats are held
            // to the same reference.
            const std::vector<uint8_t> pa = Packed(a), pb = Packed(b);
            ASSERT_FALSE(pa.empty());
            ASSERT_FALSE(pb.empty());
            const PlanePsnr psnr = ComparePackedI420(pa, pb, kClipWidth, kClipHeight);
            EXPECT_GE(psnr.y, 45.0);
            EXPECT_GE(psnr.u, 45.0);
            EXPECT_GE(psnr.v, 45.0);
            // The planes are the decode's own.
            const PlanePsnr exact = ComparePackedI420(pb, decoded_[n], kClipWidth, kClipHeight);
            // Identical planes have no finite PSNR, and a single luma sample off by one among
            // 230400 already limits it to about 102 dB. Asking for more than 900 therefore asks
            // for equality in each plane.
            EXPECT_TRUE(exact.y > 900 && exact.u > 900 && exact.v > 900)
                << exact.y << " " << exact.u << " " << exact.v;
        }
    }
}

TEST_F(RenderPassThroughTest, PassedFramesMakeNoGlWork) {
    // GL work whose absence the pass-through promises; the GL path shows the count sees it.
    const char* const work[] = {"glDrawArrays",    "glDrawElements",  "glTexImage2D",
                                "glTexSubImage2D", "glCompileShader", "glReadPixels"};
    for (bool passThrough : {true, false}) {
        SCOPED_TRACE(passThrough ? "pass-through" : "GL path");
        const TracedExport result =
            ExportRun().Export(Clip(), passThrough, [](VideoStreamOption&, BufferOutputOption&) {});
        ASSERT_EQ(result.frames.size(), kClipFrames);
        EXPECT_EQ(result.stats.passThrough, passThrough ? kClipFrames : 0u);
        size_t made = 0;
        for (const char* call : work) made += result.GlCalls(call);
        // Frames that all pass through never start the GL driver.
        EXPECT_EQ(result.glStarted, !passThrough);
        if (passThrough) {
            EXPECT_EQ(made, 0u);
            for (const char* call : work) EXPECT_EQ(result.GlCalls(call), 0u) << call;
        } else {
            // The control run: with at least one draw call per frame here, the zeros of the other
            // run cannot come from a recorder that sees nothing.
            EXPECT_GE(result.GlCalls("glDrawArrays") + result.GlCalls("glDrawElements"),
                      kClipFrames);
        }
    }
}

TEST_F(RenderPassThroughTest, AShapeItsSettingsLeaveOpenIsDrawnOnceThenPassed) {
    // An output of size 0 takes its input's size only as it draws: the first frame is drawn,
    // and its draw proves the shape for the frames after it.
    const OptionEdit edit = [](VideoStreamOption&, BufferOutputOption& out) {
        // Overrides the size BufferOutputAction was given; the scene itself keeps 360x640.
        out.width = 0;
        out.height = 0;
    };
    const TracedExport drawn = ExportRun().Export(Clip(), false, edit);
    const TracedExport passed = ExportRun().Export(Clip(), true, edit);
    ASSERT_EQ(drawn.frames.size(), kClipFrames);
    ASSERT_EQ(passed.frames.size(), kClipFrames);
    // 49 of 50: the one drawn frame is why at least one draw call is expected below, unlike in a
    // run whose output size is set.
    EXPECT_EQ(passed.stats.passThrough, kClipFrames - 1);
    EXPECT_GE(passed.GlCalls("glDrawArrays") + passed.GlCalls("glDrawElements"), 1u);
    for (size_t n = 0; n < kClipFrames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const VideoFrame& a = *drawn.frames[n];
        const VideoFrame& b = *passed.frames[n];
        EXPECT_EQ(b.pts, a.pts);
        ASSERT_EQ(b.width, a.width);
        ASSERT_EQ(b.height, a.height);
        // Held to the drawn run only, at 45 dB: the first frame is drawn here too, so it need not
        // equal the decode.
        const PlanePsnr psnr = ComparePackedI420(Packed(a), Packed(b), kClipWidth, kClipHeight);
        EXPECT_GE(psnr.y, 45.0);
        EXPECT_GE(psnr.u, 45.0);
        EXPECT_GE(psnr.v, 45.0);
    }
}

TEST_F(RenderPassThroughTest, ScenesThatComposeAreDrawn) {
    struct Case {
        const char* name;
        OptionEdit edit;
        uint32_t outWidth = kClipWidth;
        uint32_t outHeight = kClipHeight;
    };
    // Each case leaves the plain 1:1 scene in its own way. The first three keep the default output
    // size; the last has an empty edit and differs only by its 180x320 output.
    const Case cases[] = {
        {"cropped",
         [](VideoStreamOption& s, BufferOutputOption&) {
             s.fillMode = 3;
             s.sourceRegion = {0.25f, 0.25f, 0.5f, 0.5f};
         }},
        {"turned",
         [](VideoStreamOption& s, BufferOutputOption&) {
             s.rotation = std::make_shared<StreamRotation>();
             s.rotation->angle = float(M_PI / 2);
             s.rotation->active = 1;
         }},
        {"placed in a part of the picture",
         [](VideoStreamOption& s, BufferOutputOption&) {
             s.fillMode = 3;
             s.displayRect = {0.5f, 0.5f, 0.5f, 0.5f};
         }},
        {"scaled into a smaller output", [](VideoStreamOption&, BufferOutputOption&) {},
         kClipWidth / 2, kClipHeight / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TracedExport result =
            ExportRun().Export(Clip(), true, c.edit, c.outWidth, c.outHeight);
        EXPECT_GE(result.frames.size(), kClipFrames);
        // The pixels are not compared here; a counter of 0 is the proof that no frame skipped the
        // drawing.
        EXPECT_EQ(result.stats.passThrough, 0u);
    }
}

TEST_F(RenderPassThroughTest, AnAnimationAddedMidwayIsDrawnFromThenOn) {
    const TracedExport result = ExportRun().Export(
        Clip(), true, [](VideoStreamOption&, BufferOutputOption&) {}, kClipWidth, kClipHeight, 10);
    ASSERT_EQ(result.frames.size(), kClipFrames);
    // The times run on across the switch from passing to drawing, 0, 40000 and so on to 1960000,
    // so no frame is lost or repeated there.
    for (size_t n = 0; n < kClipFrames; ++n) EXPECT_EQ(result.frames[n]->pts, int64_t(n) * 40000);
    // Frames 1 to about 10 skip the GL pass; the frames after the request are drawn.
    EXPECT_GE(result.stats.passThrough, 5u);
    EXPECT_LE(result.stats.passThrough, 20u);
}

}  // namespace
}  // namespace layout_test
