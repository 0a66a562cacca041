/*
 * Runs a recorder service on time that advances only inside Feed. The constructor makes the
 * pictures and brings the service up, Preview configures it, and Feed pushes frames while moving
 * nowUs_, the counter that the service's timeline also reads. Frame stamps and timeline share one
 * offset, so rig time t means the same instant to both. Most setup steps are checked with
 * non-fatal expectations, so a failed one is reported and the rig carries on.
 */
#include "engine/recorder/tests/support/multi_layout_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/RecorderMessages.h"
#include "platform/gl/OffscreenView.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "testing/TestKit.h"

namespace multi_layout_rig {

// Timeline clock time of rig time 0: keeps the timeline's readings away from 0.
constexpr int64_t kTimelineOffsetUs = 1000000;

using zerivo::nerbo::PluginHelper;

LayoutRig::LayoutRig(const std::string& dir, bool init, int64_t reportId)
    : nowUs_(std::make_shared<std::atomic<int64_t>>(0)),
      core_(std::make_shared<zerivo::MicroCoreHandler>()),
      callbacks_(std::make_shared<single_recorder_rig::CallbackLog>()) {
    cameraNv12_ = dir + "/camera.nv12";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // Smooth ramps: the render's and ffmpeg's chroma upsampling agree on them.
    EXPECT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i color=c=black:s=" + size +
        " -vf \"format=rgb24,geq=r='40+170*X/W':g='30+180*Y/H':b='128+80*sin(X/40)*cos(Y/50)'\""
        " -frames:v 1 -pix_fmt nv12 -f rawvideo " +
        testkit::ShellQuote(cameraNv12_)));
    nv12_ = testkit::ReadFileBytes(cameraNv12_);
    EXPECT_EQ(nv12_.size(), size_t(kWidth) * kHeight * 3 / 2);
    negatedNv12_ = dir + "/negated.nv12";
    EXPECT_TRUE(testkit::Ffmpeg(
        "-f rawvideo -pix_fmt nv12 -s " + size + " -i " + testkit::ShellQuote(cameraNv12_) +
        " -vf negate -frames:v 1 -pix_fmt nv12 -f rawvideo " + testkit::ShellQuote(negatedNv12_)));
    negated_ = testkit::ReadFileBytes(negatedNv12_);
    EXPECT_EQ(negated_.size(), nv12_.size());

    // The timeline callback holds its own reference to the counter instead of the rig, so it stays
    // valid for as long as the service keeps it. It converts to nanoseconds: rig time 10000 µs
    // reads as 1010000000.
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
    if (init) {
        zerivo::nerbo::RecorderPrepareReq req;
        req.reportId = reportId;
        EXPECT_EQ(service_->Init(req), 0);
    }
}

LayoutRig::~LayoutRig() {
    Release();
}

// Undoes the constructor's steps in reverse order. The flag lets a test call it early and the
// destructor call it again without effect. The core goes last because the service was given only a
// raw pointer to it.
void LayoutRig::Release() {
    if (released_) return;
    released_ = true;
    PluginHelper::Stop(service_, true);
    PluginHelper::UnPrepare(service_, true);
    service_->GetTaskQueue()->Flush(true, true);
    service_->UnInit();
    service_->CommonUninit();
    core_->UnInit();
}

void LayoutRig::Preview(bool display) {
    auto& s = *service_;
    EXPECT_EQ(s.SetVideoSize({kWidth, kHeight}), 0);
    EXPECT_EQ(s.SetEncodeParam({8, 30}), 0);
    EXPECT_EQ(s.SetDisplaySize({kWidth, kHeight}), 0);
    if (display) {
        // Without a display there is no view, and Shown() stays empty.
        view_ = std::make_shared<platform::OffscreenView>(kWidth, kHeight);
        view_->SetScale(1.0);
        EXPECT_EQ(s.SetDisplay({view_}), 0);
    }
    // The surface is null because pictures arrive through AddVideoFrame.
    zerivo::nerbo::RecorderSetCaptureSurfaceReq surface(nullptr, kWidth, kHeight, 0);
    EXPECT_EQ(s.SetCaptureSurface(surface), 0);
    EXPECT_EQ(s.StartPreview(), 0);
}

// `t` is rig time in microseconds; the sample's timing and the request's pts must carry the same
// stamp, so a frame at 33333 says 1033333 in both.
int32_t LayoutRig::PushFrame(int64_t t) {
    auto image =
        platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kNV12VideoRange);
    image->Lock(0);
    // Parity follows the count of all frames pushed so far, not those since Alternate was switched
    // on: after three frames the next one is negated. If the two pictures differ in size, the
    // plain one is used.
    const std::vector<uint8_t>& picture =
        alternate_ && pushed_ % 2 == 1 && negated_.size() == nv12_.size() ? negated_ : nv12_;
    ++pushed_;
    const uint8_t* source = picture.data();
    for (size_t plane = 0; plane < 2; ++plane) {
        const size_t rows = plane == 0 ? kHeight : kHeight / 2;
        for (size_t row = 0; row < rows && !picture.empty(); ++row) {
            // Copied row by row because the buffer's rows may be longer than the picture's. The
            // second NV12 plane has half the rows but the same 360 bytes in each, as its two
            // chroma samples are interleaved.
            std::memcpy(image->BaseAddressOfPlane(plane) + row * image->BytesPerRowOfPlane(plane),
                        source, kWidth);
            source += kWidth;
        }
    }
    image->Unlock(0);
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = platform::MediaTime::FromMicroseconds(epochUs_ + t);
    zerivo::nerbo::RecorderVideoFrameReq req;
    req.pixelBuffer = platform::SampleBuffer::CreateForImageBuffer(std::move(image), timing);
    req.pts = epochUs_ + t;
    req.flag = true;
    return service_->AddVideoFrame(req);
}

// Frames go out at the first 10 ms step at or after their time but keep their exact stamp. From a
// fresh rig, Feed(3) pushes at 0, 40000 and 70000 with stamps 0, 33333 and 66666, and leaves the
// time at 80000. nextFrame_ carries over, so split calls keep the same cadence.
void LayoutRig::Feed(int frames) {
    for (int pushed = 0; pushed < frames;) {
        if (nextFrame_ <= nowUs_->load()) {
            EXPECT_EQ(PushFrame(nextFrame_), 0);
            nextFrame_ += kFrameUs;
            ++pushed;
        }
        service_->FlushMedia();
        nowUs_->fetch_add(kStepUs);
    }
    // Time moved on after the loop's last flush, so this one lets the service handle media at the
    // final time.
    service_->FlushMedia();
}

bool LayoutRig::FeedUntilExits(size_t exits) {
    // 600 frames of 33333 µs make the 20 s limit. `exits` is compared with the whole log, so it is
    // a total, not a number of further exits; if it is already reached, no time passes.
    for (int fed = 0; fed < 600; fed += 3) {
        if (callbacks_->Exits().size() >= exits) return true;
        Feed(3);
    }
    return callbacks_->Exits().size() >= exits;
}

std::vector<uint8_t> LayoutRig::Shown() const {
    if (!view_) return {};
    platform::OffscreenView::Frame frame = view_->LastFrame();
    // A picture of any other size, including the absence of one, comes back as empty.
    if (frame.width != size_t(kWidth) || frame.height != size_t(kHeight)) return {};
    return std::move(frame.rgba);
}

}  // namespace multi_layout_rig
