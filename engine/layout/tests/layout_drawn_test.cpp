// Layout scenes drawn by the render plugin from pushed frames (drive mode 1): the base layout's
// side-by-side displays against ffmpeg's hstack, the multi-source z order against ffmpeg's
// overlay, and the record layout's stream-only scene showing every pushed frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/media/RefCounted.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/BaseLayout.h"
#include "engine/layout/MultiSourceLayoutManager.h"
#include "engine/layout/RecordLayout.h"
#include "engine/layout/ViewHandles.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

// One packed I420 picture ffmpeg makes from a lavfi graph.
std::vector<uint8_t> FfmpegI420(const std::string& graph, uint32_t width, uint32_t height) {
    // The graph is quoted because its semicolons and brackets would mean something to the shell.
    // One frame is written to standard output as raw bytes.
    const std::string raw = testkit::RunCommand("ffmpeg -nostdin -v error -filter_complex " +
                                                testkit::ShellQuote(graph) +
                                                " -frames:v 1 -pix_fmt yuv420p -f rawvideo -")
                                .output;
    // A full Y plane plus two quarter-size chroma planes: 64 x 64 gives 4096 + 1024 + 1024 = 6144
    // bytes.
    const size_t bytes = size_t(width) * height * 3 / 2;
    // A run that wrote too little gives an empty vector, which the callers assert on before they
    // use it. Bytes beyond one picture are dropped.
    return raw.size() >= bytes ? std::vector<uint8_t>(raw.begin(), raw.begin() + bytes)
                               : std::vector<uint8_t>{};
}

// Color("red", 128, 64) gives "color=red:s=128x64", a source that can stand alone or begin a
// longer graph.
std::string Color(const char* name, uint32_t width, uint32_t height) {
    return "color=" + std::string(name) + ":s=" + std::to_string(width) + "x" +
           std::to_string(height);
}

// Copies a packed picture into a new frame. The caller must supply at least width x height x 3 / 2
// bytes and even sizes, since nothing is checked and the halves are cut to whole numbers.
std::shared_ptr<VideoFrame> I420Frame(const std::vector<uint8_t>& packed, uint32_t width,
                                      uint32_t height, int64_t pts) {
    // Serves as both width and stride of the chroma planes. With strides equal to widths, each
    // plane can be copied in one block.
    const uint32_t c = width / 2;
    auto frame = ToShared(MakeRefPtr<VideoFrame>(width, height, VideoFrame::Strides{width, c, c, 0},
                                                 uint32_t(IMAGE_FORMAT_YUV420P), pts, 0));
    // For 128 x 128 the Y plane has 16384 bytes and each chroma plane 4096, so U starts at 16384
    // and V at 20480.
    const size_t ySize = size_t(width) * height, cSize = size_t(c) * (height / 2);
    std::memcpy(frame->PlaneData(0), packed.data(), ySize);
    std::memcpy(frame->PlaneData(1), packed.data() + ySize, cSize);
    std::memcpy(frame->PlaneData(2), packed.data() + ySize + cSize, cSize);
    return frame;
}

