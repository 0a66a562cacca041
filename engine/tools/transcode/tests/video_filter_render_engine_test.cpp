// The GL video filter: the crop mapping over rotations, pictures cropped, turned and scaled
// against ffmpeg's, the pass-through of pictures that need no GL (no pass, no render engine),
// its states, and the CPU path: the same pictures from I420 and NV12 input, what still needs GL,
// and its reused output blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/EndFrame.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/tools/transcode/AreaScale.h"
#include "engine/tools/transcode/CropMapping.h"
#include "engine/tools/transcode/MediaFilterFactory.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"
#include "engine/tools/transcode/tests/support/FilterEvents.h"
#include "engine/tools/transcode/tests/support/FilterTestMedia.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/nodes/RendererForTranscoder.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace transcode_test {
namespace {

using Ob::CropRect;
using Ob::VideoFilterRenderEngine;
using zerivo::nerbo::VideoFrame;

constexpr uint32_t kVideoFilterTestWidth = 640;
constexpr uint32_t kVideoFilterTestHeight = 360;
constexpr int64_t kVideoFilterTestFrameUs = 40000;

const std::vector<uint8_t>& VideoFilterTestPictures() {
    static const std::vector<uint8_t> pictures = testkit::ReadFileBytes(
        transcode_test_media::MakeClip("stored.yuv",
                                       "-f lavfi -i testsrc2=size=640x360:rate=25:duration=0.12 -f "
                                       "rawvideo -pix_fmt yuv420p"));
    return pictures;
}

std::shared_ptr<VideoFrame> VideoFilterTestFrame(size_t index, uint32_t rotation) {
    return transcode_test_media::I420Frame(
        VideoFilterTestPictures(), kVideoFilterTestWidth, kVideoFilterTestHeight, index,
        int64_t(index) * kVideoFilterTestFrameUs, kVideoFilterTestFrameUs, rotation);
}

// ffmpeg's pictures of the stored sequence through `filters`.
std::vector<uint8_t> VideoFilterReference(const std::string& filters) {
    const std::string stored = transcode_test_media::MakeClip("stored.yuv", "");
    return transcode_test_media::FfmpegI420("-f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i " +
                                            testkit::ShellQuote(stored) + " -vf " +
                                            testkit::ShellQuote(filters));
}

// A filter that draws every picture it does not pass through with GL.
Ob::MediaFilterPtr GlVideoFilter() {
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterVideo);
    static_cast<VideoFilterRenderEngine*>(
        filter->RTTI_DynamicCast(VideoFilterRenderEngine::RTTI_GetClsId()))
        ->SetCpuPath(false);
    return filter;
}

// The GL filter, initialised with `param` (its callback set to `events`) and started.
Ob::MediaFilterPtr StartedVideoFilter(Ob::MediaFilterParam param,
                                      transcode_test_media::FilterEvents* events) {
    Ob::MediaFilterPtr filter = GlVideoFilter();
    param.callback = events;
    if (filter->Init(&param) != 0 || filter->Start() != 0) return nullptr;
    return filter;
}

VideoFilterRenderEngine* AsVideoFilter(Ob::IMediaFilter* filter) {
    return static_cast<VideoFilterRenderEngine*>(
        filter->RTTI_DynamicCast(VideoFilterRenderEngine::RTTI_GetClsId()));
}

class VideoFilterRenderEngineTest : public ::testing::Test {
  protected:
    // The software rasteriser draws on the calling thread: its own worker threads are not
    // instrumented, and the race detector would report their hand-overs.
    static void SetUpTestSuite() { setenv("LP_NUM_THREADS", "0", 1); }
};

