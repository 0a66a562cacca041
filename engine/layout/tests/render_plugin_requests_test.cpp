// The render plugin's requests and the recording path (drive mode 1) without a pool: frames are
// pushed on the input link the way the recorders' sources push them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/core/media/RefCounted.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "platform/gl/OffscreenView.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/loaders/FrameLoader.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/KeyframeAction.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/OptionTags.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

// Sends requests to a single render plugin and checks their return codes, log lines and effects on
// nodes, frames and pictures. Tests set the plugin up with RenderInit; those that draw apply a
// scene, often RecordingScene, and drive it with Push, which runs OnData on the render queue and
// waits for it. Output frames arrive at sink_, the picture in view_ and capture responses at
// events_. The engine, nodes and loaders are reached through ReceiveSyncTask, so that they are
// used on the queue that changes them.
constexpr uint32_t kSize = 64;
constexpr int32_t kStream = 5;
// The literal does not fit a signed 32-bit integer; the cast keeps its bits and gives -2147483546,
// which is what the int32_t return codes are compared with.
constexpr int32_t kBadArgument = static_cast<int32_t>(0x80000066u);

// An I420 memory frame of one grey level.
std::shared_ptr<VideoFrame> GreyFrame(int64_t pts, uint8_t y) {
    // For 64x64 the chroma planes are 32x32, so the rows are 64, 32 and 32 bytes and the planes
    // 4096, 1024 and 1024.
    const uint32_t c = kSize / 2;
    auto frame = ToShared(MakeRefPtr<VideoFrame>(kSize, kSize, VideoFrame::Strides{kSize, c, c, 0},
                                                 uint32_t(IMAGE_FORMAT_YUV420P), pts, 0));
    std::memset(frame->PlaneData(0), y, size_t(kSize) * kSize);
    // 128 is the neutral chroma value: the picture has no colour, and its brightness alone tells
    // which frame was drawn.
    std::memset(frame->PlaneData(1), 128, size_t(c) * c);
    std::memset(frame->PlaneData(2), 128, size_t(c) * c);
    return frame;
}

// SetUp stops short of RenderInit, so that tests can look at the plugin before its set-up and
// choose the owner id themselves.
class RenderRequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The address has to equal the one given to SetEventAddr below, or the plugin's responses
        // would not reach this sink.
        events_ = std::make_shared<SinkPlugin>(core_.get(), 903);
        sink_ = std::make_shared<SinkPlugin>(core_.get(), 3);
        ASSERT_EQ(events_->CommonInit(), 0);
        ASSERT_EQ(sink_->CommonInit(), 0);
        render_ = std::make_shared<VideoRenderPlugin>(core_.get());
        ASSERT_EQ(render_->CommonInit(), 0);
        render_->SetEventAddr(903);
        // Output frames travel along this link; without it the frame counts the tests check on
        // sink_ would stay at 0.
        ASSERT_EQ(core_->LinkSourceDest(render_, sink_, nullptr), 0);
    }
    void TearDown() override {
        // The plugin that produces goes first, then the two that receive from it, and the core
        // they were all created with last.
        render_->CommonUninit();
        sink_->CommonUninit();
        events_->CommonUninit();
        core_->UnInit();
    }

    // A frame record for the stream, delivered on the render queue as a link would.
    int32_t Push(std::shared_ptr<VideoFrame> frame, int64_t dataTime, uint8_t trigger = 1,
                 uint8_t invalid = 0, uint32_t stream = kStream) {
        // Returns OnData's own code. Because the call waits for the queue, tests can check the
        // sink and the view right after it, without polling.
        auto record = std::make_shared<RenderVideoFrameData>();
        record->streamIndex = stream;
        record->dataTime = dataTime;
        record->trigger = trigger;
        record->invalid = invalid;
        // With a null frame the record carries no picture, only its time and flags: this is how
        // tests send a trigger on its own.
        if (frame) record->frame = std::make_shared<RcPluginData<VideoFrame>>(std::move(frame));
        return render_->ReceiveSyncTask([&] { return render_->OnData(record, nullptr); });
    }
    // Gives null both for an unknown id and before the cache exists. The cache owns the node, so
    // the pointer is good for comparing identity; a later scene may remove the node behind it.
    tolm::QVNNode* Node(uint32_t id) {
        tolm::QVNNode* node = nullptr;
        render_->ReceiveSyncTask([&] {
            node = render_->getNodeCache() ? render_->getNodeCache()->find(id) : nullptr;
            return 0;
        });
        return node;
    }
    Action* Display(const std::shared_ptr<platform::OffscreenView>& view, Action* input) {
        return DisplayAction(factory_, input, view, kSize, kSize);
    }
    // Stream -> display and stream -> held-time I420 output, driven by pushed frames.
    void RecordingScene() {
        Action* stream =
            StreamAction(factory_, ClipTrack("unused.mp4", kStream, 60000000), kSize, kSize);
        Action* output = BufferOutputAction(factory_, stream, kSize, kSize, 0, 60000000);
        // With this set, an output frame carries the time of the last frame that arrived, not the
        // time of the trigger; RecordingStampsTheLastArrivedCaptureTime relies on it.
        static_cast<BufferOutputOption&>(*output->getOption()).holdPts = 1;
        // Kept so that a test can name the display by its id in a capture request.
        display_ = Display(view_, stream);
        ASSERT_EQ(render_->RenderReqScene(MakeScene(kSize, kSize, 25, 1, {display_, output})), 0);
    }

    // Declared first and so destroyed last: the plugins below are created with its raw pointer.
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<VideoRenderPlugin> render_;
    std::shared_ptr<SinkPlugin> sink_;
    std::shared_ptr<SinkPlugin> events_;
    ActionFactory factory_;
    std::shared_ptr<platform::OffscreenView> view_ =
        std::make_shared<platform::OffscreenView>(kSize, kSize);
    Action* display_ = nullptr;
};