// Links a render plugin to a sink that collects its output. A test hands the plugin a scene,
// pushes frames into it and then compares the sink's last frame or the offscreen view with what it
// expects.
class LayoutDrawnTest : public ::testing::Test {
  protected:
    // Both plugins are initialised before they are linked, and the renderer itself starts last. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        sink_ = std::make_shared<SinkPlugin>(core_.get(), 3);
        ASSERT_EQ(sink_->CommonInit(), 0);
        render_ = std::make_shared<VideoRenderPlugin>(core_.get());
        ASSERT_EQ(render_->CommonInit(), 0);
        ASSERT_EQ(core_->LinkSourceDest(render_, sink_, nullptr), 0);
        ASSERT_EQ(render_->RenderInit(-1), 0);
    }
    // The plugins are shut down before the core they were created on.
    void TearDown() override {
        render_->CommonUninit();
        sink_->CommonUninit();
        core_->UnInit();
    }
    // The stream number picks the source in the scene. Tests with two sources push the first frame
    // with trigger 0 and the second with 1, so that one drawing contains both.
    int32_t Push(std::shared_ptr<VideoFrame> frame, uint32_t stream, int64_t dataTime,
                 uint8_t trigger) {
        auto record = std::make_shared<RenderVideoFrameData>();
        record->streamIndex = stream;
        record->dataTime = dataTime;
        record->trigger = trigger;
        record->frame = std::make_shared<RcPluginData<VideoFrame>>(std::move(frame));
        // Runs OnData as a task of the plugin and passes its result back, so a test can assert on
        // each push. The lambda captures by reference and relies on the call lasting until it has
        // run.
        return render_->ReceiveSyncTask([&] { return render_->OnData(record, nullptr); });
    }
    // The last frame the sink got, packed; empty without one.
    std::vector<uint8_t> LastOutput() {
        auto frames = sink_->Frames();
        return frames.empty() ? std::vector<uint8_t>{} : PackedI420(*frames.back());
    }

    // Declared first, so it is built before the plugins and destroyed after them.
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<VideoRenderPlugin> render_;
    std::shared_ptr<SinkPlugin> sink_;
};

// With holdPts 1 and fps 0 an output frame keeps the pts of the frame that drove it, as the
// encoder test checks. The export test overrides both to get evenly spaced frames instead.
std::shared_ptr<BufferOutputOption> HeldI420Output(uint32_t width, uint32_t height) {
    auto option = std::make_shared<BufferOutputOption>();
    option->width = width;
    option->height = height;
    option->pixelBuffer = 0;
    option->pixelFormat = 9;
    option->holdPts = 1;
    option->fps = 0;
    return option;
}

// No clip is read here: the id is what ties the display to the stream number given to Push. The
// length is 60 seconds in microseconds, far beyond the pts used.
std::shared_ptr<VideoStreamOption> StreamOf(int32_t id) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track = ClipTrack("pushed", id, 60'000'000);
    return option;
}

