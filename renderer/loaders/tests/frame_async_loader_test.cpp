// The asynchronous frame loader: Load maps scene time through the stream's track (loop, rate,
// reverse) into frame requests or an at-once ready, decoded frames mark the node and become its
// frame source, bad frames leave the shown frame as it was, and the application paths (texture
// callback, external textures cleaned by CleanOES) reach the node.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/ImageFormat.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/loaders/FrameAsyncLoader.h"
#include "renderer/loaders/tests/support/LoaderTestSupport.h"
#include "renderer/rhi/GLExternalImageTexture.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using namespace zerivo::nerbo;
using testing::LogCapture;
using testing::ProbeNode;

// Drives a frame loader by hand, with no decoder behind it: Load names a scene time, the request
// callback writes down what the loader asks for, and OnLoaded plays the decoder's answer. The
// outcome is read from the loader's ready state, its pending frame, and the flags and frame source
// of a probe node. A frame covers the times from its pts up to but not including pts plus
// duration, so whether a Load makes a request depends on the frame delivered before it. Times are
// whole microseconds throughout.
constexpr int64_t kSecond = 1000000;

// One call of the frame request callback, kept so that a test can check both how many requests
// were made and what each asked for. streamTime is the scene time mapped through the track;
// sceneTime is the value given to Load.
struct Request {
    uint32_t stream;
    uint32_t part;
    int64_t streamTime;
    int64_t sceneTime;
};

// Stream 5 over scene time 0 to 3 s: plain, then twice the rate, then reversed.
FileStreamTrack ThreePartTrack() {
    FileStreamTrack track;
    // Three seconds of scene use up four seconds of stream, because the middle part runs at twice
    // the rate.
    track.Setup("clip.mp4", 5, 0, 3 * kSecond, 0, 4 * kSecond, 1);
    // The parts join without gaps on both axes: scene 0-1, 1-2 and 2-3 s against stream 0-1, 1-3
    // and 3-4 s. The leading number of each entry is the part number that requests are expected to
    // carry.
    track.mTimeEffectList = {
        TimeEffect(0, TimeEffect::kTypePlain, 0, kSecond, 0, kSecond),
        TimeEffect(1, TimeEffect::kTypeRate, kSecond, 2 * kSecond, kSecond, 3 * kSecond, 2.0f),
        TimeEffect(2, TimeEffect::kTypeReverse, 2 * kSecond, 3 * kSecond, 3 * kSecond, 4 * kSecond,
                   1.0f),
    };
    return track;
}

// A 4:2:0 frame lasting 40 ms. At the default size its rows take 64 * 32 + 2 * (32 * 16) = 3072
// bytes. The strides stay at 64, 32 and 32 whatever width is given, so a width above 64 would not
// fit them.
RefPtr<VideoFrame> SmallFrame(int64_t pts, uint32_t width = 64, uint32_t height = 32) {
    return MakeRefPtr<VideoFrame>(width, height, VideoFrame::Strides{64, 32, 32, 0},
                                  uint32_t(IMAGE_FORMAT_YUV420P), pts, 40000);
}

// Gives each test a loader wired to the engine, a probe node and a list of its requests, and
// configured with the three-part track at 30 frames a second. The node is declared before the
// loader, so it is destroyed after it and the pointer the loader holds stays good.
class FrameAsyncLoaderTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        loader_ = std::make_unique<FrameAsyncLoader>();
        loader_->SetEngine(&engine());
        loader_->SetTargetNode(&node_);
        FrameLoaderConfig config;
        config.type = FrameLoaderConfig::kTypeVideoStream;
        config.track = ThreePartTrack();
        config.frameRate = 30;
        loader_->Configure(config);
        // The callback writes the request down and delivers nothing, so after a request the loader
        // stays unready until the test calls OnLoaded itself.
        loader_->SetFrameRequestCallback(
            [this](uint32_t stream, uint32_t part, int64_t streamTime, int64_t sceneTime) {
                requests_.push_back({stream, part, streamTime, sceneTime});
            });
    }
    void TearDown() override {
        // The loader holds a pointer to the engine and textures made through it, so it goes before
        // the base class is torn down.
        loader_.reset();
        EngineTest::TearDown();
    }

    ProbeNode node_;
    std::unique_ptr<FrameAsyncLoader> loader_;
    std::vector<Request> requests_;
};