// Walks through the plugin's states in order: requests before set-up fail with their codes, the
// same ones succeed after it, and a second set-up changes nothing. The steps depend on that order,
// since the set-up is not undone in between.
TEST_F(RenderRequestsTest, SetUpOnceAndCodesBeforeAndAfterIt) {
    testkit::UmbLogCapture log;
    Action* a = Display(view_, nullptr);
    EXPECT_EQ(render_->RenderReqScene(MakeScene(kSize, kSize, 25, 0, {a})), -10007009);
    EXPECT_EQ(Push(GreyFrame(0, 100), 0), -10000007);
    EXPECT_TRUE(log.Contains("render engine mTextureLoaderManager is null"));

    EXPECT_EQ(render_->RenderCheckFragDepthCallback(), -1);  // no device yet
    EXPECT_EQ(render_->RenderCreateTexture(22), -10000007);
    EXPECT_EQ(render_->RenderInit(4), 0);
    EXPECT_EQ(render_->RenderCheckFragDepthCallback(), 0);  // GLES 3 on Mesa
    EXPECT_GT(render_->RenderCreateTexture(22), 0);
    EXPECT_EQ(render_->RenderReleaseTexture(), 0);
    tolm::Engine* engine = nullptr;
    render_->ReceiveSyncTask([&] {
        engine = render_->getEngine();
        return 0;
    });
    // A second set-up reports success but keeps the engine; a new one would leave the pointer
    // taken above comparing unequal.
    EXPECT_EQ(render_->RenderInit(4), 0);
    render_->ReceiveSyncTask([&] {
        EXPECT_EQ(render_->getEngine(), engine);
        EXPECT_EQ(render_->getOwnerId(), 4);
        return 0;
    });
    EXPECT_TRUE(log.Contains("RenderInitReq again"));

    EXPECT_EQ(render_->RenderReqOption(a->getId(), nullptr), -10007008);
    EXPECT_TRUE(log.Contains("set option nullptr"));
    // A null scene is logged and still returns 0, unlike the null option above, which has an error
    // code.
    EXPECT_EQ(render_->RenderReqScene(nullptr), 0);
    EXPECT_TRUE(log.Contains("scene from user is nullptr"));
    // Unknown ids are skipped.
    EXPECT_EQ(render_->RenderReqOption(999999, std::make_shared<DisplayOutputOption>()), 0);
    // No scene has been accepted in this test, so there is no display to draw, and the target is
    // empty as well.
    EXPECT_EQ(render_->RenderReqDrawToBuffer(0, std::make_shared<RenderBufferTarget>()), -1);
}