TEST_F(LayoutDrawnTest, SideBySideDisplaysEqualTheirHstack) {
    constexpr uint32_t kW = 256, kH = 128, kHalf = kW / 2;
    const auto red = FfmpegI420(Color("red", kHalf, kH), kHalf, kH);
    const auto blue = FfmpegI420(Color("blue", kHalf, kH), kHalf, kH);
    // ffmpeg makes both the inputs and the expected picture, so the two sides start from the same
    // YUV values for each colour.
    const auto expected = FfmpegI420(
        Color("red", kHalf, kH) + "[a];" + Color("blue", kHalf, kH) + "[b];[a][b]hstack", kW, kH);
    // Catches a failed ffmpeg run here, before an empty picture is copied into a frame.
    ASSERT_FALSE(red.empty() || blue.empty() || expected.empty());

    BaseLayout layout;
    DisplayLayoutParam left;
    // Centre 0.25 with width 0.5 covers 0 to 0.5, which is pixels 0 to 128 of 256. The right
    // display at centre 0.75 covers the rest.
    left.centerX = 0.25f;
    left.width = 0.5f;
    left.level = 2;
    left.main = 1;
    // Copied from the left one, so the width carries over and only the centre, level and main
    // differ.
    DisplayLayoutParam right = left;
    right.centerX = 0.75f;
    right.level = 1;
    right.main = 0;
    const int32_t leftId = layout.CreateLayout(left);
    const int32_t rightId = layout.CreateLayout(right);
    layout.UpdateStreamOption(StreamOf(1), leftId);
    layout.UpdateStreamOption(StreamOf(2), rightId);
    auto view = std::make_shared<platform::OffscreenView>(kW, kH);
    auto display = std::make_shared<DisplayOutputOption>();
    display->window = view;
    display->width = kW;
    display->height = kH;
    // The scene gets two outputs: the window for the preview and the buffer whose frames reach the
    // sink. They show different things, as the checks below tell.
    layout.ApplyDisplayOutput(nullptr, display);
    layout.ApplyBufferOutput(nullptr, HeldI420Output(kW, kH));
    auto scene = layout.Request();
    ASSERT_TRUE(scene);
    scene->driveMode = 1;  // drawn by the pushed frames
    ASSERT_EQ(render_->RenderReqScene(scene), 0);

    // Red only waits in the plugin; the blue frame carries the trigger, so both halves are there
    // when the picture is drawn.
    ASSERT_EQ(Push(I420Frame(red, kHalf, kH, 0), 1, 0, 0), 0);
    ASSERT_EQ(Push(I420Frame(blue, kHalf, kH, 0), 2, 0, 1), 0);
    const auto out = LastOutput();
    ASSERT_EQ(out.size(), expected.size());
    // 40 dB means a mean squared error of about 6.5 (255 x 255 / 10000). That leaves room for
    // rounding in the colour conversions but not for swapped or shifted halves.
    const PlanePsnr psnr = ComparePackedI420(out, expected, kW, kH);
    EXPECT_GE(psnr.y, 40.0);
    EXPECT_GE(psnr.u, 40.0);
    EXPECT_GE(psnr.v, 40.0);

    // The preview shows display 0 alone: red over the whole view.
    const platform::OffscreenView::Frame shown = view->LastFrame();
    ASSERT_EQ(shown.rgba.size(), size_t(kW) * kH * 4);
    // Near the left edge, at the middle and near the right edge. If the preview showed both
    // displays, the points at 128 and 253 would be blue.
    for (size_t x : {size_t(2), size_t(kW / 2), size_t(kW - 3)}) {
        const uint8_t* px = &shown.rgba[(size_t(kH / 2) * kW + x) * 4];
        // Byte 0 of a pixel is red and byte 2 is blue; the limits leave some room for conversion
        // loss.
        EXPECT_GT(px[0], 230) << x;
        EXPECT_LT(px[2], 25) << x;
    }
}