TEST(VideoFilterCropMappingTest, CropMappingOverRotations) {
    struct Case {
        int32_t rotation;
        CropRect displayed;
        int32_t w, h;
        CropRect stored;
    };
    const Case cases[] = {
        {0, {10, 20, 100, 50}, 640, 360, {10, 20, 100, 50}},
        {90, {10, 20, 100, 50}, 640, 360, {20, 250, 50, 100}},
        {180, {10, 20, 100, 50}, 640, 360, {530, 290, 100, 50}},
        {270, {10, 20, 100, 50}, 640, 360, {570, 10, 50, 100}},
        {45, {10, 20, 100, 50}, 640, 360, {10, 20, 100, 50}},
        // A 1920 x 1080 picture shown upright: the displayed 1080 x 960 top is stored at (0, 0).
        {90, {0, 0, 1080, 960}, 1920, 1080, {0, 0, 960, 1080}},
        {90, {0, 40, 360, 560}, 640, 360, {40, 0, 560, 360}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        EXPECT_EQ(Ob::MapCropToStored(c.displayed, c.w, c.h, c.rotation), c.stored);
    }
}

// Exact area weights: partly covered samples count by the part under the footprint.
TEST(VideoFilterAreaScaleTest, ShrinksByAnyRatioWithCoveredParts) {
    struct Case {
        std::vector<uint8_t> src;
        int32_t w, h, dw, dh;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {{0, 90, 180}, 3, 1, 2, 1, {30, 150}},                 // 1.5 to 1 across
        {{0, 90, 180}, 1, 3, 1, 2, {30, 150}},                 // 1.5 to 1 down
        {{10, 20, 30, 40, 50, 60, 70, 80}, 4, 2, 1, 1, {45}},  // the whole plane
        {{0, 0, 255, 255, 255, 255}, 3, 2, 2, 1, {128, 213}},  // 1.5 across, 2 down
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> got(c.want.size(), 1);
        ASSERT_TRUE(Ob::AreaScalePlane(c.src.data(), c.w, c.w, c.h, got.data(), c.dw, c.dw, c.dh));
        EXPECT_EQ(got, c.want);
    }
    uint8_t out = 0;
    const uint8_t in[2] = {1, 2};
    EXPECT_FALSE(Ob::AreaScalePlane(in, 2, 2, 1, &out, 3, 3, 1));  // growing is refused
    EXPECT_FALSE(Ob::AreaScalePlane(in, 2, 2, 1, &out, 1, 0, 1));
    EXPECT_TRUE(Ob::AreaScaleWholeRatio(640, 360, 320, 180));
    EXPECT_FALSE(Ob::AreaScaleWholeRatio(360, 640, 134, 240));
}

// Each rotation with a crop in displayed pixels, stretched to 180 x 280, against ffmpeg's turn,
// crop and scale of the same stored pictures; one GL pass per picture.
TEST_F(VideoFilterRenderEngineTest, CropsTurnsAndScalesLikeFfmpeg) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    struct Case {
        uint32_t rotation;
        CropRect crop;  // displayed
        const char* turn;
    };
    const Case cases[] = {
        {0, {100, 40, 360, 280}, "null"},
        {90, {0, 40, 360, 560}, "transpose=clock"},
        {90, {20, 100, 300, 400}, "transpose=clock"},
        {180, {100, 40, 360, 280}, "hflip,vflip"},
        {270, {0, 40, 360, 560}, "transpose=cclock"},
        {270, {20, 100, 300, 400}, "transpose=cclock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotation << " " << c.crop.x << "," << c.crop.y);
        const std::vector<uint8_t> want = VideoFilterReference(
            std::string(c.turn) + ",crop=" + std::to_string(c.crop.width) + ":" +
            std::to_string(c.crop.height) + ":" + std::to_string(c.crop.x) + ":" +
            std::to_string(c.crop.y) + ",scale=180:280");
        ASSERT_FALSE(want.empty());
        transcode_test_media::FilterEvents events;
        Ob::MediaFilterParam param;
        param.cropMode = 1;
        param.cropX = c.crop.x;
        param.cropY = c.crop.y;
        param.cropWidth = c.crop.width;
        param.cropHeight = c.crop.height;
        param.outputWidth = 180;
        param.outputHeight = 280;
        param.fillColor = 0x204060;
        Ob::MediaFilterPtr filter = StartedVideoFilter(param, &events);
        ASSERT_NE(filter, nullptr);
        const std::vector<Ob::MediaItem> out = transcode_test_media::RunThroughFilter(
            *filter, events,
            {VideoFilterTestFrame(0, c.rotation), VideoFilterTestFrame(2, c.rotation)});
        ASSERT_EQ(out.size(), 3u);
        EXPECT_NE(zerivo::nerbo::PluginDataCast<zerivo::nerbo::EndFrame>(out[2]), nullptr);
        for (size_t i = 0; i < 2; ++i) {
            auto frame = zerivo::nerbo::PluginDataCast<VideoFrame>(out[i]);
            ASSERT_NE(frame, nullptr);
            ASSERT_EQ(frame->width, 180u);
            ASSERT_EQ(frame->height, 280u);
            EXPECT_EQ(frame->pts, int64_t(i * 2) * kVideoFilterTestFrameUs);
            EXPECT_EQ(frame->duration, kVideoFilterTestFrameUs);
            const std::vector<uint8_t> got = transcode_test_media::TightI420(*frame);
            const size_t size = got.size();
            ASSERT_GE(want.size(), (i * 2 + 1) * size);
            const uint8_t* ref = want.data() + i * 2 * size;
            // A misplaced crop scores below 21 dB.
            EXPECT_GE(transcode_test_media::I420Psnr(got.data(), ref, 180, 280), 40.0)
                << "picture " << i * 2;
        }
        EXPECT_EQ(events.progress(), (std::vector<int64_t>{40000, 120000}));
        EXPECT_TRUE(events.errors().empty());
        EXPECT_EQ(AsVideoFilter(filter.get())->GlPassCount(), 2);
        filter->Stop();
        filter->Uninit();
    }
}

// Crop mode 0 into another aspect: the whole picture fits inside and the rest is the fill colour.
TEST_F(VideoFilterRenderEngineTest, FitsTheWholePictureOverTheFillColour) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    const std::vector<uint8_t> want = VideoFilterReference(
        "scale=320:240:force_original_aspect_ratio=decrease:flags=area,"
        "pad=320:240:(ow-iw)/2:(oh-ih)/2:color=0x204060");
    ASSERT_FALSE(want.empty());
    transcode_test_media::FilterEvents events;
    Ob::MediaFilterParam param;
    param.outputWidth = 320;
    param.outputHeight = 240;
    param.fillColor = 0x204060;
    Ob::MediaFilterPtr filter = StartedVideoFilter(param, &events);
    ASSERT_NE(filter, nullptr);
    const std::vector<Ob::MediaItem> out =
        transcode_test_media::RunThroughFilter(*filter, events, {VideoFilterTestFrame(1, 0)});
    ASSERT_EQ(out.size(), 2u);
    auto frame = zerivo::nerbo::PluginDataCast<VideoFrame>(out[0]);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, 320u);
    ASSERT_EQ(frame->height, 240u);
    const std::vector<uint8_t> got = transcode_test_media::TightI420(*frame);
    const uint8_t* ref = want.data() + got.size();
    EXPECT_GE(testkit::Psnr(got.data(), ref, 320 * 240), 35.0);
    EXPECT_GE(transcode_test_media::I420Psnr(got.data(), ref, 320, 240), 35.0);
    filter->Stop();
    filter->Uninit();
}

