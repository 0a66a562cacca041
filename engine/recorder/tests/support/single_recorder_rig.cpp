/*
 * Runs a SingleRecorderService for tests, feeds it synthetic camera frames and microphone PCM, and
 * logs what it reports. ServiceRig brings the service up, and Feed pushes both streams on one time
 * line that starts at the system clock. When marks are on, a bright frame and a beep begin at the
 * same media time, so a recording can be checked for sync. CallbackLog collects the record
 * callbacks under a mutex, and FeedUntilExits polls it while feeding. EventSink puts a recording
 * stat manager behind the event reporter, so that tests can read the events sent.
 */
#include "engine/recorder/tests/support/single_recorder_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/base/StatManager.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/RecorderMessages.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "sdk/native/NativeEventReporting.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "testing/TestKit.h"

namespace single_recorder_rig {

using zerivo::nerbo::PluginHelper;

void CallbackLog::OnError(int32_t code) {
    std::lock_guard lock(mutex_);
    // Each callback also becomes one line of text, so a test can check the order across the
    // different kinds; an error of code 5 reads "error:5".
    calls_.push_back("error:" + std::to_string(code));
}
void CallbackLog::OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) {
    std::lock_guard lock(mutex_);
    calls_.push_back("info");
}
void CallbackLog::OnDuration(int64_t durationUs) {
    std::lock_guard lock(mutex_);
    calls_.push_back("duration:" + std::to_string(durationUs));
    durations_.push_back(durationUs);
}
void CallbackLog::OnExit(int64_t videoDurationUs, int64_t audioDurationUs) {
    std::lock_guard lock(mutex_);
    calls_.push_back("exit:" + std::to_string(videoDurationUs) + "," +
                     std::to_string(audioDurationUs));
    // Kept as numbers as well as text, since FeedUntilExits counts these entries.
    exits_.emplace_back(videoDurationUs, audioDurationUs);
}
std::vector<std::string> CallbackLog::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}
std::vector<std::pair<int64_t, int64_t>> CallbackLog::Exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
}
std::vector<int64_t> CallbackLog::Durations() const {
    std::lock_guard lock(mutex_);
    return durations_;
}
void CallbackLog::Clear() {
    // All three lists go together under one lock, so the text and the numbers stay in step. Exit
    // counts start again from zero after this.
    std::lock_guard lock(mutex_);
    calls_.clear();
    exits_.clear();
    durations_.clear();
}

// --- events ----------------------------------------------------------------------------------

namespace {
namespace rig_detail {

class StatRecorder : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard lock(mutex);
        // Only the "args" parameter is kept; an event without it is stored with an empty text, so
        // it still counts.
        sent.emplace_back(id, params.count("args") ? params["args"] : std::string());
        // The id returned is the number of events so far, starting at 1.
        return sent.size();
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::string>> sent;
};

}  // namespace rig_detail
}  // namespace

struct EventSink::Impl {
    // Empty until the factory is first called. A later call replaces it, and Events then reads the
    // newest recorder only.
    std::shared_ptr<rig_detail::StatRecorder> recorder;
    avbase::mirdle::TesqoEventReport* report = nullptr;
};

EventSink::EventSink() : impl_(std::make_unique<Impl>()) {
    zerivo::nerbo::SetupNativeEventReporting();
    // Installed before the report is created, so a stat manager requested from then on is the
    // recorder. The lambda holds this, so the destructor has to remove it.
    umb_stat::SetStatManagerImplFactory([this]() -> std::shared_ptr<umb_stat::StatManager> {
        impl_->recorder = std::make_shared<rig_detail::StatRecorder>();
        return impl_->recorder;
    });
    impl_->report = avbase::mirdle::TesqoEventReport::CreateEventReport({});
    testkit::TempDir cache("single_recorder_events");
    impl_->report->SetCacheDir(cache.path());
}