// Both cases add the large source first and the small one second and swap only the z values, so
// the result has to come from z and not from the order of adding.
TEST_F(LayoutDrawnTest, HigherZLiesOver) {
    // Static because the lambda below captures nothing, yet make_shared takes these by reference,
    // which a plain local constant would not allow without a capture.
    static constexpr uint32_t kW = 64, kH = 64;
    const auto red = FfmpegI420(Color("red", kW, kH), kW, kH);
    const auto blue = FfmpegI420(Color("blue", kW, kH), kW, kH);
    ASSERT_FALSE(red.empty() || blue.empty());
    struct Case {
        const char* name;
        int32_t fullZ, smallZ;  // z of the full-frame red source and of the small blue one
        std::string expected;
    };
    // The blue square is 32 x 32 and starts at (64 - 32) / 2 = 16, the same place as a source of
    // size 0.5 centred at 0.5.
    const std::string blueOverRed =
        Color("red", kW, kH) + "[a];" + Color("blue", kW / 2, kH / 2) + "[b];[a][b]overlay=16:16";
    const Case cases[] = {
        {"small blue at z 5 over red at z 2", 2, 5, blueOverRed},
        {"red at z 5 hides blue at z 2", 5, 2, Color("red", kW, kH)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiSourceLayoutManager manager;
        VideoOutputConfig config;
        config.width = kW;
        config.height = kH;
        manager.setOutputConfig(config);
        // Makes a centred source. The id set here must equal the stream number used in Push, and
        // setNeedOutput asks for it in the recorded picture, unlike the preview test, which uses
        // setNeedRender.
        auto make = [](uint64_t id, float size, int32_t z) {
            auto source = media_source::VideoSourceController::Create(
                std::make_shared<media_source::VideoSourceInfo>(kW, kH));
            auto controller = media_source::VideoSourceController::GetVideoController(source);
            controller->setSourceId(id);
            controller->setNeedOutput(true);
            media_source::VideoLayoutInfo layout;
            layout.size = {size, size};
            layout.center = {0.5f, 0.5f};
            layout.zPosition = z;
            layout.displayWidth = kW;
            layout.displayHeight = kH;
            controller->setLayoutInfo(layout);
            return source;
        };
        auto full = make(1, 1.0f, c.fullZ);
        auto small = make(2, 0.5f, c.smallZ);
        manager.updateSource(full);
        manager.updateSource(small);
        // Set before request, so that the scene is built with the recording output.
        manager.setRecording(true);
        auto scene = manager.request();
        scene->driveMode = 1;
        ASSERT_EQ(render_->RenderReqScene(scene), 0);
        // The sink still holds the frames of the previous case. Without the count, LastOutput
        // could answer an old picture and the test would judge the wrong scene.
        const size_t before = sink_->FrameCount();
        ASSERT_EQ(Push(I420Frame(red, kW, kH, 40000), 1, 40000, 0), 0);
        // The blue frame is pushed at the full 64 x 64; the layout is what shrinks it to half
        // size. It also carries the trigger, after red has been handed over.
        ASSERT_EQ(Push(I420Frame(blue, kW, kH, 40000), 2, 40000, 1), 0);
        ASSERT_GT(sink_->FrameCount(), before);
        const auto expected = FfmpegI420(c.expected, kW, kH);
        const auto out = LastOutput();
        ASSERT_EQ(out.size(), expected.size());
        const PlanePsnr psnr = ComparePackedI420(out, expected, kW, kH);
        EXPECT_GE(psnr.y, 35.0);
        EXPECT_GE(psnr.u, 35.0);
        EXPECT_GE(psnr.v, 35.0);
    }
}

// A single source with its own window and no recording, so the result is read from the view and
// not from the sink.
TEST_F(LayoutDrawnTest, SourcePreviewDrawsIntoTheViewOfItsHandle) {
    static constexpr uint32_t kW = 64, kH = 64;
    const auto blue = FfmpegI420(Color("blue", kW, kH), kW, kH);
    ASSERT_FALSE(blue.empty());
    auto view = std::make_shared<platform::OffscreenView>(kW, kH);
    // The controller receives only this opaque handle, so the view must be registered before the
    // scene is requested and stay registered until it has been drawn.
    void* handle = RegisterViewHandle(view);
    MultiSourceLayoutManager manager;
    VideoOutputConfig config;
    config.width = kW;
    config.height = kH;
    manager.setOutputConfig(config);
    auto source = media_source::VideoSourceController::Create(
        std::make_shared<media_source::VideoSourceInfo>(kW, kH));
    auto controller = media_source::VideoSourceController::GetVideoController(source);
    controller->setSourceId(3);
    controller->setNeedRender(true);
    controller->setDisplayWindow(handle);
    manager.updateSource(source);
    auto scene = manager.request();
    scene->driveMode = 1;
    ASSERT_EQ(render_->RenderReqScene(scene), 0);
    ASSERT_EQ(Push(I420Frame(blue, kW, kH, 0), 3, 0, 1), 0);
    const auto shown = view->LastFrame();
    // Taken out after the frame has been copied and before the size assertion, which would leave
    // the test early if it failed.
    UnregisterViewHandle(handle);
    ASSERT_EQ(shown.rgba.size(), size_t(kW) * kH * 4);
    // The centre pixel starts at byte (32 x 64 + 32) x 4 = 8320.
    const uint8_t* centre = &shown.rgba[(size_t(kH / 2) * kW + kW / 2) * 4];
    EXPECT_LT(centre[0], 25);
    EXPECT_GT(centre[2], 230);
}

TEST_F(LayoutDrawnTest, StreamOnlyRecordSceneShowsEachPushedFrame) {
    constexpr uint32_t kW = 64, kH = 64;
    RecordLayout layout;
    layout.setLayoutSize(kW, kH);
    auto view = std::make_shared<platform::OffscreenView>(kW, kH);
    auto display = std::make_shared<DisplayOutputOption>(kTagOfDisplayOutput);
    display->window = view;
    display->width = kW;
    display->height = kH;
    layout.applyDisplayOutput(nullptr, display);
    // Unlike the other pushed scenes, this one is passed on without setting driveMode; the loop
    // shows that it still draws on each push.
    ASSERT_EQ(render_->RenderReqScene(layout.Request()), 0);

    // Each frame a different grey; the view shows each one as it arrives.
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        // Gives 40, 90, 140 and 190. The shades are far enough apart that a frame left over from
        // the round before would fail the check.
        const uint8_t grey = static_cast<uint8_t>(40 + 50 * n);
        // Chroma stays at the neutral 128, and the memset then overwrites only the Y plane, so the
        // picture is a pure grey.
        std::vector<uint8_t> packed(size_t(kW) * kH * 3 / 2, 128);
        std::memset(packed.data(), grey, size_t(kW) * kH);
        // Compared after the push, so that exactly one new picture must appear in the view,
        // neither none nor two.
        const uint64_t count = view->PresentedFrameCount();
        ASSERT_EQ(Push(I420Frame(packed, kW, kH, n * 40000), 0, n * 40000, 1), 0);
        EXPECT_EQ(view->PresentedFrameCount(), count + 1);
        const auto shown = view->LastFrame();
        ASSERT_EQ(shown.rgba.size(), size_t(kW) * kH * 4);
        // Limited-range grey: (Y - 16) * 255 / 219.
        const int expect = std::clamp((int(grey) - 16) * 255 / 219, 0, 255);
        const uint8_t* centre = &shown.rgba[(size_t(kH / 2) * kW + kW / 2) * 4];
        // For 40 the expected value is 24 x 255 / 219 = 27, and for 190 it is 174 x 255 / 219 =
        // 202, both cut to whole numbers. The tolerance of 3 takes up this cut and the rounding
        // while drawing.
        EXPECT_NEAR(centre[0], expect, 3);
        EXPECT_NEAR(centre[1], expect, 3);
        EXPECT_NEAR(centre[2], expect, 3);
    }
}