// Same size, no crop, no turn: the pictures go through as they are. With the stream announced no
// render engine is made at all; without, Init makes one but no picture is drawn. A picture that
// does need GL in such a stream gets a render engine then.
TEST_F(VideoFilterRenderEngineTest, PassesThroughPicturesThatNeedNoGl) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced);
        transcode_test_media::FilterEvents events;
        Ob::MediaFilterPtr filter = GlVideoFilter();
        VideoFilterRenderEngine* video = AsVideoFilter(filter.get());
        if (announced) video->SetInputGeometry(640, 360, 0);
        Ob::MediaFilterParam param;
        param.outputWidth = 640;
        param.outputHeight = 360;
        param.fillColor = 0x204060;
        param.callback = &events;
        ASSERT_EQ(filter->Init(&param), 0);
        video->SetCapacity(5);
        EXPECT_EQ(video->RenderEnginesMade(), announced ? 0 : 1);
        ASSERT_EQ(filter->Start(), 0);
        const std::vector<Ob::MediaItem> in = {
            VideoFilterTestFrame(0, 0), VideoFilterTestFrame(1, 0), VideoFilterTestFrame(2, 0)};
        const std::vector<Ob::MediaItem> out =
            transcode_test_media::RunThroughFilter(*filter, events, in);
        ASSERT_EQ(out.size(), 4u);
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], in[i]) << i;
        EXPECT_EQ(video->GlPassCount(), 0);
        EXPECT_EQ(video->RenderEnginesMade(), announced ? 0 : 1);

        // A turned picture needs the render engine.
        const std::vector<Ob::MediaItem> turned =
            transcode_test_media::RunThroughFilter(*filter, events, {VideoFilterTestFrame(0, 180)});
        ASSERT_EQ(turned.size(), 2u);
        EXPECT_NE(turned[0], nullptr);
        EXPECT_EQ(video->GlPassCount(), 1);
        EXPECT_EQ(video->RenderEnginesMade(), 1);
        filter->Stop();
        filter->Uninit();
    }

    // By default the turned picture goes the CPU path: still no render engine.
    transcode_test_media::FilterEvents events;
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterVideo);
    VideoFilterRenderEngine* video = AsVideoFilter(filter.get());
    video->SetInputGeometry(640, 360, 0);
    Ob::MediaFilterParam param;
    param.outputWidth = 640;
    param.outputHeight = 360;
    param.callback = &events;
    ASSERT_EQ(filter->Init(&param), 0);
    ASSERT_EQ(filter->Start(), 0);
    const std::vector<Ob::MediaItem> in = {VideoFilterTestFrame(0, 0),
                                           VideoFilterTestFrame(1, 180)};
    const std::vector<Ob::MediaItem> out =
        transcode_test_media::RunThroughFilter(*filter, events, in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_NE(out[1], in[1]);
    EXPECT_EQ(video->CpuPassCount(), 1);
    EXPECT_EQ(video->GlPassCount(), 0);
    EXPECT_EQ(video->RenderEnginesMade(), 0);
    filter->Stop();
    filter->Uninit();
}

