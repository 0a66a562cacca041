#include "engine/recorder/tests/support/bridge_rig.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/media/SoundFormat.h"
#include "engine/model/media_source/AVSource.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/VideoLayoutInfo.h"
#include "engine/model/media_source/VideoSource.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/NativeRecorderBridge.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/TimelinePlugin.h"
#include "platform/media/MediaStatus.h"
#include "testing/TestKit.h"

namespace bridge_rig {
namespace bridge_rig_detail {

using zerivo::nerbo::media_source::VideoSourceController;

void Place(VideoSourceController* controller, const Region& region) {
    if (!controller) return;
    zerivo::nerbo::media_source::VideoLayoutInfo layout;
    layout.size = {region.width, region.height};
    layout.center = {region.centerX, region.centerY};
    layout.displayWidth = kOutWidth;
    layout.displayHeight = kOutHeight;
    controller->setLayoutInfo(layout);
    controller->setNeedOutput(true);
}

constexpr int64_t kFrameUs = 1000000 / kCameraFps;

// Waits until the part's reported duration exceeds `before`; false when it did not move within
// `timeout` (the caller decides whether that is a stall).
bool WaitProgress(const recording_rig::RecordingEvents& events, int64_t before,
                  std::chrono::milliseconds timeout) {
    return testkit::WaitUntil([&] { return events.lastDuration() > before; }, timeout);
}

}  // namespace bridge_rig_detail

bool MakeClip(const std::string& path, double seconds) {
    const std::string d = std::to_string(seconds);
    return testkit::Ffmpeg("-f lavfi -i testsrc2=size=720x640:rate=25:duration=" + d +
                           " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d +
                           " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25"
                           " -c:a aac -ac 1 -b:a 96k -shortest " +
                           testkit::ShellQuote(path));
}

DuetSources MakeDuetSources(const std::string& clipPath) {
    using namespace zerivo::nerbo::media_source;
    DuetSources sources;
    sources.camera = std::make_unique<VideoSourceModel>(
        VideoSource::CreateWithInfo(kOutWidth, kRegionHeight), false);
    bridge_rig_detail::Place(sources.camera->getVideoController().get(), kTopHalf);

    if (auto file = AVSource::CreateWithFile(clipPath)) {
        sources.clip = std::make_unique<AVSourceModel>(std::move(file), false);
        bridge_rig_detail::Place(sources.clip->getVideoController().get(), kBottomHalf);
        if (auto audio = sources.clip->getAudioController()) audio->setNeedOutput(true);
    }

    sources.voice = std::make_unique<AudioSourceModel>(
        AudioSource::CreateWithInfo(1, int32_t(kRate), zerivo::nerbo::kSoundFormatS16), false);
    if (auto audio = sources.voice->getAudioController()) audio->setNeedOutput(true);
    return sources;
}

std::function<int64_t()> TimelineNowNs(const platform::SteppedCaptureClock& clock) {
    return [&clock] { return clock.NowUs() * 1000; };
}

SteppedFeeder::SteppedFeeder(zerivo::nerbo::NativeRecorderBridge& bridge,
                             platform::SteppedCaptureClock& clock, uint64_t cameraId,
                             uint64_t voiceId)
    : bridge_(bridge),
      cameraId_(cameraId),
      voiceId_(voiceId),
      clock_(clock),
      beeps_(clock.NowUs() / 1000000 * 1000000, 16000) {
    platform::VirtualCameraConfig config;
    config.width = int(kOutWidth);
    config.height = int(kRegionHeight);
    config.fps = kCameraFps;
    config.format = platform::PixelFormat::kNV12VideoRange;
    config.pacing = platform::CameraPacing::kStepped;
    config.clock = &clock_;  // no flashes: frame k is the test pattern's frame k
    camera_.Configure(config);
}

SteppedFeeder::~SteppedFeeder() {
    End();
}

bool SteppedFeeder::Begin() {
    begunUs_ = clock_.NowUs();
    if (auto plugin = bridge_.plugin()) {
        const auto services = plugin->GetServices();
        timeline_ = services.timeline;
        media_ = services.mediaSource;
    }
    const int32_t rc = camera_.Start([this](const std::shared_ptr<platform::SampleBuffer>& sample) {
        ++framesIn_;
        const int32_t rc = bridge_.AddVideoBuffer(cameraId_, static_cast<void*>(sample.get()));
        if (rc != 0) {
            ++refusedFrames_;
            lastFrameRefusal_ = rc;
        }
        // The service stamps a pushed frame when it handles it: faster than real time, each
        // frame is handled before the clock moves on, as it would be at a device's pace.
        if (media_) media_->Flush();
    });
    return rc == platform::kMediaOk;
}

void SteppedFeeder::SetVoiceOn(bool on) {
    if (on && !voiceOn_) {
        // Sample 0 of this run lies at the clock's time, so the beeps keep to the whole seconds.
        voiceStartUs_ = clock_.NowUs();
        samplesOut_ = 0;
        pushed_.clear();
        beeps_.OnStart(voiceStartUs_, double(kRate));
    }
    voiceOn_ = on;
}

void SteppedFeeder::Step(int64_t us) {
    // The clock stops at each camera frame's time on the way, so that every frame arrives at its
    // own time, as from a device; the timeline ticks at the end of the step, as its looper would.
    const int64_t target = clock_.NowUs() + us;
    while (clock_.NowUs() < target) {
        const int64_t nextFrame = begunUs_ + int64_t(framesIn_.load()) * 1000000 / kCameraFps;
        clock_.Set(nextFrame > clock_.NowUs() && nextFrame < target ? nextFrame : target);
        camera_.DeliverDue();
    }
    if (timeline_) timeline_->StepNow();
    if (!voiceOn_) return;
    while (true) {
        const int64_t due = (clock_.NowUs() - voiceStartUs_) * int64_t(kRate) / 1000000;
        if (due <= samplesOut_) break;
        const uint32_t frames = uint32_t(std::min<int64_t>(due - samplesOut_, kRate / 100));
        std::vector<int16_t> pcm(frames);
        const uint32_t got = beeps_.Read(pcm.data(), frames, 1);
        if (got == 0) break;
        const size_t bytes = size_t(got) * sizeof(int16_t);
        auto* data = static_cast<unsigned char*>(std::malloc(bytes));
        if (!data) break;
        std::memcpy(data, pcm.data(), bytes);
        pushed_.insert(pushed_.end(), pcm.begin(), pcm.begin() + got);
        // The bytes pass to the bridge whatever it answers.
        const int32_t rc = bridge_.AddAudioBuffer(voiceId_, data, bytes);
        if (rc != 0) {
            ++refusedAudio_;
            lastAudioRefusal_ = rc;
        }
        samplesOut_ += got;
    }
}

void SteppedFeeder::End() {
    camera_.Stop();
    voiceOn_ = false;
    timeline_.reset();
    media_.reset();
}

bool FeedPart(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events, int64_t partUs,
              double tempo) {
    using bridge_rig_detail::kFrameUs;
    using bridge_rig_detail::WaitProgress;
    constexpr int64_t kLeadUs = 300000;
    constexpr int64_t kStartLeadUs = 1000000;
    const int64_t startUs = feeder.fedUs();
    // Recording time starts some way into the part (once audio flows and a frame is drawn): the
    // capture's lead over it is measured from where the first progress was reported, in capture
    // time (recording time x tempo).
    int64_t offset = -1;
    int stalls = 0;
    while (true) {
        const int64_t done = std::max<int64_t>(0, events.lastDuration());
        if (done >= partUs - kFrameUs / 2) return true;
        const auto doneFed = int64_t(double(done) * tempo);
        const auto remainingFed = int64_t(double(partUs - done) * tempo);
        const int64_t fed = feeder.fedUs() - startUs;
        if (done > 0 && offset < 0) offset = fed - doneFed;
        const int64_t ahead = offset < 0 ? fed : fed - offset - doneFed;
        // Before the first progress the pipeline is still starting (first frame drawn, audio
        // flowing, encoders warming up): up to a second of capture may go in.
        const int64_t lead =
            offset < 0 ? kStartLeadUs : std::min(kLeadUs, std::max(remainingFed, kFrameUs));
        if (ahead > lead) {
            if (!WaitProgress(events, done, std::chrono::seconds(2)) && ++stalls > 15) return false;
            continue;
        }
        feeder.Step();
        if (remainingFed < 200000) WaitProgress(events, done, std::chrono::milliseconds(200));
        if (fed > int64_t(double(partUs) * tempo) + 5000000) return false;  // 5 s past the end
    }
}

bool FeedUntilExit(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events,
                   size_t exits) {
    for (int step = 0; step < 1000; ++step) {  // 10 s of capture at most
        if (testkit::WaitUntil([&] { return events.exitCount() >= exits; },
                               std::chrono::milliseconds(20))) {
            return true;
        }
        feeder.Step();
    }
    return testkit::WaitUntil([&] { return events.exitCount() >= exits; });
}

}  // namespace bridge_rig
