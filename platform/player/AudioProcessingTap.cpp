/*
 * Hands decoded audio blocks to a set of callbacks and lets them fetch and change the sound.
 * RunProcess publishes the block through source_ for the length of the process callback, and
 * GetSourceAudio copies from there. RunPrepare and RunUnprepare bracket this and keep the prepared
 * flag. Two process-wide counters make creations or fetches fail on demand.
 */
#include "platform/player/AudioProcessingTap.h"

#include <cstring>

namespace platform {
namespace audio_tap_detail {

std::atomic<int> g_failCreates{0};
std::atomic<int> g_failFetches{0};

// Uses up one pending failure. A failed exchange reloads n, so concurrent callers cannot take the
// same one or push the counter below zero: with 2 pending, two calls return true and the third
// false.
bool TakeOne(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

}  // namespace audio_tap_detail

std::shared_ptr<AudioProcessingTap> AudioProcessingTap::Create(Callbacks callbacks,
                                                               int32_t* status) {
    if (audio_tap_detail::TakeOne(audio_tap_detail::g_failCreates)) {
        if (status) *status = kCreateFailed;
        return nullptr;
    }
    if (status) *status = 0;
    return std::shared_ptr<AudioProcessingTap>(new AudioProcessingTap(std::move(callbacks)));
}

AudioProcessingTap::AudioProcessingTap(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

AudioProcessingTap::~AudioProcessingTap() {
    if (callbacks_.finalize) callbacks_.finalize();
}

void AudioProcessingTap::FailNextCreates(int count) {
    audio_tap_detail::g_failCreates = count;
}

void AudioProcessingTap::FailNextFetches(int count) {
    audio_tap_detail::g_failFetches = count;
}

int32_t AudioProcessingTap::GetSourceAudio(uint32_t frames, AudioBufferList* list,
                                           uint32_t* framesOut) {
    // source_ is tested first, so a call outside process does not use up a requested failure.
    if (!source_ || !list || audio_tap_detail::TakeOne(audio_tap_detail::g_failFetches)) {
        return kFetchFailed;
    }
    if (list->count < source_->count || frames < sourceFrames_) return kFetchFailed;
    // Every buffer is checked before any is written, which keeps the list unchanged on failure. On
    // entry byteSize is the room available; on success it becomes the bytes copied.
    for (uint32_t i = 0; i < source_->count; ++i) {
        const AudioBuffer& from = source_->buffers[i];
        AudioBuffer& to = list->buffers[i];
        if (!to.data || to.byteSize < from.byteSize) return kFetchFailed;
    }
    for (uint32_t i = 0; i < source_->count; ++i) {
        const AudioBuffer& from = source_->buffers[i];
        AudioBuffer& to = list->buffers[i];
        std::memcpy(to.data, from.data, from.byteSize);
        to.byteSize = from.byteSize;
        to.channels = from.channels;
    }
    list->count = source_->count;
    if (framesOut) *framesOut = sourceFrames_;
    return 0;
}

void AudioProcessingTap::RunPrepare(uint32_t maxFrames, const AudioStreamDescription& format) {
    prepared_ = true;
    if (callbacks_.prepare) callbacks_.prepare(maxFrames, format);
}

void AudioProcessingTap::RunUnprepare() {
    // Makes a repeated call do nothing, so several teardown paths may call it.
    if (!prepared_) return;
    prepared_ = false;
    if (callbacks_.unprepare) callbacks_.unprepare();
}

void AudioProcessingTap::RunProcess(uint32_t frames, const AudioBufferList& source,
                                    AudioBufferList* out) {
    if (!callbacks_.process) {  // a tap that does nothing passes the block through
        source_ = &source;
        sourceFrames_ = frames;
        uint32_t done = 0;
        GetSourceAudio(frames, out, &done);
        source_ = nullptr;
        return;
    }
    source_ = &source;
    sourceFrames_ = frames;
    uint32_t done = 0;
    // The delivered count is not passed on; the caller goes by what is in out.
    callbacks_.process(*this, frames, out, &done);
    source_ = nullptr;
}

}  // namespace platform
