/*
 * Feeds a NativeRecorder with camera frames and microphone samples that fall due on one stepped
 * clock, and collects the recorder's callbacks under a mutex. The constructor sets up both
 * devices, Begin aligns the clock and starts them, and each Step advances time and delivers first
 * the due frames and then the due samples. Frames enter the recorder through the lambda given to
 * the camera, samples through OnInput. Refused input is counted rather than reported at once, so a
 * test has to read the counters.
 */
#include "engine/recorder/tests/support/RecordingRig.h"

#include <algorithm>
#include <cstring>

#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderService.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/media/MediaStatus.h"
#include "testing/TestKit.h"

namespace recording_rig {

void RecordingEvents::OnError(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
}

void RecordingEvents::OnDuration(int64_t durationUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_.push_back(durationUs);
}

// Closes a part: its durations move to byPart_ under the same lock that adds to exits_, so the
// same index in both lists means the same part.
void RecordingEvents::OnExit(int64_t videoDurationUs, int64_t audioDurationUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    exits_.push_back({videoDurationUs, audioDurationUs});
    byPart_.push_back(std::move(current_));
    // A moved-from vector is valid but its content is unspecified, so it is cleared before the
    // next part reports into it.
    current_.clear();
}

std::vector<int32_t> RecordingEvents::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<PartExit> RecordingEvents::exits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exits_;
}

size_t RecordingEvents::exitCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exits_.size();
}

std::vector<int64_t> RecordingEvents::partDurations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

std::vector<std::vector<int64_t>> RecordingEvents::durationsByPart() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return byPart_;
}

int64_t RecordingEvents::lastDuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_.empty() ? 0 : current_.back();
}

// The epoch is the system time rounded down to a whole second, for example 1234567890 to
// 1234000000. Camera and beep source both get it, which puts flashes and beeps on the same
// instants.
SteppedRecordingRig::SteppedRecordingRig(zerivo::nerbo::NativeRecorder& recorder)
    : recorder_(recorder),
      epochUs_(platform::SystemClockNowUs() / 1000000 * 1000000),
      clock_(platform::SystemClockNowUs()) {
    using zerivo::nerbo::VoiceCaptureInput;
    // The pacing default is static and so shared by the whole class. It is stepped only while this
    // microphone is constructed and then set to real time, so that later instances do not inherit
    // stepping.
    VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    microphone_ = std::make_unique<VoiceCaptureInput>();
    VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
    microphone_->SetClock(&clock_);
    platform::AudioStreamDescription format;
    format.sampleRate = kRate;
    format.formatId = platform::kAudioFormatLinearPcm;
    format.channelsPerFrame = 1;
    format.bitsPerChannel = 16;
    // One 16-bit mono sample takes 2 bytes; OnInput sizes its buffers by the same figure, so the
    // two must change together.
    format.bytesPerFrame = 2;
    microphone_->SetStreamFormat(format);
    microphone_->SetInputCallback(&SteppedRecordingRig::OnInput, this);

    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.fps = kFps;
    config.format = platform::PixelFormat::kNV12VideoRange;
    config.pacing = platform::CameraPacing::kStepped;
    config.clock = &clock_;
    config.flashEpochUs = epochUs_;
    camera_.Configure(config);
}

SteppedRecordingRig::~SteppedRecordingRig() {
    End();
}

bool SteppedRecordingRig::Begin(int64_t flashOffsetUs) {
    int64_t at = std::max(clock_.NowUs(), platform::SystemClockNowUs());
    // The second modulo keeps the phase in 0 to 999999 even if the difference were negative. With
    // a phase of 700000 and an offset of 500000 the clock moves on by 800000, to 500000 past the
    // next whole second.
    const int64_t phase = ((at - epochUs_) % 1000000 + 1000000) % 1000000;
    at += (flashOffsetUs - phase + 1000000) % 1000000;
    clock_.Set(at);
    begunUs_ = at;
    microphone_->SetSource(std::make_unique<zerivo::nerbo::BeepCaptureSource>(epochUs_, 16000));
    // The callback captures this, so the camera must be stopped before the rig goes away; the
    // destructor does that through End.
    const int32_t rc = camera_.Start([this](const std::shared_ptr<platform::SampleBuffer>& sample) {
        ++framesIn_;
        const int64_t pts = sample->PresentationTimeStamp().Microseconds();
        // A full render queue drops the frame; the rig offers it again once there is room, so
        // that what is recorded does not depend on the machine's speed.
        int32_t rc = recorder_.FrameAvailable(sample, pts, true, 0);
        if (rc == zerivo::nerbo::kRecorderErrRenderQueueFull) {
            testkit::WaitUntil([&] {
                rc = recorder_.FrameAvailable(sample, pts, true, 0);
                return rc != zerivo::nerbo::kRecorderErrRenderQueueFull;
            });
        }
        // rc holds the last answer, so a frame still refused when the wait ends counts once,
        // however often it was offered.
        if (rc != 0) ++refusedFrames_;
        // Faster than real time: each frame reaches the encoder before the next one comes.
        recorder_.FlushMedia();
    });
    if (rc != platform::kMediaOk) return false;
    microphone_->Start();
    // Counted from this start, to match startTimeUs() in Step. The frame and refusal counters are
    // not reset and add up over several Begin calls.
    samplesOut_ = 0;
    return true;
}

void SteppedRecordingRig::Step(int64_t us) {
    clock_.Advance(us);
    camera_.DeliverDue();
    // The device's samples up to the clock, in blocks of at most 10 ms.
    while (true) {
        // The total since the start is computed each time, not a share per step, so rounding does
        // not add up. After 33333 µs, 1469 samples are due and go out as 441, 441, 441 and 146.
        const int64_t due =
            (clock_.NowUs() - microphone_->startTimeUs()) * int64_t(kRate) / 1000000;
        if (due <= samplesOut_) break;
        const uint32_t n =
            microphone_->Deliver(uint32_t(std::min<int64_t>(due - samplesOut_, kRate / 100)));
        // Without this exit a device that delivers nothing would keep the loop running forever,
        // since samplesOut_ would not grow.
        if (n == 0) break;
        samplesOut_ += n;
    }
}

void SteppedRecordingRig::End() {
    camera_.Stop();
    microphone_->Stop();
}

int32_t SteppedRecordingRig::OnInput(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                                     platform::AudioBufferList*) {
    auto* rig = static_cast<SteppedRecordingRig*>(context);
    const int32_t bytes = int32_t(frames) * 2;
    auto data = zerivo::nerbo::AllocateMallocBytes(size_t(bytes));
    // A failed allocation drops the block without counting it in refusedAudio_.
    if (!data) return 0;
    platform::AudioBufferList list;
    list.count = 1;
    list.buffers[0].channels = 1;
    list.buffers[0].byteSize = uint32_t(bytes);
    list.buffers[0].data = data.get();
    // Render fills the buffer through the raw pointer in the list, so it has to run before
    // ownership of data moves to the recorder.
    if (rig->microphone_->Render(frames, &list) != 0) return 0;
    if (rig->recorder_.AddSourceData(std::move(data), bytes, int32_t(frames),
                                     rig->microphone_->captureTimeUs()) != 0) {
        ++rig->refusedAudio_;
    }
    return 0;
}

}  // namespace recording_rig