TEST_F(VideoFilterRenderEngineTest, StatesStopAndCallsFromTheCallback) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    testkit::UmbLogCapture log;
    transcode_test_media::FilterEvents events;
    Ob::MediaFilterPtr filter = GlVideoFilter();
    VideoFilterRenderEngine* video = AsVideoFilter(filter.get());
    EXPECT_EQ(filter->Start(), -1);
    EXPECT_EQ(video->state(), 0);
    filter->Stop();
    filter->Pause();
    EXPECT_EQ(video->state(), 0);

    Ob::MediaFilterParam param;
    param.outputWidth = 320;
    param.outputHeight = 180;
    param.callback = &events;
    ASSERT_EQ(filter->Init(&param), 0);
    EXPECT_EQ(video->state(), 1);
    EXPECT_EQ(filter->Init(&param), -1);

    // Before Start nothing is drawn; Stop from inside the callback is refused.
    for (size_t i = 0; i < 4; ++i) filter->PushBack(VideoFilterTestFrame(i % 3, 0));
    EXPECT_TRUE(filter->IsFull());
    Ob::IMediaFilter* raw = filter.get();
    events.SetOnConsumed([raw] { raw->Stop(); });
    ASSERT_EQ(filter->Start(), 0);
    EXPECT_EQ(video->state(), 3);

    // Stop returns once the waiting pictures are drawn (the output takes four).
    filter->Stop();
    events.SetOnConsumed(nullptr);
    EXPECT_EQ(video->state(), 1);
    EXPECT_EQ(filter->Count(), 0);
    EXPECT_EQ(video->GlPassCount(), 4);
    EXPECT_TRUE(log.Contains("Stop from the filter's own thread refused"));

    // Parked: a picture waits until the next Start.
    filter->PushBack(VideoFilterTestFrame(0, 0));
    for (int i = 0; i < 4; ++i) filter->PopFront();
    EXPECT_EQ(filter->Count(), 1);
    ASSERT_EQ(filter->Start(), 0);
    EXPECT_TRUE(events.WaitProduced(5));
    filter->Pause();
    EXPECT_EQ(video->state(), 2);
    filter->Stop();
    ASSERT_EQ(filter->Start(), 0);  // after a pause and a stop the thread runs again
    filter->PushBack(std::make_shared<zerivo::nerbo::EndFrame>());
    EXPECT_TRUE(events.WaitProduced(6));
    filter->Uninit();
    EXPECT_EQ(video->state(), 0);
    EXPECT_EQ(video->GlPassCount(), 5);
    EXPECT_TRUE(filter->IsEmpty());
}