// Nodes are matched by action id from one scene to the next. Comparing addresses shows that a
// returning node is the same object and not an equal one built anew.
TEST_F(RenderRequestsTest, ScenesKeepReturningNodesAndRetimeWithoutRebuilding) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    Action* a = Display(view_, nullptr);
    Action* b = Display(view_, nullptr);
    Action* c = Display(view_, nullptr);
    ASSERT_EQ(render_->RenderReqScene(MakeScene(kSize, kSize, 25, 0, {a, b})), 0);
    tolm::QVNNode* nodeA = Node(a->getId());
    ASSERT_NE(nodeA, nullptr);
    ASSERT_NE(Node(b->getId()), nullptr);

    ASSERT_EQ(render_->RenderReqScene(MakeScene(kSize, kSize, 25, 0, {a, c})), 0);
    EXPECT_EQ(Node(a->getId()), nodeA);
    // Only the first scene had b, so its node goes, while a stays and c is created.
    EXPECT_EQ(Node(b->getId()), nullptr);
    tolm::QVNNode* nodeC = Node(c->getId());
    EXPECT_NE(nodeC, nullptr);

    // Output and drive rates differ on purpose, so that the two intervals can be told apart:
    // 1000000 / 30 gives 33333 and 1000000 / 25 gives 40000.
    auto byParam = MakeScene(kSize, kSize, 30, 1, {a, c});
    byParam->driveFps = 25;
    ASSERT_EQ(render_->RenderReqSceneByParam(byParam, 1), 0);
    render_->ReceiveSyncTask([&] {
        EXPECT_EQ(render_->frameInterval(), 33333);
        EXPECT_EQ(render_->driveInterval(), 40000);
        // The new scene asks for mode 1, yet the mode of the first scene stays: this request takes
        // over the rates and not the drive mode.
        EXPECT_EQ(render_->driveMode(), 0);
        return 0;
    });
    EXPECT_EQ(Node(a->getId()), nodeA);
    EXPECT_EQ(Node(c->getId()), nodeC);
}

// A refused scene must leave no trace: the node of the accepted scene, the cache and both
// intervals are checked after each bad value.
TEST_F(RenderRequestsTest, ScenesWithoutAUsableRateOrSizeAreRefusedAndTheOldOneStays) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    Action* a = Display(view_, nullptr);
    ASSERT_EQ(render_->RenderReqScene(MakeScene(kSize, kSize, 25, 0, {a})), 0);
    tolm::QVNNode* nodeA = Node(a->getId());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double outputFps, driveFps;
        int32_t width, height;
    };
    // NaN needs its own case because each ordered comparison with it is false, so a test for fps
    // <= 0 lets it through. Infinity is above 0 but would give an interval of 1000000 / inf = 0.
    for (const Case& k :
         {Case{0, 25, kSize, kSize}, Case{25, 0, kSize, kSize}, Case{-30, 25, kSize, kSize},
          Case{nan, 25, kSize, kSize}, Case{25, inf, kSize, kSize}, Case{25, 25, 0, kSize},
          Case{25, 25, kSize, -4}}) {
        SCOPED_TRACE(std::to_string(k.outputFps) + "/" + std::to_string(k.driveFps) + " " +
                     std::to_string(k.width) + "x" + std::to_string(k.height));
        testkit::UmbLogCapture log;
        Action* other = Display(view_, nullptr);
        auto scene = MakeScene(k.width, k.height, k.outputFps, 0, {other});
        // MakeScene takes one rate, so the drive rate is set separately; each case can then spoil
        // one of the two and leave the other at 25.
        scene->driveFps = k.driveFps;
        EXPECT_EQ(render_->RenderReqScene(scene), kBadArgument);
        // The same scene goes through the second entry point too, which has to refuse it with the
        // same code.
        EXPECT_EQ(render_->RenderReqSceneByParam(scene, 2), kBadArgument);
        EXPECT_TRUE(log.Contains("scene refused"));
        EXPECT_EQ(Node(a->getId()), nodeA);
        EXPECT_EQ(Node(other->getId()), nullptr);
        render_->ReceiveSyncTask([&] {
            // Still 1000000 / 25 from the accepted scene.
            EXPECT_EQ(render_->frameInterval(), 40000);
            EXPECT_EQ(render_->driveInterval(), 40000);
            return 0;
        });
    }
}

