#include "platform/audio/VoiceCaptureInput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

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
    if (running_.exchange(true)) return;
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
    while (running_.load()) {
        const uint32_t n = DeliverOnce(kDefaultBufferFrames);
        if (pacing_ == platform::VirtualAudioUnitPacing::kRealTime || n == 0) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }
}

uint32_t SineCaptureSource::Read(int16_t* out, uint32_t frames, uint32_t channels) {
    uint32_t n = frames;
    if (total_frames_ != 0) {
        n = static_cast<uint32_t>(std::min<uint64_t>(frames, total_frames_ - position_));
    }
    for (uint32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(position_ + i) / sample_rate_;
        const auto value = static_cast<int16_t>(
            std::lround(amplitude_ * std::sin(2 * std::numbers::pi * frequency_ * t)));
        for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = value;
    }
    position_ += n;
    return n;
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
    if (format.sampleRate > 0) sample_rate_ = format.sampleRate;
    buffer_ = std::make_unique<int16_t[]>(static_cast<size_t>(kMaxFrames) * channels_);
    return 0;
}

uint32_t VoiceCaptureInput::Deliver(uint32_t frames) {
    if (pacing_ != platform::VirtualAudioUnitPacing::kStepped) return 0;
    return DeliverOnce(frames);
}

uint32_t VoiceCaptureInput::DeliverOnce(uint32_t frames) {
    if (!running_.load() || !callback_ || !source_ || !buffer_) return 0;
    frames = std::min(frames, kMaxFrames);
    delivered_ = source_->Read(buffer_.get(), frames, channels_);
    if (delivered_ == 0) return 0;
    uint32_t flags = 0;
    callback_(context_, &flags, sample_time_, 1, delivered_, nullptr);
    sample_time_ += delivered_;
    const uint32_t n = delivered_;
    delivered_ = 0;
    return n;
}

int32_t VoiceCaptureInput::Render(uint32_t frames, platform::AudioBufferList* buffers) {
    if (!buffers || buffers->count < 1 || frames > delivered_ || !buffers->buffers[0].data) {
        return kParamError;
    }
    const size_t bytes = static_cast<size_t>(frames) * channels_ * 2;
    if (buffers->buffers[0].byteSize < bytes) return kParamError;
    std::memcpy(buffers->buffers[0].data, buffer_.get(), bytes);
    return 0;
}

}  // namespace zerivo::nerbo
