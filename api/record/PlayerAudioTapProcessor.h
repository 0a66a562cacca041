#pragma once
// __PlayerAudioTapProcessor: installs an audio processing tap on a player's first audio track.
// The tap hands every decoded block to the delegate and then silences it, so the player itself
// plays nothing and the sound is heard (and recorded) once, through the recorder. A block whose
// fetch fails is logged ("AudioProcessingTapGetSourceAudioError : %d") and silenced too, never
// delivered. The tap reaches the processor through a context that holds it weakly: a processor
// that is gone makes the tap deliver nothing.
//
// mixTrack: the tap built on demand (null for a processor without track or when the tap cannot be
// made); setMixTrack(nullptr) drops it so the next call builds a new one.
// Threads: mixTrack and the accessors on the control thread; the delegate is called on the
// player's thread and must not block it. Held by std::shared_ptr.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/player/AudioProcessingTap.h"
#include "platform/player/PlayerAsset.h"

namespace zanfo {

class __PlayerAudioTapProcessor;

// Optional members, implemented-set style.
class __PlayerAudioTapProcessorDelegate {
  public:
    enum Selector : uint32_t { kAudioPrepare = 1u << 0, kAudioBufferList = 1u << 1 };

    explicit __PlayerAudioTapProcessorDelegate(uint32_t implemented = kAudioPrepare |
                                                                      kAudioBufferList)
        : implemented_(implemented) {}
    virtual ~__PlayerAudioTapProcessorDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onAudioPrepareWithASBD(const platform::AudioStreamDescription* /*asbd*/) {}
    virtual void onAudioBufferList(const platform::AudioBufferList* /*list*/, int64_t /*frames*/) {}

  private:
    uint32_t implemented_;
};

// The tap's storage: reaches the processor without keeping it alive.
class __PlayerAudioTapProcessorContext {
  public:
    std::shared_ptr<__PlayerAudioTapProcessor> processor() const { return processor_.lock(); }
    void setProcessor(std::weak_ptr<__PlayerAudioTapProcessor> processor) {
        processor_ = std::move(processor);
    }

  private:
    std::weak_ptr<__PlayerAudioTapProcessor> processor_;
};

class __PlayerAudioTapProcessor : public std::enable_shared_from_this<__PlayerAudioTapProcessor> {
    struct Token {
        explicit Token() = default;
    };

  public:
    static std::shared_ptr<__PlayerAudioTapProcessor> initWithTrack(
        std::optional<platform::PlayerAudioTrack> track);
    explicit __PlayerAudioTapProcessor(Token, std::optional<platform::PlayerAudioTrack> track);

    std::shared_ptr<__PlayerAudioTapProcessorDelegate> delegate() const;
    void setDelegate(std::weak_ptr<__PlayerAudioTapProcessorDelegate> delegate);
    const std::optional<platform::PlayerAudioTrack>& originTrack() const { return originTrack_; }

    std::shared_ptr<platform::AudioProcessingTap> mixTrack();
    void setMixTrack(std::shared_ptr<platform::AudioProcessingTap> mix);

    // Blocks delivered and blocks whose fetch failed (silenced, not delivered).
    uint64_t deliveredBlocks() const { return delivered_.load(); }
    uint64_t failedFetches() const { return failed_.load(); }

  private:
    static void process(__PlayerAudioTapProcessorContext& context,
                        platform::AudioProcessingTap& tap, uint32_t frames,
                        platform::AudioBufferList* list, uint32_t* framesOut);

    const std::optional<platform::PlayerAudioTrack> originTrack_;
    mutable std::mutex mutex_;
    std::weak_ptr<__PlayerAudioTapProcessorDelegate> delegate_;
    std::shared_ptr<platform::AudioProcessingTap> mixTrack_;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> failed_{0};
};

}  // namespace zanfo
