/*
 * Brings a MultiRecorderService up to the playing and initialised state, then drives it with
 * synthetic frames on a clock that moves only inside Feed. That clock is one shared atomic: the
 * service's timeline reads it with a one second offset, and PushFrame stamps frames with the same
 * offset, so the two agree. Preview sets up the picture and starts the preview, Feed pushes frames
 * and flushes, and Release takes everything down once.
 */
#include "engine/recorder/tests/support/multi_recorder_service_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/RecorderMessages.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace multi_recorder_service_rig {

// Timeline clock time of rig time 0: keeps the timeline's readings away from 0.
constexpr int64_t kTimelineOffsetUs = 1000000;

using zerivo::nerbo::PluginHelper;

MultiServiceRig::MultiServiceRig(int64_t reportId)
    : nowUs_(std::make_shared<std::atomic<int64_t>>(0)),
      core_(std::make_shared<zerivo::MicroCoreHandler>()),
      callbacks_(std::make_shared<CallbackLog>()) {
    // The lambda holds its own reference to the counter, so the timeline can still be read if the
    // service outlives the rig. It returns nanoseconds: rig time 0 reads as 1,000,000,000.
    const std::shared_ptr<std::atomic<int64_t>> now = nowUs_;
    // The timeline counts from its own start.
    service_ = std::make_shared<zerivo::nerbo::MultiRecorderService>(
        core_.get(), zerivo::nerbo::kRecorderServiceType,
        [now] { return (now->load() + kTimelineOffsetUs) * 1000; });
    service_->SetClock(std::make_shared<zerivo::nerbo::Clock>());
    EXPECT_EQ(service_->CommonInit(), 0);
    EXPECT_EQ(PluginHelper::Prepare(service_, true), 0);
    EXPECT_EQ(PluginHelper::Play(service_, true), 0);
    EXPECT_EQ(service_->SetRecordCallback(callbacks_), 0);
    // Frames are stamped on the timeline's clock, as a feeder that drives time does.
    epochUs_ = kTimelineOffsetUs;
    zerivo::nerbo::RecorderPrepareReq req;
    req.reportId = reportId;
    EXPECT_EQ(service_->Init(req), 0);
}

MultiServiceRig::~MultiServiceRig() {
    Release();
}

void MultiServiceRig::Release() {
    // The destructor calls this too, so a test that has already released the rig must not run the
    // sequence again.
    if (released_) return;
    released_ = true;
    PluginHelper::Stop(service_, true);
    PluginHelper::UnPrepare(service_, true);
    service_->GetTaskQueue()->Flush(true, true);
    service_->UnInit();
    service_->CommonUninit();
    core_->UnInit();
}

void MultiServiceRig::Preview() {
    EXPECT_EQ(service_->SetVideoSize({kWidth, kHeight}), 0);
    EXPECT_EQ(service_->SetEncodeParam({8, 30}), 0);
    zerivo::nerbo::MsgCreateLayout layer;
    layer.x = 0.5f;
    layer.y = 0.5f;
    layer.width = 1.0f;
    layer.height = 1.0f;
    layer.flag = true;
    EXPECT_GE(service_->AddCaptureLayout(layer), 0);
    zerivo::nerbo::RecorderSetCaptureSurfaceReq surface(nullptr, kWidth, kHeight, 0);
    EXPECT_EQ(service_->SetCaptureSurface(surface), 0);
    EXPECT_EQ(service_->StartPreview(), 0);
}

std::shared_ptr<platform::SampleBuffer> MultiServiceRig::Frame(int64_t t) const {
    // A white flash a second, from 0.5 s: on frame times, so each flash lasts its frames.
    const int64_t first = 15 * kFrameUs;
    // By default frames 15, 45, 75 and so on are white: 15 * 33333 = 499995 µs, then one every
    // 999990 µs. With three flash frames, 15 to 17 are white, since frame 17 lies 66666 µs into
    // the period, below 99999.
    const bool flash = t >= first && (t - first) % (30 * kFrameUs) < flashFrames_ * kFrameUs;
    auto image =
        platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kNV12VideoRange);
    image->Lock(0);
    for (size_t plane = 0; plane < image->PlaneCount(); ++plane) {
        // Only the luma plane changes; 128 in the chroma plane keeps the picture colourless.
        std::memset(image->BaseAddressOfPlane(plane), plane == 0 ? (flash ? 235 : 40) : 128,
                    image->BytesPerRowOfPlane(plane) * image->HeightOfPlane(plane));
    }
    image->Unlock(0);
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = platform::MediaTime::FromMicroseconds(epochUs_ + t);
    return platform::SampleBuffer::CreateForImageBuffer(std::move(image), timing);
}

int32_t MultiServiceRig::PushFrame(int64_t t) {
    zerivo::nerbo::RecorderVideoFrameReq req;
    req.pixelBuffer = Frame(t);
    req.pts = epochUs_ + t;
    req.flag = true;
    return service_->AddVideoFrame(req);
}

void MultiServiceRig::Feed(int64_t us) {
    const int64_t end = now() + us;
    // Due frames go in before the clock moves, so a first Feed(100000) pushes the frames of 0,
    // 33333 and 66666 µs and leaves 99999 to the next call, which nextFrame_ remembers.
    while (now() < end) {
        while (nextFrame_ <= now()) {
            EXPECT_EQ(PushFrame(nextFrame_), 0);
            nextFrame_ += kFrameUs;
        }
        service_->FlushMedia();
        nowUs_->fetch_add(kStepUs);
    }
    // The last step moved the clock after its flush, so one more flush follows at the final time.
    service_->FlushMedia();
}

bool MultiServiceRig::FeedUntilExits(size_t exits) {
    // Checking before feeding means that exits already heard cost no rig time.
    for (int64_t fed = 0; fed < 20'000'000; fed += 100'000) {
        if (callbacks_->Exits().size() >= exits) return true;
        Feed(100'000);
    }
    return callbacks_->Exits().size() >= exits;
}

}  // namespace multi_recorder_service_rig