// Both paths on the same pictures, over every rotation, with a crop in displayed pixels stretched
// to the output and with the whole picture fitted over the fill colour: each path against
// ffmpeg's turn, crop and scale (and pad), and the two paths against each other on all planes.
// One GL pass per picture on the GL path, none on the CPU path (no render engine for an
// announced stream).
TEST_F(VideoFilterRenderEngineTest, GlAndCpuPathsAgreeOverRotationsWithAndWithoutCrop) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    const std::string fit =
        "scale=320:240:force_original_aspect_ratio=decrease,"
        "pad=320:240:(ow-iw)/2:(oh-ih)/2:color=0x204060";
    struct Case {
        uint32_t rotation;
        int32_t cropMode;
        CropRect crop;  // displayed
        int32_t width, height;
        std::string reference;
        double minPsnr;  // each path against ffmpeg, all planes
    };
    // The fit of a quarter-turned picture (360 x 640 to 134 x 240, not a whole ratio) is where
    // ffmpeg's bicubic scale and the two paths' area filters part most.
    const Case cases[] = {
        {0, 1, {100, 40, 360, 280}, 180, 280, "null,crop=360:280:100:40,scale=180:280", 40},
        {90, 1, {0, 40, 360, 560}, 180, 280, "transpose=clock,crop=360:560:0:40,scale=180:280", 40},
        {90,
         1,
         {20, 100, 300, 400},
         180,
         280,
         "transpose=clock,crop=300:400:20:100,scale=180:280",
         40},
        {90, 1, {0, 0, 360, 640}, 180, 320, "transpose=clock,scale=180:320", 40},
        {180,
         1,
         {100, 40, 360, 280},
         180,
         280,
         "hflip,vflip,crop=360:280:100:40,scale=180:280",
         40},
        {270,
         1,
         {20, 100, 300, 400},
         180,
         280,
         "transpose=cclock,crop=300:400:20:100,scale=180:280",
         40},
        {270, 1, {0, 0, 360, 640}, 180, 320, "transpose=cclock,scale=180:320", 40},
        {0, 0, {}, 320, 240, "null," + fit, 40},
        {90, 0, {}, 320, 240, "transpose=clock," + fit, 34},
        {180, 0, {}, 320, 240, "hflip,vflip," + fit, 40},
        {270, 0, {}, 320, 240, "transpose=cclock," + fit, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const std::vector<uint8_t> want = VideoFilterReference(c.reference);
        ASSERT_FALSE(want.empty());
        Ob::MediaFilterParam param;
        param.cropMode = c.cropMode;
        param.cropX = c.crop.x;
        param.cropY = c.crop.y;
        param.cropWidth = c.crop.width;
        param.cropHeight = c.crop.height;
        param.outputWidth = c.width;
        param.outputHeight = c.height;
        param.fillColor = 0x204060;
        std::vector<std::shared_ptr<VideoFrame>> results[2];  // GL, CPU
        for (int cpu = 0; cpu < 2; ++cpu) {
            transcode_test_media::FilterEvents events;
            Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterVideo);
            VideoFilterRenderEngine* video = AsVideoFilter(filter.get());
            video->SetCpuPath(cpu == 1);
            video->SetInputGeometry(640, 360, int32_t(c.rotation));
            param.callback = &events;
            ASSERT_EQ(filter->Init(&param), 0);
            ASSERT_EQ(filter->Start(), 0);
            const std::vector<Ob::MediaItem> out = transcode_test_media::RunThroughFilter(
                *filter, events,
                {VideoFilterTestFrame(0, c.rotation), VideoFilterTestFrame(2, c.rotation)});
            ASSERT_EQ(out.size(), 3u);
            for (size_t i = 0; i < 2; ++i) {
                results[cpu].push_back(zerivo::nerbo::PluginDataCast<VideoFrame>(out[i]));
                ASSERT_NE(results[cpu].back(), nullptr);
            }
            EXPECT_EQ(video->GlPassCount(), cpu ? 0 : 2);
            EXPECT_EQ(video->CpuPassCount(), cpu ? 2 : 0);
            EXPECT_EQ(video->RenderEnginesMade(), cpu ? 0 : 1);
            filter->Stop();
            filter->Uninit();
        }
        for (size_t i = 0; i < 2; ++i) {
            const std::vector<uint8_t> gl = transcode_test_media::TightI420(*results[0][i]);
            const std::vector<uint8_t> cpu = transcode_test_media::TightI420(*results[1][i]);
            ASSERT_EQ(gl.size(), cpu.size());
            ASSERT_GE(want.size(), (2 * i + 1) * cpu.size());
            EXPECT_EQ(results[1][i]->pts, results[0][i]->pts);
            EXPECT_EQ(results[1][i]->duration, kVideoFilterTestFrameUs);
            const uint8_t* ref = want.data() + 2 * i * cpu.size();
            const uint32_t w = uint32_t(c.width), h = uint32_t(c.height);
            const double glRef = transcode_test_media::I420Psnr(gl.data(), ref, w, h);
            const double cpuRef = transcode_test_media::I420Psnr(cpu.data(), ref, w, h);
            const double glCpu = transcode_test_media::I420Psnr(gl.data(), cpu.data(), w, h);
            std::printf(
                "rotation %u crop mode %d picture %zu: GL %.2f dB, CPU %.2f dB vs ffmpeg; "
                "GL vs CPU %.2f dB\n",
                c.rotation, c.cropMode, 2 * i, glRef, cpuRef, glCpu);
            EXPECT_GE(glRef, c.minPsnr);
            EXPECT_GE(cpuRef, c.minPsnr);
            EXPECT_GE(glCpu, 40.0);
        }
    }
}