TEST_F(FrameAsyncLoaderTest, LoadRequestsStreamTimeAndPartThroughLoopRateAndReverse) {
    EXPECT_EQ(loader_->GetStreamId(), 5);
    EXPECT_EQ(loader_->GetFrameRate(), 30u);
    // 1000000 / 30, cut down to whole microseconds.
    EXPECT_EQ(loader_->GetFrameInterval(), 33333u);
    FileStreamTrack looping = ThreePartTrack();
    looping.mSelfLoop = true;
    FrameLoaderConfig config;
    config.type = FrameLoaderConfig::kTypeStreamTrack;
    config.track = looping;
    loader_->Configure(config);

    // With the loop on, 3.5 s wraps round the 3 s track to 0.5 s in part 0. In the reversed part,
    // 2.25 s lies 0.25 s past the part's start and counts back from the last microsecond of the
    // stream: 3999999 - 250000 = 3749999.
    struct Case {
        int64_t scene;
        uint32_t part;
        int64_t stream;
    } cases[] = {
        {kSecond / 2, 0, kSecond / 2},                                  // plain
        {kSecond + kSecond / 4, 1, kSecond + kSecond / 2 + 1},          // twice the rate (*)
        {2 * kSecond + kSecond / 4, 2, 4 * kSecond - 1 - kSecond / 4},  // reversed
        {3 * kSecond + kSecond / 2, 0, kSecond / 2},                    // looped round
    };
    // (*) 1.25 s stands for the exact times within half a microsecond of it, which reach
    // 1.5 s + 1 us at twice the rate (see TimeEffect::MapTime).
    for (const Case& c : cases) {
        // No frame is delivered in this test, so each Load has to ask again; clearing the list
        // first makes the count of one belong to this Load alone.
        requests_.clear();
        loader_->Load(c.scene);
        EXPECT_FALSE(loader_->IsReady());
        ASSERT_EQ(requests_.size(), 1u) << c.scene;
        EXPECT_EQ(requests_[0].stream, 5u);
        EXPECT_EQ(requests_[0].part, c.part) << c.scene;
        EXPECT_EQ(requests_[0].streamTime, c.stream) << c.scene;
        // The scene time is passed on as given: 3.5 s for the looped case, not the wrapped 0.5 s.
        EXPECT_EQ(requests_[0].sceneTime, c.scene);
    }
}

TEST_F(FrameAsyncLoaderTest, ShownFrameCoveringTheTimeIsReadyAtOnceAndOutsideTheStreamShowsNone) {
    loader_->Load(kSecond / 2);
    ASSERT_EQ(requests_.size(), 1u);
    loader_->OnLoaded(SmallFrame(kSecond / 2));
    EXPECT_TRUE(loader_->IsReady());
    EXPECT_TRUE(node_.HasFlags(FrameLoader::kNodeDrawn));
    EXPECT_TRUE(loader_->UpdateNode());
    EXPECT_EQ(node_.getFrameSource(), loader_->GetPendingFrame());

    // Taken away by hand, so that the check below proves that a Load answered from the shown frame
    // marks the node again.
    node_.RemoveFlags(FrameLoader::kNodeDrawn);
    loader_->Load(kSecond / 2 + 39999);  // within the frame's 40 ms
    EXPECT_TRUE(loader_->IsReady());
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_TRUE(node_.HasFlags(FrameLoader::kNodeDrawn));

    // 500000 + 40000 is the first time past the frame, as the end of its span is exclusive.
    loader_->Load(kSecond / 2 + 40000);
    EXPECT_FALSE(loader_->IsReady());
    EXPECT_EQ(requests_.size(), 2u);

    loader_->Load(5 * kSecond);  // past the stream, no loop
    // There is nothing to decode out here, so the loader is ready without a request. The old frame
    // must leave both loader and node, or it would stay on screen past the end of the clip.
    EXPECT_TRUE(loader_->IsReady());
    EXPECT_EQ(requests_.size(), 2u);
    EXPECT_EQ(loader_->GetPendingFrame(), nullptr);
    EXPECT_EQ(node_.getFrameSource(), nullptr);
    EXPECT_FALSE(node_.HasFlags(FrameLoader::kNodeDrawn));
    EXPECT_EQ(loader_->GetLastTime(), uint64_t(5 * kSecond));
    // With no pending frame there is nothing to hand over, which UpdateNode reports as false.
    EXPECT_FALSE(loader_->UpdateNode());
}

