// The canvas per option tag of the video-in and frames-out nodes (2, 3, 6, 8, 54 to 59): the
// option class MakeOption gives, the node class a scene makes, what the canvas hands the node at
// creation, and a remade node when tag 8's pixel-buffer flag flips. A video stream scene then goes
// the whole way: loader registered under the stream id, frame asked of the requester, frame
// handed in through the loader manager, picture drawn.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/Canvas.h"
#include "engine/model/RenderScene.h"
#include "engine/model/VideoFrameRequester.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/nodes/BrightnessNode.h"
#include "renderer/nodes/ContrastNode.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/PixelBufferOutputNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/SaturationNode.h"
#include "renderer/nodes/SharpnessNode.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/nodes/VignetteNode.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/ColorAdjustOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/MvBlendOption.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {
namespace {

// Runs a Canvas whose output sink and frame requester are test doubles, so no encoder or decoder
// is needed. Build sends an action as a one-root scene and finds its node in the cache, where the
// tests check its class and what the canvas passed to it. The sink and requester are set before
// any scene, because nodes get them as they are made. The last test also plays the part of the
// decoder: it triggers a load, answers the recorded request with a frame under the stream id, and
// reads the drawn picture back.
constexpr uint32_t kFrameWidth = 320;
constexpr uint32_t kFrameHeight = 180;

// Accepts every frame and drops it. The tests compare only which sink a node was given, never what
// arrives there.
class NullSink : public VideoFrameOutput {
  public:
    bool HasOutput() override { return true; }
    bool Output(std::shared_ptr<VideoFrame>) override { return true; }
    uint64_t GetOutputSink() override { return 0; }
};

// Writes each request down and never answers it, so a frame exists only once the test hands one
// in. That makes the state before its arrival testable.
class RecordingRequester : public VideoFrameRequester {
  public:
    void asyncReqVideoFrame(uint32_t streamId, uint32_t partIndex, int64_t streamTime,
                            int64_t timelineTime) override {
        asked.push_back({streamId, partIndex, streamTime, timelineTime});
    }
    // The fields are in the order in which the request above lists them in braces; changing one
    // order without the other would mix up the values.
    struct Ask {
        uint32_t streamId;
        uint32_t partIndex;
        int64_t streamTime;
        int64_t timelineTime;
    };
    std::vector<Ask> asked;
};

// The id becomes the stream id under which the loader is registered and frames are requested.
FileStreamTrack OneSecondTrack(int32_t id) {
    FileStreamTrack track;
    track.Setup("clip.mp4", id, 0, 1'000'000, 0, 1'000'000, 1);
    // The single plain effect maps 0 to 1'000'000 onto itself, so a load at timeline time 200'000
    // asks for stream time 200'000.
    track.mTimeEffectList = {TimeEffect(0, TimeEffect::kTypePlain, 0, 1'000'000, 0, 1'000'000)};
    return track;
}

class CanvasTagsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(canvas_.init(1), kCanvasOk);
        // The canvas gets bare addresses, so both objects must stay alive while it is in use.
        canvas_.setOutputSink(&sink_);
        canvas_.setFrameRequester(&requester_);
    }
    // Releasing here, not in a destructor, matters for the order: the sink and requester are
    // declared after the canvas and so are destroyed before it.
    void TearDown() override { canvas_.release(); }

    // Gives the cache's pointer, or null when the scene made no node for the action.
    tolm::QVNNode* Build(Action* action) {
        RenderScene scene(kFrameWidth, kFrameHeight);
        scene.addRootAction(action);
        EXPECT_EQ(canvas_.onSceneRequest(scene), kCanvasOk);
        return canvas_.getNodeCache()->find(action->getId());
    }

    Canvas canvas_;
    ActionFactory factory_;
    NullSink sink_;
    RecordingRequester requester_;
};