// A render engine that cannot be started fails Init with its result and leaves the filter
// unstarted; a picture the renderer refuses is reported (-2) and the next one is drawn.
TEST_F(VideoFilterRenderEngineTest, ReportsAnEngineThatCannotStartAndPicturesItRefuses) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    testkit::UmbLogCapture log;
    transcode_test_media::FilterEvents events;
    Ob::MediaFilterParam param;
    param.outputWidth = 320;
    param.outputHeight = 180;
    param.callback = &events;
    {
        Ob::MediaFilterPtr filter = GlVideoFilter();
        VideoFilterRenderEngine* video = AsVideoFilter(filter.get());
        video->SetRenderEngineStart([](tolm::RendererForTranscoder&) { return false; });
        EXPECT_EQ(filter->Init(&param), -1);
        EXPECT_EQ(video->state(), 0);
        EXPECT_EQ(video->RenderEnginesMade(), 0);
        EXPECT_EQ(filter->Start(), -1);
        filter->Uninit();
    }

    Ob::MediaFilterPtr filter = StartedVideoFilter(param, &events);
    ASSERT_NE(filter, nullptr);
    auto unknown = VideoFilterTestFrame(0, 0);
    unknown->format = 999;  // no such pixel format
    const std::vector<Ob::MediaItem> out = transcode_test_media::RunThroughFilter(
        *filter, events, {unknown, VideoFilterTestFrame(1, 0)});
    ASSERT_EQ(out.size(), 2u);
    auto drawn = zerivo::nerbo::PluginDataCast<VideoFrame>(out[0]);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->pts, kVideoFilterTestFrameUs);
    EXPECT_EQ(events.errors(), std::vector<int32_t>{VideoFilterRenderEngine::kDrawFailed});
    EXPECT_EQ(events.progress(), std::vector<int64_t>{2 * kVideoFilterTestFrameUs});
    EXPECT_TRUE(log.Contains("render_engine Draw one frame failed", "VideoFilterRenderEngine"));
    filter->Stop();
    filter->Uninit();
}