EventSink::~EventSink() {
    // The report is released while the recorder and its factory are still in place; impl_ goes
    // last, after the factory that refers to it has been removed.
    avbase::mirdle::TesqoEventReport::Release(impl_->report);
    umb_stat::SetStatManagerImplFactory(nullptr);
}

int64_t EventSink::reportId() const {
    return impl_->report->GetId();
}

std::vector<std::pair<uint32_t, std::string>> EventSink::Events() const {
    // Flushes the report's queue first, so that events still waiting there can reach the recorder
    // before the list is copied.
    impl_->report->FlushQueuedEvents();
    if (!impl_->recorder) return {};
    std::lock_guard lock(impl_->recorder->mutex);
    return impl_->recorder->sent;
}

std::vector<std::string> EventSink::TextsOf(uint32_t eventId) const {
    std::vector<std::string> out;
    // Keeps the order of sending, so repeated events of one id can be compared as a sequence.
    for (const auto& [id, text] : Events()) {
        if (id == eventId) out.push_back(text);
    }
    return out;
}

// --- the service -----------------------------------------------------------------------------

ServiceRig::ServiceRig(int64_t reportId, bool init)
    : core_(std::make_shared<zerivo::MicroCoreHandler>()),
      callbacks_(std::make_shared<CallbackLog>()) {
    // The service gets a raw pointer to the core, so core_ has to outlive it; Release shuts the
    // core down last for the same reason.
    service_ = std::make_shared<zerivo::nerbo::SingleRecorderService>(core_.get());
    service_->SetClock(std::make_shared<zerivo::nerbo::Clock>());
    EXPECT_EQ(service_->CommonInit(), 0);
    EXPECT_EQ(PluginHelper::Prepare(service_, true), 0);
    EXPECT_EQ(PluginHelper::Play(service_, true), 0);
    // Set before Init, so that callbacks caused by Init are logged too.
    EXPECT_EQ(service_->SetRecordCallback(callbacks_), 0);
    now_ = std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
    // Stays fixed while now_ advances: the flash and beep marks are counted from here.
    epoch_ = now_;
    nextFrame_ = now_;
    nextAudio_ = now_;
    if (init) {
        zerivo::nerbo::RecorderPrepareReq req;
        req.reportId = reportId;
        EXPECT_EQ(service_->Init(req), 0);
    }
}

ServiceRig::~ServiceRig() {
    Release();
}

void ServiceRig::Release() {
    // Makes a second call harmless: an owner may release early, and the destructor calls this
    // again.
    if (released_) return;
    released_ = true;
    PluginHelper::Stop(service_, true);
    PluginHelper::UnPrepare(service_, true);
    // The task queue is flushed after the stop and before UnInit, so work queued by then does not
    // meet a service already taken down.
    service_->GetTaskQueue()->Flush(true, true);
    service_->UnInit();
    service_->CommonUninit();
    core_->UnInit();
}

void ServiceRig::Preview() {
    EXPECT_EQ(service_->SetVideoSize({kWidth, kHeight}), 0);
    EXPECT_EQ(service_->SetEncodeParam({8, 30}), 0);
    // The surface itself is null and only its size is given; the pictures come through PushFrame.
    zerivo::nerbo::RecorderSetCaptureSurfaceReq surface(nullptr, kWidth, kHeight, 0);
    EXPECT_EQ(service_->SetCaptureSurface(surface), 0);
}

int64_t ServiceRig::MarkAtOrBefore(int64_t t) const {
    // Marks every 30 frames from frame 15: on frame times, so a flash frame starts with its beep.
    const int64_t first = epoch_ + 15 * kFrameUs;
    // Without this test a time before the first mark would give a later one: for frame 10, (10 -
    // 15) / 30 truncates to 0, which is the mark at frame 15.
    if (!marks_ || t < first) return -1;
    // The integer division rounds down to a whole mark period: frame 50 gives 15 + (50 - 15) / 30
    // * 30 = 45.
    return first + (t - first) / (30 * kFrameUs) * (30 * kFrameUs);
}