// A clip cut from 2 s into its file: decoded frames carry file time, so the frame from 2.5 s
// covers stream times 0.5 s to 0.54 s.
TEST_F(FrameAsyncLoaderTest, ShownFrameOfACutClipCoversItsStreamTimes) {
    FileStreamTrack cut;
    // Scene 0 to 1 s plays file time 2 to 3 s, while the part list below speaks of stream time 0
    // to 1 s.
    cut.Setup("clip.mp4", 5, 0, kSecond, 2 * kSecond, 3 * kSecond, 1);
    cut.mTimeEffectList = {TimeEffect(0, TimeEffect::kTypePlain, 0, kSecond, 0, kSecond)};
    FrameLoaderConfig config;
    config.type = FrameLoaderConfig::kTypeStreamTrack;
    config.track = cut;
    loader_->Configure(config);

    loader_->Load(kSecond / 2);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].streamTime, kSecond / 2);
    loader_->OnLoaded(SmallFrame(2 * kSecond + kSecond / 2));
    EXPECT_TRUE(loader_->IsReady());
    // Both ends of the frame's span: pts 2500000 less the 2 s file start gives 500000 to 539999.
    // Comparing file time with stream time directly would miss the frame and send a second request
    // for a picture already there.
    for (int64_t t : {kSecond / 2, kSecond / 2 + 39999}) {
        loader_->Load(t);
        EXPECT_TRUE(loader_->IsReady()) << t;
        EXPECT_EQ(requests_.size(), 1u) << t;
    }
    loader_->Load(kSecond / 2 + 40000);
    EXPECT_FALSE(loader_->IsReady());
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[1].streamTime, kSecond / 2 + 40000);
}