// Pushes a sequence of records in which each step depends on what the earlier ones left in the
// loader, so the order of the table matters.
TEST_F(RenderRequestsTest, RecordingStampsTheLastArrivedCaptureTime) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    RecordingScene();
    struct Step {
        const char* what;
        bool withFrame;
        int64_t framePts;
        int64_t dataTime;
        uint8_t trigger;
        uint8_t invalid;
        size_t framesOut;    // sink's count afterwards
        int64_t lastOutPts;  // pts of the last frame out
    };
    // A frame goes out when a trigger finds a picture not yet sent. Frame 2000 comes without a
    // trigger and waits, then leaves with the trigger at 85000, stamped 2000. The trigger at 45000
    // finds nothing new and the count stays at 1. The invalid record is ignored as a whole, so
    // 3000 never appears.
    const Step steps[] = {
        {"frame with trigger", true, 1000, 5000, 1, 0, 1, 1000},
        {"trigger without a new frame", false, 0, 45000, 1, 0, 1, 1000},
        {"frame without trigger", true, 2000, 6000, 0, 0, 1, 1000},
        {"trigger after it", false, 0, 85000, 1, 0, 2, 2000},
        {"invalid record", true, 3000, 125000, 1, 1, 2, 2000},
        {"frame and trigger again", true, 4000, 165000, 1, 0, 3, 4000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Push(s.withFrame ? GreyFrame(s.framePts, 60) : nullptr, s.dataTime, s.trigger,
                       s.invalid),
                  0);
        const auto frames = sink_->Frames();
        ASSERT_EQ(frames.size(), s.framesOut);
        EXPECT_EQ(frames.back()->pts, s.lastOutPts);
        // One interval at the scene's 25 fps, whatever the distance between the capture times.
        EXPECT_EQ(frames.back()->duration, 40000);
    }
}

// Takes the picture in the view as the reference and compares it byte for byte with a capture
// response and with a draw into a buffer.
TEST_F(RenderRequestsTest, CapturesAndDrawToBufferEqualTheView) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    RecordingScene();
    ASSERT_EQ(Push(GreyFrame(1000, 180), 5000), 0);
    const platform::OffscreenView::Frame shown = view_->LastFrame();
    ASSERT_EQ(shown.width, kSize);
    ASSERT_EQ(shown.rgba.size(), size_t(kSize) * kSize * 4);

    EXPECT_EQ(render_->RenderRequest(std::make_shared<RenderScreenCaptureReq>(987654)), 0);
    // An unknown display id returns 0 as well. Flushing the receiver's queue first makes sure that
    // a response, had one been sent, would be seen by the check below.
    events_->GetTaskQueue()->Flush(true, true);
    EXPECT_TRUE(events_->Msgs().empty());

    EXPECT_EQ(render_->RenderRequest(std::make_shared<RenderScreenCaptureReq>(display_->getId())),
              0);
    // The response arrives on the queue of events_, so it has to be waited for even though the
    // request has returned. The type id is checked before the cast, which does no check of its
    // own.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !events_->Msgs().empty(); }));
    ASSERT_EQ(events_->Msgs()[0]->type_id(), RenderScreenCaptureRsp::s_type_id);
    const auto& rsp = static_cast<const RenderScreenCaptureRsp&>(*events_->Msgs()[0]);
    ASSERT_EQ(rsp.bufferWidth, kSize);
    ASSERT_EQ(rsp.bufferHeight, kSize);
    EXPECT_EQ(std::memcmp(rsp.pixels.get(), shown.rgba.data(), shown.rgba.size()), 0);

    auto target = std::make_shared<RenderBufferTarget>();
    // Filled with 7 so that bytes the draw leaves untouched would differ from the picture.
    target->pixels.assign(shown.rgba.size(), 7);
    target->width = kSize;
    target->height = kSize;
    EXPECT_EQ(render_->RenderReqDrawToBuffer(-1, target), 0);
    EXPECT_EQ(target->pixels, shown.rgba);

    // One row short: refused, nothing written.
    testkit::UmbLogCapture log;
    // 64 * 63 * 4 = 16128 bytes where the display needs 16384. Still holding nothing but 7
    // afterwards, the buffer shows that the size is checked before anything is written.
    auto small = std::make_shared<RenderBufferTarget>();
    small->pixels.assign(size_t(kSize) * (kSize - 1) * 4, 7);
    small->width = kSize;
    small->height = kSize - 1;
    EXPECT_EQ(render_->RenderReqDrawToBuffer(-1, small), -1);
    EXPECT_EQ(small->pixels, std::vector<uint8_t>(size_t(kSize) * (kSize - 1) * 4, 7));
    EXPECT_TRUE(log.Contains("smaller than the display"));
}

