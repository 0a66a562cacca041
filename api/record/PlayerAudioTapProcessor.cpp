/*
 * Takes the sound of a player track, hands it to a delegate and then silences it, so that the
 * player itself is not heard. mixTrack() creates the tap on first use and keeps it; after that the
 * tap drives the work through its prepare and process callbacks. These reach the processor and its
 * delegate through weak references, so either may be gone by then. One mutex guards the delegate
 * and the tap.
 */
#include "api/record/PlayerAudioTapProcessor.h"

#include <cstring>

#include "platform/SystemLog.h"

namespace zanfo {
namespace player_tap_detail {

// Clears at most two buffers, even if the list counts more, and skips those without data.
void Silence(platform::AudioBufferList* list) {
    if (!list) return;
    for (uint32_t i = 0; i < list->count && i < 2; ++i) {
        if (list->buffers[i].data) std::memset(list->buffers[i].data, 0, list->buffers[i].byteSize);
    }
}

}  // namespace player_tap_detail

std::shared_ptr<__PlayerAudioTapProcessor> __PlayerAudioTapProcessor::initWithTrack(
    std::optional<platform::PlayerAudioTrack> track) {
    // Shared ownership is required, because mixTrack() calls weak_from_this().
    return std::make_shared<__PlayerAudioTapProcessor>(Token{}, std::move(track));
}

__PlayerAudioTapProcessor::__PlayerAudioTapProcessor(
    Token, std::optional<platform::PlayerAudioTrack> track)
    : originTrack_(std::move(track)) {}

std::shared_ptr<__PlayerAudioTapProcessorDelegate> __PlayerAudioTapProcessor::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The caller gets a strong reference, which keeps the delegate alive during a callback, or
    // null if it is gone.
    return delegate_.lock();
}

void __PlayerAudioTapProcessor::setDelegate(
    std::weak_ptr<__PlayerAudioTapProcessorDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void __PlayerAudioTapProcessor::setMixTrack(std::shared_ptr<platform::AudioProcessingTap> mix) {
    std::lock_guard<std::mutex> lock(mutex_);
    mixTrack_ = std::move(mix);
}

std::shared_ptr<platform::AudioProcessingTap> __PlayerAudioTapProcessor::mixTrack() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A tap that was set from outside is returned even without an origin track.
    if (mixTrack_ || !originTrack_) return mixTrack_;
    // init: the storage, holding the processor weakly; finalize releases it with the tap.
    auto context = std::make_shared<__PlayerAudioTapProcessorContext>();
    context->setProcessor(weak_from_this());
    platform::AudioProcessingTap::Callbacks callbacks;
    // The callbacks own the context, which holds the processor weakly, so a processor that stores
    // its tap forms no ownership cycle.
    callbacks.prepare = [context](uint32_t, const platform::AudioStreamDescription& format) {
        auto processor = context->processor();
        auto delegate = processor ? processor->delegate() : nullptr;
        if (delegate && delegate->respondsTo(__PlayerAudioTapProcessorDelegate::kAudioPrepare)) {
            delegate->onAudioPrepareWithASBD(&format);
        }
    };
    callbacks.process = [context](platform::AudioProcessingTap& tap, uint32_t frames,
                                  platform::AudioBufferList* list, uint32_t* framesOut) {
        process(*context, tap, frames, list, framesOut);
    };
    int32_t status = 0;
    auto tap = platform::AudioProcessingTap::Create(std::move(callbacks), &status);
    // A failure is not remembered, so the next call tries again.
    if (!tap) {
        PLATFORM_LOG(kError, "record", "audio processing tap create failed : %d", status);
        return nullptr;
    }
    mixTrack_ = std::move(tap);
    return mixTrack_;
}

void __PlayerAudioTapProcessor::process(__PlayerAudioTapProcessorContext& context,
                                        platform::AudioProcessingTap& tap, uint32_t frames,
                                        platform::AudioBufferList* list, uint32_t* framesOut) {
    const int32_t status = tap.GetSourceAudio(frames, list, framesOut);
    auto processor = context.processor();
    if (status != 0) {
        PLATFORM_LOG(kError, "record", "AudioProcessingTapGetSourceAudioError : %d", status);
        if (processor) processor->failed_.fetch_add(1);
        // Whatever the list holds must not be heard: the sound belongs to the recorder.
        player_tap_detail::Silence(list);
        return;
    }
    if (processor) {
        // The lock is released before the delegate is called, so the delegate may call setDelegate
        // without a deadlock.
        auto delegate = processor->delegate();
        if (delegate && delegate->respondsTo(__PlayerAudioTapProcessorDelegate::kAudioBufferList)) {
            // Must come before the silencing below, which clears these same buffers.
            delegate->onAudioBufferList(list, int64_t(*framesOut));
        }
        // Counts buffers even when no delegate took them.
        processor->delivered_.fetch_add(1);
    }
    player_tap_detail::Silence(list);
}

}  // namespace zanfo