std::shared_ptr<platform::SampleBuffer> ServiceRig::Frame(int64_t pts) const {
    const int64_t mark = MarkAtOrBefore(pts);
    // Lasts one frame period, so with frames on the regular grid exactly one frame per mark is
    // bright: 15, 45, 75 and so on.
    const bool flash = mark >= 0 && pts - mark < kFrameUs;
    auto image =
        platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kNV12VideoRange);
    image->Lock(0);
    for (size_t plane = 0; plane < image->PlaneCount(); ++plane) {
        // Chroma 128 is neutral, so the picture is plain grey: luma 235 for a flash, 40 otherwise.
        // Whole strides are filled, padding included.
        std::memset(image->BaseAddressOfPlane(plane), plane == 0 ? (flash ? 235 : 40) : 128,
                    image->BytesPerRowOfPlane(plane) * image->HeightOfPlane(plane));
    }
    image->Unlock(0);
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = platform::MediaTime::FromMicroseconds(pts);
    return platform::SampleBuffer::CreateForImageBuffer(std::move(image), timing);
}

int32_t ServiceRig::PushFrame(int64_t pts) {
    zerivo::nerbo::RecorderVideoFrameReq req;
    req.pixelBuffer = Frame(pts);
    req.pts = pts;
    req.flag = true;
    return service_->AddVideoFrame(req);
}

int32_t ServiceRig::PushAudio(int32_t bytes, int64_t pts) {
    zerivo::nerbo::RecorderAudioFrameReq req;
    if (bytes > 0) {
        // Zeroed memory is silence, so only the samples inside a beep need writing. With bytes at
        // 0 or below there is no buffer, but the request is still sent.
        req.data.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1)));
        auto* samples = reinterpret_cast<int16_t*>(req.data.get());
        for (int32_t i = 0; i < bytes / 2; ++i) {
            // Each sample gets its own time, so a beep can start or end within a block; sample 441
            // lies 10000 us after pts. The 64-bit product matters, as 32 bits would overflow from
            // sample 2148 on.
            const int64_t t = pts + int64_t{i} * 1000000 / 44100;
            const int64_t mark = MarkAtOrBefore(t);
            if (mark < 0 || t - mark >= 150000) continue;
            // A 1 kHz tone for 150 ms. Its phase is counted from the mark, so it starts at zero
            // and runs on smoothly across blocks; the first peak of 12000 comes 250 us in.
            samples[i] =
                static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * double(t - mark) / 1e6));
        }
    }
    req.size = bytes;
    req.sampleCount = bytes / 2;
    req.pts = pts;
    return service_->AddAudioFrame(req);
}

void ServiceRig::Feed(int64_t us) {
    const int64_t end = now_ + us;
    // Time moves in whole audio blocks, so a length that is not a multiple of one is rounded up.
    // What runs over stays in now_ and the next call continues from there.
    while (now_ < end) {
        now_ += kAudioBlockUs;
        // A block is sent only once its whole length has passed, and ahead of the frames due in
        // the same step.
        while (nextAudio_ + kAudioBlockUs <= now_) {
            EXPECT_EQ(PushAudio(kAudioBlockSamples * 2, nextAudio_), 0);
            nextAudio_ += kAudioBlockUs;
        }
        while (nextFrame_ <= now_) {
            EXPECT_EQ(PushFrame(nextFrame_), 0);
            nextFrame_ += kFrameUs;
            // Flushed after every frame, so that frames do not pile up faster than the service
            // handles them.
            service_->FlushMedia();
        }
    }
}

bool ServiceRig::FeedUntilExits(size_t exits) {
    // Gives up after 30 s of media time, not wall time: at most 300 rounds of 100 ms. The check
    // after the loop covers an exit that arrived during the last round.
    for (int64_t fed = 0; fed < 30'000'000; fed += 100'000) {
        if (callbacks_->Exits().size() >= exits) return true;
        Feed(100'000);
    }
    return callbacks_->Exits().size() >= exits;
}

}  // namespace single_recorder_rig