TEST_F(RenderRequestsTest, FrameAnimationsAreAddedRemovedAndClearedByNodeId) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    tolm::FrameAnimationNode* node = nullptr;
    render_->ReceiveSyncTask([&] {
        // The node is put into the cache directly, on the render queue, without a scene. The cache
        // takes ownership and the test keeps a plain pointer for reading the actions.
        node = static_cast<tolm::FrameAnimationNode*>(
            render_->getNodeCache()->push_back(std::make_unique<tolm::FrameAnimationNode>(4242)));
        return 0;
    });
    ASSERT_NE(node, nullptr);
    auto actionWithId = [](uint32_t id) {
        auto action = std::make_shared<tolm::KeyframeAction>();
        action->setId(id);
        return action;
    };
    auto first = actionWithId(1);
    auto second = actionWithId(2);
    // Copies the list on the render queue, so the comparison works on a snapshot and not on a list
    // the queue may change.
    auto actions = [&] {
        std::vector<std::shared_ptr<tolm::KeyframeAction>> list;
        render_->ReceiveSyncTask([&] {
            list = node->GetActions();
            return 0;
        });
        return list;
    };
    using List = std::vector<std::shared_ptr<tolm::KeyframeAction>>;
    // Unknown nodes (77, 78) are skipped.
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestAddFrameAnimationReq>(
                  0, RenderRequestAddFrameAnimationReq::AnimationMap{{4242, {first, second}},
                                                                     {77, {first}}})),
              0);
    EXPECT_EQ(actions(), (List{first, second}));
    // Each pair is a node id and an action id: action 1 leaves node 4242, and the pair for the
    // unknown node 77 does no harm to the rest.
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestRemoveAnimationReq>(
                  std::vector<std::pair<uint32_t, uint32_t>>{{4242, 1}, {77, 2}})),
              0);
    EXPECT_EQ(actions(), (List{second}));
    // With 1 as the first argument the new list replaces the old one: second was still there and
    // is gone afterwards.
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestAddFrameAnimationReq>(
                  1, RenderRequestAddFrameAnimationReq::AnimationMap{{4242, {first}}})),
              0);
    EXPECT_EQ(actions(), (List{first}));
    // The unknown id comes first, so an early return on it would leave 4242 uncleared.
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestClearAnimationReq>(
                  std::vector<uint32_t>{78, 4242})),
              0);
    EXPECT_TRUE(actions().empty());
}