TEST_F(FrameAsyncLoaderTest, BadFramesAreLoggedAndKeepTheShownFrame) {
    loader_->OnLoaded(SmallFrame(1000));
    // The addresses of the record and of its luma texture are both kept, since a refused frame may
    // neither replace the record nor rebuild its textures.
    const LoadedTextureFrame* shown = loader_->GetPendingFrame();
    ASSERT_NE(shown, nullptr);
    const Texture* luma = shown->textures.at(0).texture.get();

    auto rotated = SmallFrame(2000);
    rotated->rotation = 45;
    auto empty = SmallFrame(2000, 0, 32);
    auto unknown = SmallFrame(2000);
    unknown->format = IMAGE_FORMAT_BGR24;
    auto foreign = SmallFrame(2000);
    foreign->format = 99;
    auto shortPlanes = SmallFrame(2000);
    // The third plane needs 32 * 16 = 512 bytes, so 100 is too few.
    shortPlanes->planeSizes[2] = 100;
    auto beyondBlock = SmallFrame(2000);
    // Each plane size agrees with its stride here, so the planes look right one by one. Together
    // they claim 2048 + 1024 + 1024 = 4096 bytes, more than the 3072 that the strides the frame
    // was built with call for, so it takes a look at the block as a whole to refuse them.
    beyondBlock->strides = {64, 64, 64, 0};
    beyondBlock->planeSizes = {64 * 32, 64 * 16, 64 * 16, 0};
    struct Case {
        const char* name;
        RefPtr<VideoFrame> frame;
        const char* line;
    } cases[] = {
        {"rotation 45", rotated, "invalid rotation 45"},
        {"zero width", empty, "invalid hw 0-32"},
        {"format 3", unknown, "render engine not supported format 3"},
        {"format 99", foreign, "render engine not supported format 99"},
        {"short plane", shortPlanes, "planes refused"},
        {"planes beyond the block", beyondBlock, "planes refused"},
        {"null", nullptr, "onLoaded data null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shown frame covers 1000 to 40999, so 750000 leaves the loader waiting before each
        // bad frame.
        loader_->Load(3 * kSecond / 4);
        ASSERT_FALSE(loader_->IsReady());
        node_.SetFlags(FrameLoader::kNodeReady | FrameLoader::kNodeDrawn);
        LogCapture log;
        loader_->OnLoaded(c.frame);
        EXPECT_EQ(log.CountContaining(c.line), 1u);
        // A refused frame still ends the wait; otherwise a single bad frame would stall a caller
        // that polls IsReady.
        EXPECT_TRUE(loader_->IsReady());
        ASSERT_EQ(loader_->GetPendingFrame(), shown);
        EXPECT_EQ(shown->pts, 1000);
        EXPECT_EQ(shown->textures.at(0).texture.get(), luma);
        // No set-up is asked for, since the textures and geometry are still those the node already
        // has.
        EXPECT_EQ(node_.GetFlags(), FrameLoader::kNodeReady | FrameLoader::kNodeDrawn);
    }
}

TEST_F(FrameAsyncLoaderTest, UnusualGeometriesStayWithinTheirPlanes) {
    // Strides are in bytes. In the first case 638 * 3 = 1914 picture bytes sit in a row of 1919,
    // which holds 639 whole pixels and 2 bytes over. Odd sizes round chroma up: 3 x 3 in NV12 has
    // two rows of two pairs, 4 bytes each.
    struct Case {
        const char* name;
        uint32_t width, height, format;
        VideoFrame::Strides strides;
        size_t textures;
    } cases[] = {
        {"rgb stride not whole pixels", 638, 4, IMAGE_FORMAT_RGB24, {1919, 0, 0, 0}, 1},
        {"one pixel", 1, 1, IMAGE_FORMAT_YUV420P, {1, 1, 1, 0}, 3},
        {"odd nv12", 3, 3, IMAGE_FORMAT_NV12, {4, 4, 0, 0}, 2},
        {"one row 4:4:4", 5, 1, IMAGE_FORMAT_YUV444P, {8, 8, 8, 0}, 3},
        {"odd 4:2:2", 7, 5, IMAGE_FORMAT_YUVJ422P, {8, 4, 6, 0}, 3},
        {"wider than textures go", 40000, 2, IMAGE_FORMAT_YUV420P, {40000, 20000, 20000, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = MakeRefPtr<VideoFrame>(c.width, c.height, c.strides, c.format, 0, 40000);
        std::memset(frame->payload(), 0x5A, frame->payloadSize());
        // The frames start at 0 and last 40 ms, so none of them covers 250000 and each pass begins
        // unready.
        loader_->Load(kSecond / 4);
        loader_->OnLoaded(frame);
        EXPECT_TRUE(loader_->IsReady());
        ASSERT_NE(loader_->GetPendingFrame(), nullptr);
        // The picture too wide for a texture still ends the wait and leaves a record, but one with
        // an empty texture list.
        EXPECT_EQ(loader_->GetPendingFrame()->textures.size(), c.textures);
    }
}

TEST_F(FrameAsyncLoaderTest, QuarterTurnsOfEitherSignAreAccepted) {
    // The frame's rotation field is unsigned, so -90 goes in as 4294967206 and has to come out as
    // -90. The pts repeats the rotation to prove that the record belongs to this frame, as a
    // refused one would leave the values of the pass before.
    for (int32_t rotation : {90, 180, 270, -90}) {
        auto frame = SmallFrame(rotation);
        frame->rotation = uint32_t(rotation);
        loader_->OnLoaded(frame);
        ASSERT_NE(loader_->GetPendingFrame(), nullptr);
        EXPECT_EQ(loader_->GetPendingFrame()->rotation, rotation);
        EXPECT_EQ(loader_->GetPendingFrame()->pts, rotation);
    }
}

TEST_F(FrameAsyncLoaderTest, GeometryChangesMarkTheNodeForSetUp) {
    const uint32_t setUp = FrameLoader::kNodeNeedsSetup | FrameLoader::kNodeGeometryChanged;
    loader_->OnLoaded(SmallFrame(0));
    EXPECT_EQ(node_.GetFlags(), setUp | FrameLoader::kNodeDrawn);

    node_.SetFlags(FrameLoader::kNodeReady);
    // Same geometry with a later pts: the drawn mark alone is added, so the node is not set up
    // again for each frame of a clip.
    loader_->OnLoaded(SmallFrame(40000));
    EXPECT_EQ(node_.GetFlags(), FrameLoader::kNodeReady | FrameLoader::kNodeDrawn);

    // The unary plus turns each lambda into a plain function pointer, which gives the list one
    // element type. Each frame is compared with the one before it, so the second pass both adds a
    // flip and takes the rotation away.
    for (auto change :
         {+[](VideoFrame& f) { f.rotation = 90; }, +[](VideoFrame& f) { f.flipHorizontal = 1; },
          +[](VideoFrame& f) { f.flipVertical = 1; }}) {
        auto frame = SmallFrame(80000);
        change(*frame);
        node_.SetFlags(FrameLoader::kNodeReady);
        loader_->OnLoaded(frame);
        EXPECT_EQ(node_.GetFlags(), setUp | FrameLoader::kNodeDrawn);
    }
    node_.SetFlags(FrameLoader::kNodeReady);
    loader_->OnLoaded(SmallFrame(120000, 32, 32));
    EXPECT_EQ(node_.GetFlags(), setUp | FrameLoader::kNodeDrawn);

    node_.SetFlags(FrameLoader::kNodeReady);
    // The picture is again 32 x 32 without turn or flip, so pixel format and strides are what
    // differs from the frame before.
    loader_->OnLoaded(MakeRefPtr<VideoFrame>(32u, 32u, VideoFrame::Strides{64, 64, 0, 0},
                                             uint32_t(IMAGE_FORMAT_NV12), 160000, 40000));
    EXPECT_EQ(node_.GetFlags(), setUp | FrameLoader::kNodeDrawn) << "another pixel format";

    // Reset takes the node's source away and also asks for set-up, so whatever frame comes next
    // starts afresh.
    loader_->Reset();
    EXPECT_EQ(loader_->GetPendingFrame(), nullptr);
    EXPECT_EQ(node_.getFrameSource(), nullptr);
    EXPECT_TRUE(node_.HasFlags(FrameLoader::kNodeNeedsSetup));
    EXPECT_FALSE(node_.HasFlags(FrameLoader::kNodeDrawn));
}

TEST_F(FrameAsyncLoaderTest, FrameFieldsReachTheLoadedFrame) {
    auto frame = SmallFrame(123456);
    frame->colorSpace = kColorSpaceBT709;
    frame->colorRange = kColorRangeFull;
    frame->displayMatrix = 1;
    // One of the two flips is set, so that a mix-up between them would show below.
    frame->flipVertical = 1;
    loader_->OnLoaded(frame);
    // Some fields change their name on the way: duration becomes secondTime, colorRange becomes
    // range, displayMatrix becomes ignoreOrientation, and the first stride becomes rowStride.
    const LoadedTextureFrame& shown = *loader_->GetPendingFrame();
    EXPECT_EQ(shown.pts, 123456);
    EXPECT_EQ(shown.secondTime, 40000);
    EXPECT_EQ(shown.colorSpace, 1);
    EXPECT_EQ(shown.range, 1u);
    EXPECT_EQ(shown.ignoreOrientation, 1);
    EXPECT_EQ(shown.verticalFlip, 1);
    EXPECT_EQ(shown.horizontalFlip, 0);
    EXPECT_EQ(shown.rowStride, 64);
}

TEST_F(FrameAsyncLoaderTest, OnlyAFiniteDisplayRatioAboveZeroSetsTheHeight) {
    // The height becomes width times ratio: 64 * 0.75 = 48 and 64 * 0.5 = 32. A ratio of 1 keeps
    // the frame's own 32 and does not give 64. 1e-9 is above zero yet yields less than one row, so
    // it is refused and logged like the values that are not finite or not positive.
    struct Case {
        float ratio;
        int32_t height;
        bool logged;
    } cases[] = {
        {1.0f, 32, false},
        {0.75f, 48, false},
        {0.5f, 32, false},
        {std::numeric_limits<float>::quiet_NaN(), 32, true},
        {std::numeric_limits<float>::infinity(), 32, true},
        {-1.0f, 32, true},
        {0.0f, 32, true},
        {1e-9f, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        auto frame = SmallFrame(0);
        frame->displayRatio = c.ratio;
        LogCapture log;
        loader_->OnLoaded(frame);
        ASSERT_NE(loader_->GetPendingFrame(), nullptr);
        EXPECT_EQ(loader_->GetPendingFrame()->height, c.height);
        EXPECT_EQ(log.CountContaining("display ratio"), c.logged ? 1u : 0u);
    }
}

TEST_F(FrameAsyncLoaderTest, ConfigurationRecordsByType) {
    LogCapture log;
    FrameLoaderConfig config;
    config.type = FrameLoaderConfig::kTypeVideoStream;
    config.track = ThreePartTrack();
    config.track.mid = 8;
    // No interval can be derived from a rate of 0. The earlier rate and interval stay, while the
    // rest of the configuration still takes effect and the stream becomes 8.
    config.frameRate = 0;
    loader_->Configure(config);
    EXPECT_EQ(log.CountContaining("frame rate 0 refused"), 1u);
    EXPECT_EQ(loader_->GetFrameRate(), 30u);
    EXPECT_EQ(loader_->GetFrameInterval(), 33333u);
    EXPECT_EQ(loader_->GetStreamId(), 8);

    // A loader that never had a good rate reports 25 but an interval of 0, so the interval must
    // not be taken as following from the default rate.
    FrameAsyncLoader fresh;
    fresh.Configure(config);
    EXPECT_EQ(fresh.GetFrameRate(), 25u);
    EXPECT_EQ(fresh.GetFrameInterval(), 0u);

    config.type = FrameLoaderConfig::kTypeMvBlend;
    // For this type the stream id comes from the second track: 9, not the first track's 8.
    config.secondTrack.mid = 9;
    loader_->Configure(config);
    EXPECT_EQ(loader_->GetStreamId(), 9);
    // A type the loader does not know leaves the id as it was, although the track now says 10.
    config.type = 7;
    config.track.mid = 10;
    loader_->Configure(config);
    EXPECT_EQ(loader_->GetStreamId(), 9);
}

TEST_F(FrameAsyncLoaderTest, WithoutTargetNodeNothingBreaks) {
    loader_->SetTargetNode(nullptr);
    loader_->Load(kSecond / 2);
    loader_->OnLoaded(SmallFrame(kSecond / 2));
    EXPECT_TRUE(loader_->IsReady());
    loader_->Load(kSecond / 2);
    // A frame is pending, but with no node to give it to the answer is false.
    EXPECT_FALSE(loader_->UpdateNode());
    loader_->CleanOES();
    loader_->Reset();
    // Past the 3 s track, on the path that would otherwise clear the node's source.
    loader_->Load(10 * kSecond);
    EXPECT_TRUE(loader_->IsReady());
}

TEST_F(FrameAsyncLoaderTest, TextureCallbackShowsTheApplicationTexture) {
    auto image = platform::PixelBuffer::Create(64, 32, platform::PixelFormat::kBGRA32);
    auto sample = platform::SampleBuffer::CreateForImageBuffer(image, {});
    auto frame = MakeRefPtr<VideoFrame>(sample);
    frame->pts = 777;
    frame->duration = 40000;
    int calls = 0;
    // The callback answers with a GL texture name. No texture 7 is made here, which is enough
    // because the test checks the record and draws nothing. The sample passed in must be the very
    // object the frame was made from.
    loader_->SetTextureRenderCallback([&](const std::shared_ptr<platform::SampleBuffer>& s) {
        ++calls;
        EXPECT_EQ(s, sample);
        return 7;
    });
    node_.SetFlags(0);
    loader_->OnLoaded(frame);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(loader_->GetTextureMode(), FrameLoader::kTextureModeCallback);
    const LoadedTextureFrame* shown = loader_->GetPendingFrame();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->textures.size(), 1u);
    EXPECT_EQ(shown->textures[0].name, "TOLM_Tex0");
    EXPECT_EQ(shown->textures[0].texture->GetName(), 7u);
    // A callback texture gets a pixel format number of its own here, not that of the BGRA buffer;
    // with the external target set it is 22.
    EXPECT_EQ(shown->pixelFormat, 21);
    EXPECT_EQ(shown->pts, 777);
    EXPECT_TRUE(node_.HasFlags(FrameLoader::kNodeNeedsSetup));
    EXPECT_TRUE(loader_->UpdateNode());
    EXPECT_EQ(node_.getFrameSource(), shown);

    // A callback with nothing to give falls through to the loader's own upload.
    loader_->SetTextureRenderCallback(
        [](const std::shared_ptr<platform::SampleBuffer>&) { return 0; });
    loader_->OnLoaded(SmallFrame(800));
    EXPECT_EQ(loader_->GetTextureMode(), FrameLoader::kTextureModeUpload);
    ASSERT_NE(loader_->GetPendingFrame(), nullptr);
    EXPECT_EQ(loader_->GetPendingFrame()->pixelFormat, int32_t(IMAGE_FORMAT_YUV420P));
    EXPECT_EQ(loader_->GetPendingFrame()->textures.size(), 3u);
}

TEST_F(FrameAsyncLoaderTest, CustomRenderHookKeepsTheShownFrame) {
    loader_->SetCustomRenderCallback([] {});
    loader_->OnLoaded(SmallFrame(100));  // nothing shown yet: uploaded
    const LoadedTextureFrame* shown = loader_->GetPendingFrame();
    ASSERT_NE(shown, nullptr);
    // The shown frame covers 100 to 40099, so this Load leaves the loader waiting. With the hook
    // set and a frame already shown, the next OnLoaded ends that wait but touches neither textures
    // nor pts.
    loader_->Load(kSecond);
    loader_->OnLoaded(SmallFrame(200));
    EXPECT_TRUE(loader_->IsReady());
    EXPECT_EQ(loader_->GetPendingFrame(), shown);
    EXPECT_EQ(shown->pts, 100);
}

TEST_F(FrameAsyncLoaderTest, CleanOESDropsAFrameOfExternalTextures) {
    // Memory frames are kept.
    loader_->OnLoaded(SmallFrame(0));
    loader_->CleanOES();
    ASSERT_NE(loader_->GetPendingFrame(), nullptr);
    EXPECT_EQ(node_.getFrameSource(), loader_->GetPendingFrame());

    std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
    auto source = MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, 16u, 16u, 1u, 0u, 0u);
    Ref<GLTexture2D> picture = device().AcquireTexture(source, pixels.data());
    Ref<GLExternalImageTexture> external = GLExternalImageTexture::Create(&device(), picture);
    ASSERT_TRUE(external);
    EXPECT_EQ(external->GetTarget(), GLExternalImageTexture::kTargetExternal);

    auto sample = platform::SampleBuffer::CreateForImageBuffer(
        platform::PixelBuffer::Create(16, 16, platform::PixelFormat::kRGBA32), {});
    // The callback returns a bare name, so the loader has to be told which target it belongs to
    // before the frame arrives.
    loader_->SetCallbackTextureTarget(GLExternalImageTexture::kTargetExternal);
    loader_->SetTextureRenderCallback([&](const std::shared_ptr<platform::SampleBuffer>&) {
        return int32_t(external->GetName());
    });
    loader_->OnLoaded(MakeRefPtr<VideoFrame>(sample));
    ASSERT_NE(loader_->GetPendingFrame(), nullptr);
    EXPECT_EQ(loader_->GetPendingFrame()->textures.at(0).texture->GetTarget(),
              GLExternalImageTexture::kTargetExternal);
    EXPECT_EQ(loader_->GetPendingFrame()->pixelFormat, 22);  // drawn with an external sampler
    // Hands the frame to the node first, so that there is a source for CleanOES to take away.
    loader_->UpdateNode();

    LogCapture log;
    // A growing call count shows that CleanOES itself reached the node, which a null source alone
    // would not prove.
    const int before = node_.sourceCalls;
    loader_->CleanOES();
    EXPECT_EQ(log.CountContaining("CleanOES delete buffer"), 1u);
    EXPECT_EQ(loader_->GetPendingFrame(), nullptr);
    EXPECT_EQ(node_.getFrameSource(), nullptr);
    EXPECT_GT(node_.sourceCalls, before);
}

}  // namespace
}  // namespace tolm