// The filter with the default CPU path, the stream announced, initialised with `param` (its
// callback set to `events`) and started.
Ob::MediaFilterPtr StartedCpuVideoFilter(Ob::MediaFilterParam param, uint32_t rotation,
                                         transcode_test_media::FilterEvents* events) {
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterVideo);
    AsVideoFilter(filter.get())
        ->SetInputGeometry(kVideoFilterTestWidth, kVideoFilterTestHeight, int32_t(rotation));
    param.callback = events;
    if (filter->Init(&param) != 0 || filter->Start() != 0) return nullptr;
    return filter;
}

// The hardware decoder's pictures are NV12 in pixel buffers. The CPU path takes them, and NV12 in
// the frame's block, and gives exactly the pictures it gives for the same I420 input: over every
// rotation, with crops at odd and even places, the whole picture at its size, and the fit over the
// fill colour. No GL pass, no render engine.
TEST_F(VideoFilterRenderEngineTest, Nv12PicturesTakeTheCpuPathWithTheI420Result) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    struct Case {
        uint32_t rotation;
        int32_t cropMode;
        CropRect crop;  // displayed
        int32_t width, height;
    };
    const Case cases[] = {
        {0, 1, {101, 41, 360, 280}, 180, 280},
        {0, 1, {0, 0, 640, 360}, 640, 360},
        {90, 1, {20, 100, 300, 400}, 180, 280},
        {180, 1, {100, 40, 360, 280}, 180, 280},
        {270, 1, {21, 99, 300, 400}, 180, 280},
        {0, 0, {}, 320, 240},
        {90, 0, {}, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotation << " mode " << c.cropMode << " at "
                                        << c.crop.x << "," << c.crop.y);
        Ob::MediaFilterParam param;
        param.cropMode = c.cropMode;
        param.cropX = c.crop.x;
        param.cropY = c.crop.y;
        param.cropWidth = c.crop.width;
        param.cropHeight = c.crop.height;
        param.outputWidth = c.width;
        param.outputHeight = c.height;
        param.fillColor = 0x204060;
        std::vector<std::vector<uint8_t>> results[3];  // I420, NV12 pixel buffer, NV12 block
        for (int layout = 0; layout < 3; ++layout) {
            std::vector<Ob::MediaItem> in;
            for (size_t index : {size_t(0), size_t(2)}) {
                auto frame = VideoFilterTestFrame(index, c.rotation);
                if (layout > 0) frame = transcode_test_media::Nv12Frame(*frame, layout == 1);
                ASSERT_NE(frame, nullptr);
                in.push_back(frame);
            }
            transcode_test_media::FilterEvents events;
            Ob::MediaFilterPtr filter = StartedCpuVideoFilter(param, c.rotation, &events);
            ASSERT_NE(filter, nullptr);
            const std::vector<Ob::MediaItem> out =
                transcode_test_media::RunThroughFilter(*filter, events, in);
            ASSERT_EQ(out.size(), 3u);
            for (size_t i = 0; i < 2; ++i) {
                auto frame = zerivo::nerbo::PluginDataCast<VideoFrame>(out[i]);
                ASSERT_NE(frame, nullptr);
                EXPECT_EQ(frame->format, uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P));
                EXPECT_EQ(frame->pts, int64_t(i * 2) * kVideoFilterTestFrameUs);
                results[layout].push_back(transcode_test_media::TightI420(*frame));
            }
            VideoFilterRenderEngine* video = AsVideoFilter(filter.get());
            // The whole I420 picture at its own size goes through as it is; NV12 is converted.
            const bool passed = VideoFilterRenderEngine::IsPassThrough(
                param, *zerivo::nerbo::PluginDataCast<VideoFrame>(in[0]));
            EXPECT_EQ(passed, layout == 0 && c.width == 640);
            EXPECT_EQ(video->CpuPassCount(), passed ? 0 : 2);
            EXPECT_EQ(video->GlPassCount(), 0);
            EXPECT_EQ(video->RenderEnginesMade(), 0);
            EXPECT_TRUE(events.errors().empty());
            filter->Stop();
            filter->Uninit();
        }
        ASSERT_FALSE(results[0].empty());
        EXPECT_EQ(results[0][0].size(), size_t(c.width) * c.height * 3 / 2);
        EXPECT_TRUE(results[1] == results[0]);
        EXPECT_TRUE(results[2] == results[0]);
    }
}