// Asks for a capture at 45000 with a tolerance of 1000 and then draws at three times, of which one
// is close enough.
TEST_F(RenderRequestsTest, AsyncCaptureCallsBackForADrawWithinTheTolerance) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    EXPECT_EQ(render_->RenderRequest(std::make_shared<RenderAsyncScreenCaptureReq>(0, 0, nullptr)),
              -1);  // no display yet
    Action* stream =
        StreamAction(factory_, ClipTrack("unused.mp4", kStream, 60000000), kSize, kSize);
    auto option = std::make_shared<DisplayOutputOption>(kTagOfDisplayOutput);
    option->window = view_;
    Action* display = factory_.createAction();
    display->setOption(option);
    display->setInput(stream, 0);
    ASSERT_EQ(render_->RenderReqScene(MakeScene(kSize, kSize, 25, 1, {display})), 0);
    std::vector<int64_t> times;
    std::vector<uint8_t> captured;
    // The callback receives the time and a function that fetches the pixels. It writes to locals
    // of this test, which holds because the pushes below wait for their draws.
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderAsyncScreenCaptureReq>(
                  45000, 1000,
                  [&](int64_t t, const RenderCapturePixels& pixels) {
                      times.push_back(t);
                      std::shared_ptr<uint8_t[]> bytes;
                      uint32_t w = 0, h = 0;
                      if (pixels(&bytes, &w, &h) == 0 && bytes) {
                          // The fetched buffer has no length of its own; four bytes a pixel over
                          // the returned width and height give it.
                          captured.assign(bytes.get(), bytes.get() + size_t(w) * h * 4);
                      }
                  })),
              0);
    // 5000 and 85000 are both 40000 away from the target. 44000 is exactly 1000 away and is
    // accepted, so the limit itself counts as within the tolerance.
    for (int64_t t : {5000, 44000, 85000}) ASSERT_EQ(Push(GreyFrame(t, 150), t), 0);
    ASSERT_EQ(times, std::vector<int64_t>{44000});
    ASSERT_EQ(captured.size(), size_t(kSize) * kSize * 4);
    // A grey picture: the capture holds its grey.
    EXPECT_NEAR(captured[0], 150, 20);
}

// Registering callbacks for another stream has to take them away from the loader that had them.
// The count of texture calls shows it: it rises with the first frame and stays with the second.
TEST_F(RenderRequestsTest, CallbacksForAnotherStreamLeaveTheOldLoaderWithout) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    RecordingScene();
    int textureCalls = 0;
    int setups = 0;
    auto callbacks = [&](int64_t stream) {
        // The last callback is left null: the fixture's tear-down would call it after the counters
        // captured by reference are gone.
        return std::make_shared<RenderSetCallbackReq>(
            stream, nullptr,
            [&](const std::shared_ptr<platform::SampleBuffer>&) {
                ++textureCalls;
                return 0;  // no texture: the loader uploads the picture itself
            },
            nullptr, [&] { ++setups; }, nullptr);
    };
    // Wraps a BGRA pixel buffer in a sample, the kind of picture the texture callback is asked
    // about. The time is set afterwards, as this constructor is given only the sample.
    auto sampleFrame = [](int64_t pts) {
        auto pixels = platform::PixelBuffer::Create(kSize, kSize, platform::PixelFormat::kBGRA32);
        auto sample = platform::SampleBuffer::CreateForImageBuffer(pixels, {});
        auto frame = ToShared(MakeRefPtr<VideoFrame>(sample));
        frame->pts = pts;
        return frame;
    };
    ASSERT_EQ(render_->RenderRequest(callbacks(kStream)), 0);
    EXPECT_EQ(setups, 1);  // set up already: called at once
    ASSERT_EQ(Push(sampleFrame(1000), 5000), 0);
    EXPECT_EQ(textureCalls, 1);
    ASSERT_EQ(render_->RenderRequest(callbacks(kStream + 1)), 0);
    ASSERT_EQ(Push(sampleFrame(2000), 45000), 0);
    EXPECT_EQ(textureCalls, 1);
}

TEST_F(RenderRequestsTest, ReleasingTexturesEmptiesTheLoadersUntilTheNextFrame) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    RecordingScene();
    // True only when the stream's loader exists, has a frame and that frame has textures, so a
    // missing loader reads as not loaded and does not crash the test.
    auto loaded = [&] {
        bool has = false;
        render_->ReceiveSyncTask([&] {
            tolm::FrameLoader* loader = render_->getTextureLoaderManager()->GetLoader(kStream);
            has =
                loader && loader->GetPendingFrame() && !loader->GetPendingFrame()->textures.empty();
            return 0;
        });
        return has;
    };
    ASSERT_EQ(Push(GreyFrame(1000, 90), 5000), 0);
    EXPECT_TRUE(loaded());
    // The loader survives the release; the push after it fills the same stream again, and the sink
    // receives that frame as its second.
    EXPECT_EQ(render_->RenderReleaseTexture(), 0);
    EXPECT_FALSE(loaded());
    ASSERT_EQ(Push(GreyFrame(2000, 90), 45000), 0);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(sink_->FrameCount(), 2u);
}