// One scene drives both a window and a buffer output. Here the sink's frames are checked for their
// count, time and picture.
TEST_F(LayoutDrawnTest, RecordSceneFeedsTheEncoderThroughTheDisplayOutput) {
    constexpr uint32_t kW = 64, kH = 64;
    RecordLayout layout;
    layout.setLayoutSize(kW, kH);
    auto view = std::make_shared<platform::OffscreenView>(kW, kH);
    // Width and height keep their defaults here; the size is given through the layout and the
    // buffer output.
    auto display = std::make_shared<DisplayOutputOption>();
    display->window = view;
    layout.applyDisplayOutput(nullptr, display);
    layout.applyBufferOutput(nullptr, HeldI420Output(kW, kH));
    layout.setBeautyLevel(0);  // a plain copy between the stream and the outputs
    ASSERT_EQ(render_->RenderReqScene(layout.Request()), 0);

    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const uint8_t grey = static_cast<uint8_t>(60 + 60 * n);
        std::vector<uint8_t> packed(size_t(kW) * kH * 3 / 2, 128);
        std::memset(packed.data(), grey, size_t(kW) * kH);
        // Starts at one second and steps by 33,333 microseconds, about 30 frames a second.
        const int64_t pts = 1'000'000 + n * 33'333;
        // The data time is 500 later than the pts, so the check below can tell which of the two an
        // output frame carries.
        ASSERT_EQ(Push(I420Frame(packed, kW, kH, pts), 0, pts + 500, 1), 0);
        auto frames = sink_->Frames();
        // Each push must yield exactly one output frame, so the total is n + 1 without losses or
        // repeats.
        ASSERT_EQ(frames.size(), size_t(n + 1));
        EXPECT_EQ(frames.back()->pts, pts);  // the capture time of the frame that drove it
        const auto out = PackedI420(*frames.back());
        ASSERT_EQ(out.size(), packed.size());
        // Only luma is compared, as it is what changes between the frames; chroma is 128
        // throughout.
        EXPECT_GE(ComparePackedI420(out, packed, kW, kH).y, 40.0);
    }
}