TEST_F(CanvasTagsTest, EachTagMakesItsOptionAndNode) {
    struct Case {
        int32_t tag;
        std::function<void(Option&)> fill;
        std::function<bool(tolm::QVNNode*)> isNode;
        // The check also gets the canvas, so a row can compare what the node holds with what the
        // canvas holds.
        std::function<void(tolm::QVNNode*, Canvas&)> check;
    };
    auto none = [](Option&) {};
    auto nothing = [](tolm::QVNNode*, Canvas&) {};
    const Case cases[] = {
        {kTagOfVideoStream,
         [](Option& o) { static_cast<VideoStreamOption&>(o).track = OneSecondTrack(3); },
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::LoadableNode>(n) != nullptr; },
         [](tolm::QVNNode* n, Canvas& c) {
             auto* node = tolm::RTTI_Cast<tolm::LoadableNode>(n);
             EXPECT_EQ(node->getStreamId(), 3u);
             // The manager must return the very loader the node owns; otherwise frames delivered
             // for stream 3 would not reach this node.
             EXPECT_EQ(c.getTextureLoaderManager()->GetLoader(3), node->getFrameLoader());
         }},
        {kTagOfMvBlend, [](Option& o) { static_cast<MvBlendOption&>(o).track = OneSecondTrack(4); },
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::LoadableNode>(n) != nullptr; },
         [](tolm::QVNNode* n, Canvas& c) {
             auto* node = tolm::RTTI_Cast<tolm::LoadableNode>(n);
             EXPECT_EQ(node->getStreamId(), 4u);
             EXPECT_EQ(c.getTextureLoaderManager()->GetLoader(4), node->getFrameLoader());
         }},
        {kTagOfDisplayOutput2, none,
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::DisplayNode2>(n) != nullptr; },
         nothing},
        {kTagOfBufferOutput, none,
         [](tolm::QVNNode* n) {
             return tolm::RTTI_Cast<tolm::PixelBufferOutputNode>(n) != nullptr;
         },
         [](tolm::QVNNode* n, Canvas& c) {
             auto* node = tolm::RTTI_Cast<tolm::OutputNode>(n);
             // The default option leads to the pixel-buffer node, which gets the canvas's sink at
             // creation.
             EXPECT_EQ(node->GetFrameSink(), c.getOutputSink());
             EXPECT_EQ(node->GetName(), tolm::OutputNode::kEncoderName);
         }},
        {kTagOfBufferOutput,
         [](Option& o) {
             auto& b = static_cast<BufferOutputOption&>(o);
             // The same tag as the row above, but with the flag at 0 it must give the raw-data
             // node. Both rows show the same tag in a failure trace, so the node class tells them
             // apart.
             b.pixelBuffer = 0;
             b.width = 64;
             b.height = 32;
         },
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::RawDataOutputNode>(n) != nullptr; },
         [](tolm::QVNNode* n, Canvas& c) {
             auto* node = tolm::RTTI_Cast<tolm::OutputNode>(n);
             EXPECT_EQ(node->GetFrameSink(), c.getOutputSink());
             // The option's own 64 is kept, not the scene's width of 320.
             EXPECT_EQ(node->GetOutputWidth(), 64u);
         }},
        {kTagOfBrightness, none,
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::BrightnessNode>(n) != nullptr; },
         nothing},
        {kTagOfContrast, none,
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::ContrastNode>(n) != nullptr; },
         nothing},
        {kTagOfSaturation, none,
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::SaturationNode>(n) != nullptr; },
         nothing},
        {kTagOfSharpness, none,
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::SharpnessNode>(n) != nullptr; },
         nothing},
        {kTagOfVignette, none,
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::VignetteNode>(n) != nullptr; },
         nothing},
        {kTagOfAugmentation, [](Option& o) { static_cast<AugmentationOption&>(o).streamId = 3; },
         [](tolm::QVNNode* n) { return tolm::RTTI_Cast<tolm::VideoEqNode>(n) != nullptr; },
         nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        std::shared_ptr<Option> option = MakeOption(c.tag);
        ASSERT_TRUE(option);
        EXPECT_EQ(option->tag, c.tag);
        c.fill(*option);
        Action* action = factory_.createAction();
        action->setOption(option);
        tolm::QVNNode* node = Build(action);
        // Fatal, because the checks use the node directly.
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(c.isNode(node));
        c.check(node, canvas_);
    }
}

