/*
 * Feeds PCM from a source to an input callback, which fetches the samples while it is being
 * called. Loop on the input's thread, or Deliver in stepped mode, runs DeliverOnce: it reads into
 * buffer_, works out the capture time, records the frames and calls the callback, which copies
 * them out through Render. delivered_ holds the frame count for that span and is then cleared. The
 * settings have no lock, so they must be in place before Start.
 */
#include "platform/audio/VoiceCaptureInput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/SystemLog.h"

namespace zerivo::nerbo {

namespace {
constexpr int32_t kParamError = -50;
std::atomic<platform::VirtualAudioUnitPacing> g_default_pacing{
    platform::VirtualAudioUnitPacing::kRealTime};
}  // namespace

void VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing pacing) {
    g_default_pacing.store(pacing);
}

VoiceCaptureInput::VoiceCaptureInput() : pacing_(g_default_pacing.load()) {}

VoiceCaptureInput::~VoiceCaptureInput() {
    Stop();
}

void VoiceCaptureInput::Start() {
    // The exchange lets one Start through; another while running changes nothing.
    if (running_.exchange(true)) return;
    start_time_us_ = clock_->NowUs();
    capture_time_us_ = start_time_us_;
    // Restarts with each Start because capture times count from it, whereas sample_time_ runs on
    // across restarts.
    frames_since_start_ = 0;
    if (source_) source_->OnStart(start_time_us_, sample_rate_);
    if (pacing_ != platform::VirtualAudioUnitPacing::kStepped) {
        thread_ = std::thread([this] { Loop(); });
    }
}

void VoiceCaptureInput::Stop() {
    running_.store(false);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void VoiceCaptureInput::Loop() {
    const auto period = std::chrono::duration<double>(kDefaultBufferFrames / sample_rate_);
    auto next = std::chrono::steady_clock::now();
    const bool real_time = pacing_ == platform::VirtualAudioUnitPacing::kRealTime;
    if (real_time) {
        // The first buffer is heard one buffer after the start.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    while (running_.load()) {
        // At 44100 Hz a 1024-frame buffer lasts about 23.2 ms, so one more than about 11.6 ms
        // behind counts as late.
        if (real_time && std::chrono::steady_clock::now() - next > period / 2) {
            late_.fetch_add(1);
        }
        const uint32_t n = DeliverOnce(kDefaultBufferFrames);
        // Unpaced input steps the deadline too when nothing was delivered, so it sleeps at the
        // source's end once the deadline is ahead of the clock.
        if (real_time || n == 0) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }
}

int32_t VoiceCaptureInput::SetInputCallback(platform::AudioRenderCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
    return 0;
}

int32_t VoiceCaptureInput::SetStreamFormat(const platform::AudioStreamDescription& format) {
    if (format.formatId != platform::kAudioFormatLinearPcm || format.bitsPerChannel != 16 ||
        format.channelsPerFrame < 1 || format.channelsPerFrame > 2 ||
        format.bytesPerFrame != format.channelsPerFrame * 2) {
        return kParamError;
    }
    channels_ = format.channelsPerFrame;
    // A rate of zero or less is accepted and keeps the current one, 44100 at first.
    if (format.sampleRate > 0) sample_rate_ = format.sampleRate;
    // Sized for the largest delivery, so no later read needs to allocate: 4096 stereo frames take
    // 8192 samples.
    buffer_ = std::make_unique<int16_t[]>(static_cast<size_t>(kMaxFrames) * channels_);
    return 0;
}

uint32_t VoiceCaptureInput::Deliver(uint32_t frames) {
    // Keeps a caller from delivering alongside the input's own thread.
    if (pacing_ != platform::VirtualAudioUnitPacing::kStepped) return 0;
    return DeliverOnce(frames);
}

uint32_t VoiceCaptureInput::DeliverOnce(uint32_t frames) {
    if (!running_.load() || !callback_ || !source_ || !buffer_) return 0;
    // The excess is dropped, not delivered in a second round: a request for 5000 frames reads at
    // most 4096.
    frames = std::min(frames, kMaxFrames);
    delivered_ = source_->Read(buffer_.get(), frames, channels_);
    if (delivered_ == 0) return 0;
    if (pacing_ == platform::VirtualAudioUnitPacing::kRealTime) {
        capture_time_us_ = clock_->NowUs() - std::llround(delivered_ * 1e6 / sample_rate_);
    } else {
        // Works from the total frame count, so rounding errors don't build up: at 44100 Hz,
        // buffers of 1024 frames start at 0, 23220 and 46440 µs.
        capture_time_us_ = start_time_us_ + std::llround(static_cast<double>(frames_since_start_) *
                                                         1e6 / sample_rate_);
    }
    recording_.Write(buffer_.get(), delivered_);
    uint32_t flags = 0;
    // The buffer list is null because the callback must ask for the samples through Render.
    callback_(context_, &flags, sample_time_, 1, delivered_, nullptr);
    sample_time_ += delivered_;
    frames_since_start_ += delivered_;
    const uint32_t n = delivered_;
    // From here Render refuses any nonzero frame count until the next read.
    delivered_ = 0;
    return n;
}

bool VoiceCaptureInput::RecordTo(const std::string& path) {
    if (channels_ == 0) {
        PLATFORM_LOG(kWarning, "audio", "capture recording %s: no stream format", path.c_str());
        return false;
    }
    return recording_.Open(path, static_cast<uint32_t>(std::lround(sample_rate_)), channels_);
}

int32_t VoiceCaptureInput::Render(uint32_t frames, platform::AudioBufferList* buffers) {
    // Fewer frames than delivered may be asked for; each call copies from the start of the buffer.
    if (!buffers || buffers->count < 1 || frames > delivered_ || !buffers->buffers[0].data) {
        return kParamError;
    }
    const size_t bytes = static_cast<size_t>(frames) * channels_ * 2;
    if (buffers->buffers[0].byteSize < bytes) return kParamError;
    std::memcpy(buffers->buffers[0].data, buffer_.get(), bytes);
    return 0;
}

}  // namespace zerivo::nerbo
