#pragma once
// AudioProcessingTap: a hook in a player's audio chain. The player calls prepare with the decoded
// format before the first block, process once for every decoded block in play order (the block
// is fetched with GetSourceAudio from inside process, then may be changed, e.g. silenced, before
// the player renders it), unprepare when the tap is detached, and finalize when the tap goes.
// Tests can make Create or the next fetches fail.
//
// Thread contract: the callbacks run on the player's thread; Create and the destructor anywhere.
// GetSourceAudio is only valid inside process. Held by std::shared_ptr (the player shares it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/VirtualAudioUnit.h"

namespace platform {

class AudioProcessingTap {
  public:
    struct Callbacks {
        std::function<void(uint32_t maxFrames, const AudioStreamDescription& format)> prepare;
        std::function<void()> unprepare;
        // (tap, frames asked, list to fill, frames delivered)
        std::function<void(AudioProcessingTap& tap, uint32_t frames, AudioBufferList* list,
                           uint32_t* framesOut)>
            process;
        std::function<void()> finalize;
    };
    static constexpr int32_t kFetchFailed = -50;
    static constexpr int32_t kCreateFailed = -108;

    // Null with *status set when creation is failed on demand.
    static std::shared_ptr<AudioProcessingTap> Create(Callbacks callbacks, int32_t* status);
    ~AudioProcessingTap();
    AudioProcessingTap(const AudioProcessingTap&) = delete;
    AudioProcessingTap& operator=(const AudioProcessingTap&) = delete;

    // Copies the current block into list (buffers of the block's layout, byte sizes set); 0, or
    // kFetchFailed (list unchanged) outside process, for a list that does not fit, or on demand.
    int32_t GetSourceAudio(uint32_t frames, AudioBufferList* list, uint32_t* framesOut);

    // Test hooks, process-wide.
    static void FailNextCreates(int count);
    static void FailNextFetches(int count);

    // Player side.
    void RunPrepare(uint32_t maxFrames, const AudioStreamDescription& format);
    void RunUnprepare();
    // Runs process over a block (source) and leaves what the tap left in out.
    void RunProcess(uint32_t frames, const AudioBufferList& source, AudioBufferList* out);
    bool prepared() const { return prepared_; }

  private:
    explicit AudioProcessingTap(Callbacks callbacks);

    Callbacks callbacks_;
    const AudioBufferList* source_ = nullptr;
    uint32_t sourceFrames_ = 0;
    bool prepared_ = false;
};

}  // namespace platform