TEST_F(CanvasTagsTest, OutputNodeIsRemadeWhenItsPixelBufferFlagFlips) {
    auto option = std::make_shared<BufferOutputOption>();
    Action* action = factory_.createAction();
    action->setOption(option);
    ASSERT_NE(tolm::RTTI_Cast<tolm::PixelBufferOutputNode>(Build(action)), nullptr);
    // A new option goes on the same action, so the id stays the same and only the flag, and with
    // it the needed node class, changes.
    auto raw = std::make_shared<BufferOutputOption>();
    raw->pixelBuffer = 0;
    raw->pixelFormat = IMAGE_FORMAT_NV12;
    action->setOption(raw);
    tolm::QVNNode* node = Build(action);
    ASSERT_NE(tolm::RTTI_Cast<tolm::RawDataOutputNode>(node), nullptr);
    // The old node must not stay active beside its replacement.
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 1u);
}

TEST_F(CanvasTagsTest, VideoStreamSceneLoadsAndDrawsItsFrame) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track = OneSecondTrack(6);
    option->width = kFrameWidth;
    option->height = kFrameHeight;
    option->fillMode = 0;
    Action* action = factory_.createAction();
    action->setOption(option);
    auto* node = tolm::RTTI_Cast<tolm::LoadableNode>(Build(action));
    ASSERT_NE(node, nullptr);

    tolm::TextureLoaderManager* manager = canvas_.getTextureLoaderManager();
    // Load is what sends the request; building the scene has sent none by itself, since exactly
    // one is recorded after this call.
    manager->Load(200'000);
    ASSERT_EQ(requester_.asked.size(), 1u);
    EXPECT_EQ(requester_.asked[0].streamId, 6u);
    EXPECT_EQ(requester_.asked[0].streamTime, 200'000);
    EXPECT_FALSE(canvas_.drawFrame(200'000));  // the frame is not there yet

    // BT.601 video-range red: Y 81, U 90, V 240.
    auto frame = MakeRefPtr<VideoFrame>(16u, 16u, VideoFrame::Strides{16, 8, 8, 0},
                                        uint32_t(IMAGE_FORMAT_YUV420P), 200'000, 40'000, 0u,
                                        uint32_t(kColorSpaceBT601), uint32_t(kColorRangeVideo));
    std::memset(frame->PlaneData(0), 81, 16 * 16);
    std::memset(frame->PlaneData(1), 90, 8 * 8);
    std::memset(frame->PlaneData(2), 240, 8 * 8);
    // Delivered by stream id; 6 is the id given to the track above.
    manager->OnFrame(6, frame);

    auto target = tolm::FrameBuffer::create(kFrameWidth, kFrameHeight, tolm::TextureOptions{});
    ASSERT_TRUE(target);
    target->setEngine(canvas_.getEngine());
    target->bind();
    EXPECT_TRUE(canvas_.drawFrame(200'000));
    target->unbind();
    std::vector<uint8_t> rgba(size_t(kFrameWidth) * kFrameHeight * 4);
    ASSERT_TRUE(target->readPixels(rgba.data()));
    // Samples the first pixel, the middle one (28800 + 160 = 28960, row 90, column 160) and the
    // last. Red at both ends shows that the 16 x 16 frame fills the whole 320 x 180 target.
    for (size_t at : {size_t(0), size_t(kFrameWidth * kFrameHeight / 2 + kFrameWidth / 2),
                      rgba.size() / 4 - 1}) {
        // Worked through BT.601: 1.164 x (81 - 16) = 75.7, plus 1.596 x (240 - 128) = 178.8, gives
        // about 254. Green and blue come out just below 0 and are clamped, so 2 is enough
        // tolerance for rounding.
        EXPECT_NEAR(rgba[at * 4 + 0], 255, 2) << at;
        EXPECT_NEAR(rgba[at * 4 + 1], 0, 2) << at;
        EXPECT_NEAR(rgba[at * 4 + 2], 0, 2) << at;
    }
    // The node reports the size of the frame it received, not the 320 x 180 of its option.
    EXPECT_EQ(node->getInputSize(), (std::array<int32_t, 2>{16, 16}));
}

}  // namespace
}  // namespace zerivo::nerbo
