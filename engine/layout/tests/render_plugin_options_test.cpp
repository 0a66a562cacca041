// Options changed in place by their owner while the render thread draws: the owner edits only
// between its own requests, and nodes take the values only while a request applies them, so the
// drawing never reads what the owner writes. Runs under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/core/media/RefCounted.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/options/VideoStreamOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kSize = 64;
constexpr int32_t kStream = 5;
constexpr int kRounds = 200;

std::shared_ptr<RenderVideoFrameData> FrameRecord(int64_t pts) {
    const uint32_t c = kSize / 2;
    auto frame = ToShared(MakeRefPtr<VideoFrame>(kSize, kSize, VideoFrame::Strides{kSize, c, c, 0},
                                                 uint32_t(IMAGE_FORMAT_YUV420P), pts, 0));
    std::memset(frame->PlaneData(0), int(pts % 200) + 20, size_t(kSize) * kSize);
    std::memset(frame->PlaneData(1), 128, size_t(c) * c * 2);
    auto record = std::make_shared<RenderVideoFrameData>();
    record->streamIndex = kStream;
    record->dataTime = pts;
    record->frame = std::make_shared<RcPluginData<VideoFrame>>(std::move(frame));
    return record;
}

TEST(RenderPluginOptionsTest, OwnerEditsBetweenRequestsWhileFramesAreDrawn) {
    // The software rasteriser draws on the calling thread: its own worker threads are not
    // instrumented, and the race detector would report their hand-overs.
    setenv("LP_NUM_THREADS", "0", 1);
    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    auto render = std::make_shared<VideoRenderPlugin>(core.get());
    ASSERT_EQ(render->CommonInit(), 0);
    ASSERT_EQ(render->RenderInit(-1), 0);
    auto view = std::make_shared<platform::OffscreenView>(kSize, kSize);
    ActionFactory factory;
    Action* stream =
        StreamAction(factory, ClipTrack("unused.mp4", kStream, 600000000), kSize, kSize);
    auto option = std::static_pointer_cast<VideoStreamOption>(stream->getOption());
    option->fillMode = 3;
    option->rotation = std::make_shared<StreamRotation>();
    option->rotation->active = 1;
    Action* display = DisplayAction(factory, stream, view, kSize, kSize);
    ASSERT_EQ(render->RenderReqScene(MakeScene(kSize, kSize, 25, 1, {display})), 0);

    std::atomic<bool> done{false};
    std::thread frames([&] {
        for (int64_t n = 0; !done.load(); ++n) {
            core->SendData(render, FrameRecord(n * 40000));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // The owner: moves the view and turns the picture, in place, then asks for it to be applied.
    // At least kRounds edits, and on until frames have been drawn meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < kRounds || (view->PresentedFrameCount() < 20 &&
                                            std::chrono::steady_clock::now() < deadline);
         ++round) {
        const float f = float(round % 10) / 10.0f;
        option->displayRect = {0.5f, 0.5f, 0.5f + f / 2, 0.5f + f / 2};
        option->rotation->angle = f;
        option->backgroundColor = tolm::Color4B{uint8_t(round), 0, 0, 255};
        ASSERT_EQ(render->RenderReqOption(stream->getId(), option), 0);
    }
    done.store(true);
    frames.join();
    render->GetTaskQueue()->Flush(true, true);
    EXPECT_GE(view->PresentedFrameCount(), 20u);
    render->CommonUninit();
    core->UnInit();
}

}  // namespace
}  // namespace layout_test