// What only GL draws still goes to GL with the CPU path on: a flipped NV12 picture of the hardware
// decoder (against ffmpeg's hflip) and a BGRA one (its wide-gamut output); the render engine is
// made for the first of them.
TEST_F(VideoFilterRenderEngineTest, FlippedAndBgraPicturesStillGoThroughGl) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    const std::vector<uint8_t> want = VideoFilterReference("hflip,scale=320:180");
    ASSERT_FALSE(want.empty());
    Ob::MediaFilterParam param;
    param.outputWidth = 320;
    param.outputHeight = 180;
    transcode_test_media::FilterEvents events;
    Ob::MediaFilterPtr filter = StartedCpuVideoFilter(param, 0, &events);
    ASSERT_NE(filter, nullptr);
    VideoFilterRenderEngine* video = AsVideoFilter(filter.get());

    auto flipped = transcode_test_media::Nv12Frame(*VideoFilterTestFrame(1, 0), true);
    ASSERT_NE(flipped, nullptr);
    flipped->flipHorizontal = 1;
    auto bgraImage = platform::PixelBuffer::Create(kVideoFilterTestWidth, kVideoFilterTestHeight,
                                                   platform::PixelFormat::kBGRA32);
    ASSERT_NE(bgraImage, nullptr);
    auto bgra = zerivo::nerbo::ToShared(zerivo::nerbo::MakeRefPtr<VideoFrame>(
        bgraImage, kVideoFilterTestWidth, kVideoFilterTestHeight,
        uint32_t(zerivo::nerbo::IMAGE_FORMAT_BGRA),
        VideoFrame::Strides{uint32_t(bgraImage->BytesPerRowOfPlane(0)), 0, 0, 0},
        2 * kVideoFilterTestFrameUs, kVideoFilterTestFrameUs));
    const std::vector<Ob::MediaItem> out =
        transcode_test_media::RunThroughFilter(*filter, events, {flipped, bgra});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(video->GlPassCount(), 2);
    EXPECT_EQ(video->CpuPassCount(), 0);
    EXPECT_EQ(video->RenderEnginesMade(), 1);
    EXPECT_TRUE(events.errors().empty());
    auto first = zerivo::nerbo::PluginDataCast<VideoFrame>(out[0]);
    ASSERT_NE(first, nullptr);
    const std::vector<uint8_t> got = transcode_test_media::TightI420(*first);
    ASSERT_GE(want.size(), 2 * got.size());
    // Unflipped it would score about 12 dB.
    EXPECT_GE(transcode_test_media::I420Psnr(got.data(), want.data() + got.size(), 320, 180), 35.0);
    filter->Stop();
    filter->Uninit();
}

// A steady stream whose outputs are let go as they come reuses one output block.
TEST_F(VideoFilterRenderEngineTest, CpuPathReusesItsOutputBlocks) {
    ASSERT_FALSE(VideoFilterTestPictures().empty());
    Ob::MediaFilterParam param;
    param.outputWidth = 320;
    param.outputHeight = 180;
    transcode_test_media::FilterEvents events;
    Ob::MediaFilterPtr filter = StartedCpuVideoFilter(param, 0, &events);
    ASSERT_NE(filter, nullptr);
    for (size_t i = 0; i < 8; ++i) {
        filter->PushBack(transcode_test_media::Nv12Frame(*VideoFilterTestFrame(i % 3, 0), true));
        ASSERT_TRUE(events.WaitProduced(i + 1));
        EXPECT_NE(zerivo::nerbo::PluginDataCast<VideoFrame>(filter->Front()), nullptr);
        filter->PopFront();
    }
    VideoFilterRenderEngine* video = AsVideoFilter(filter.get());
    EXPECT_EQ(video->CpuPassCount(), 8);
    EXPECT_EQ(video->CpuBlocksAllocated(), 1u);
    filter->Stop();
    filter->Uninit();
}

}  // namespace
}  // namespace transcode_test