TEST_F(RenderRequestsTest, FramesWhosePlanesDoNotHoldThePictureAreDropped) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    RecordingScene();
    ASSERT_EQ(Push(GreyFrame(1000, 200), 5000), 0);
    const std::vector<uint8_t> before = view_->LastFrame().rgba;
    // Grey 20 against the 200 already shown: if the broken frame were drawn, the comparison of the
    // pictures would notice.
    auto broken = GreyFrame(2000, 20);
    // 16 bytes a row for 64 pixels: reading the picture with this stride would not give whole
    // rows.
    broken->strides[0] = kSize / 4;  // below one row
    testkit::UmbLogCapture log;
    // The push returns 0 although the frame is dropped; the log line is the only sign of it.
    ASSERT_EQ(Push(broken, 45000), 0);
    EXPECT_TRUE(log.Contains("unreadable planes"));
    // The pass still runs with the frame the loader kept: the picture is unchanged.
    EXPECT_EQ(view_->LastFrame().rgba, before);
    ASSERT_EQ(Push(nullptr, 85000), 0);
    EXPECT_EQ(view_->LastFrame().rgba, before);
}

// Counts log entries, not occurrences: the comparison adds 1 for each body that contains the text,
// however often it does.
size_t BackgroundWarnings(const testkit::UmbLogCapture& log) {
    size_t n = 0;
    for (const std::string& body : log.Bodies()) {
        n += body.find("render engine in background app") != std::string::npos;
    }
    return n;
}

// Frames pushed in the background return 0 but are dropped for good, not kept for later: after the
// return to the foreground the sink's second frame is 3000, and 2000 never comes out.
TEST_F(RenderRequestsTest, FramesInTheBackgroundAreDroppedUntilTheForeground) {
    ASSERT_EQ(render_->RenderInit(-1), 0);
    RecordingScene();
    ASSERT_EQ(Push(GreyFrame(1000, 90), 5000), 0);
    ASSERT_EQ(sink_->FrameCount(), 1u);
    testkit::UmbLogCapture log;
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderEnterBackgroundReq>()), 0);
    EXPECT_EQ(Push(GreyFrame(2000, 90), 45000), 0);
    EXPECT_EQ(sink_->FrameCount(), 1u);
    EXPECT_EQ(BackgroundWarnings(log), 1u);
    // An invalid record is ignored before the background check: no second warning.
    EXPECT_EQ(Push(GreyFrame(2500, 90), 65000, 1, 1), 0);
    EXPECT_EQ(BackgroundWarnings(log), 1u);
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderEnterForegroundReq>()), 0);
    EXPECT_EQ(Push(GreyFrame(3000, 90), 85000), 0);
    ASSERT_EQ(sink_->FrameCount(), 2u);
    EXPECT_EQ(sink_->Frames().back()->pts, 3000);
}

// The first uninit finds nothing set up, the third finds it already undone, and both return 0.
// Only the one in between runs the destroy callback, hence a count of 1.
TEST_F(RenderRequestsTest, UninitWithoutSetUpAndTwiceDoesNothing) {
    EXPECT_EQ(render_->RenderRequest(std::make_shared<RenderUninitReq>()), 0);
    ASSERT_EQ(render_->RenderInit(-1), 0);
    // The plugin keeps the callback past this body (the fixture's tear-down calls it again).
    auto destroyed = std::make_shared<int>(0);
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderSetCallbackReq>(
                  kStream, nullptr, nullptr, nullptr, nullptr, [destroyed] { ++*destroyed; })),
              0);
    EXPECT_EQ(render_->RenderRequest(std::make_shared<RenderUninitReq>()), 0);
    EXPECT_EQ(render_->RenderRequest(std::make_shared<RenderUninitReq>()), 0);
    EXPECT_EQ(*destroyed, 1);
    // Set up again after a tear-down.
    EXPECT_EQ(render_->RenderInit(-1), 0);
    // A full scene and a frame prove that the second set-up gives a working plugin and not merely
    // a return code of 0.
    RecordingScene();
    EXPECT_EQ(Push(GreyFrame(1000, 90), 5000), 0);
    EXPECT_EQ(sink_->FrameCount(), 1u);
}

}  // namespace
}  // namespace layout_test