// The same side-by-side displays over real clips: pool -> plugin (export mode) -> sink.
class BaseLayoutExportTest : public RenderChainTest {};

// Nothing is pushed here: the chain reads two encoded clips, and the output's own frame rate sets
// the times of the frames.
TEST_F(BaseLayoutExportTest, ClipsSideBySideEqualTheirHstackFrameByFrame) {
    constexpr uint32_t kW = 256, kH = 128, kHalf = kW / 2;
    // One second in microseconds, matching d=1 in the ffmpeg call. At 25 frames a second that is
    // 25 frames of 40,000 each.
    constexpr int64_t kClipUs = 1'000'000;
    testkit::TempDir dir;
    for (const char* name : {"red", "blue"}) {
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i " + Color(name, kHalf, kH) +
                                    ":r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                                    testkit::ShellQuote(dir.File(std::string(name) + ".mp4"))));
    }
    // One picture is enough for the whole run, since the clips are solid colours that do not
    // change.
    const auto expected = FfmpegI420(
        Color("red", kHalf, kH) + "[a];" + Color("blue", kHalf, kH) + "[b];[a][b]hstack", kW, kH);
    ASSERT_FALSE(expected.empty());
    const FileStreamTrack red = ClipTrack(dir.File("red.mp4"), 1, kClipUs);
    const FileStreamTrack blue = ClipTrack(dir.File("blue.mp4"), 2, kClipUs);
    // The chain and the layout must be given the same tracks, because the scene refers to its
    // streams by them.
    SetUpChain({red, blue});

    BaseLayout layout;
    DisplayLayoutParam left;
    left.centerX = 0.25f;
    left.width = 0.5f;
    left.level = 2;
    left.main = 1;
    DisplayLayoutParam right = left;
    right.centerX = 0.75f;
    right.level = 1;
    right.main = 0;
    const int32_t leftId = layout.CreateLayout(left);
    const int32_t rightId = layout.CreateLayout(right);
    // Each display gets an option of its own; a shared one would end up with the same track on
    // both sides.
    for (auto [id, track] : {std::pair{leftId, red}, std::pair{rightId, blue}}) {
        auto option = std::make_shared<VideoStreamOption>();
        option->track = track;
        layout.UpdateStreamOption(option, id);
    }
    auto output = HeldI420Output(kW, kH);
    // Replaces the held times with a fixed grid: 25 frames a second for the length of the clips.
    output->holdPts = 0;
    output->fps = 25;
    output->duration = kClipUs;
    layout.ApplyBufferOutput(nullptr, output);
    ASSERT_EQ(render_->RenderReqScene(layout.Request()), 0);
    // Comes after the scene has been accepted, so that the frames find something to be drawn into.
    PreparePlay(1);
    // Decoding and drawing go on while the test waits. The 60 seconds are only a limit; the wait
    // ends once 25 frames are there.
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return sink_->FrameCount() >= 25; }, std::chrono::seconds(60)));
    const auto frames = sink_->Frames();
    for (size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // Frame 0 is at 0, frame 1 at 40000 and frame 24 at 960000. A dropped or repeated frame
        // would shift the times after it.
        EXPECT_EQ(frames[n]->pts, int64_t(n) * 40000);
        const PlanePsnr psnr = ComparePackedI420(PackedI420(*frames[n]), expected, kW, kH);
        EXPECT_GE(psnr.y, 40.0);
        EXPECT_GE(psnr.u, 40.0);
        EXPECT_GE(psnr.v, 40.0);
    }
}

}  // namespace
}  // namespace layout_test
