#pragma once
// ZanfoPlayerRecordSourceView: the view that plays a player source's asset: a black, clipping view
// holding a clear target view whose layer shows the player (resize-aspect). It reads the asset's
// picture size (turned by the track's transform), duration and sound format, attaches the audio
// tap when the player becomes ready or on start, and passes the tap's format and blocks to its
// delegate (the player controller). The player pauses at the item's end.
//
// Threads: creation, start, stop, seek, setRate and layout on the main thread; the delegate is
// called on the player's thread (prepare and every block) and must not block it. Held by
// std::shared_ptr (create with initWithAsset).

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/record/PlayerAudioTapProcessor.h"
#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "platform/Geometry.h"
#include "platform/player/MediaPlayer.h"
#include "platform/view/PlayerLayer.h"
#include "platform/view/View.h"

namespace zanfo {

class ZanfoPlayerRecordSourceView;

// Optional members, implemented-set style.
class ZanfoPlayerRecordSourceViewDelegate {
  public:
    enum Selector : uint32_t { kAudioPrepare = 1u << 0, kBufferList = 1u << 1 };

    explicit ZanfoPlayerRecordSourceViewDelegate(uint32_t implemented = kAudioPrepare | kBufferList)
        : implemented_(implemented) {}
    virtual ~ZanfoPlayerRecordSourceViewDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onZanfoPlayerRecordSourceView(ZanfoPlayerRecordSourceView& /*view*/,
                                               const platform::AudioStreamDescription* /*asbd*/) {}
    virtual void onZanfoPlayerRecordSourceView(ZanfoPlayerRecordSourceView& /*view*/,
                                               const platform::AudioBufferList* /*list*/,
                                               int64_t /*numberFrame*/) {}

  private:
    uint32_t implemented_;
};

class ZanfoPlayerRecordSourceView
    : public __PlayerAudioTapProcessorDelegate,
      public std::enable_shared_from_this<ZanfoPlayerRecordSourceView> {
    struct Token {
        explicit Token() = default;
    };

  public:
    // Null asset: null. The player runs in real time unless told otherwise (tests, benches).
    static std::shared_ptr<ZanfoPlayerRecordSourceView> initWithAsset(
        std::shared_ptr<const platform::PlayerAsset> asset,
        platform::MediaPlayerPacing pacing = platform::MediaPlayerPacing::kRealTime);
    explicit ZanfoPlayerRecordSourceView(Token);
    ~ZanfoPlayerRecordSourceView() override;

    std::shared_ptr<ZanfoPlayerRecordSourceViewDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZanfoPlayerRecordSourceViewDelegate> delegate);

    double rate() const { return rate_; }
    void setRate(double rate);
    const std::shared_ptr<platform::View>& view() const { return view_; }
    const std::shared_ptr<platform::View>& targetView() const { return targetView_; }
    const std::shared_ptr<platform::PlayerLayer>& playerLayer() const { return playerLayer_; }
    const std::shared_ptr<const platform::PlayerAsset>& asset() const { return asset_; }
    const std::shared_ptr<platform::MediaPlayer>& player() const { return player_; }
    double duration() const { return duration_; }
    platform::Size resolution() const { return resolution_; }
    std::shared_ptr<TesqoNativeAudioSourceInfo> audioBasicDescription() const;

    // Made on demand; null (and nothing kept) without an audio track.
    std::shared_ptr<__PlayerAudioTapProcessor> processor();
    void start();
    void stop();
    // Clamped to 0 .. duration, exact.
    void seek(double seconds);
    void layoutSubviews();

    // __PlayerAudioTapProcessorDelegate (player's thread).
    void onAudioPrepareWithASBD(const platform::AudioStreamDescription* asbd) override;
    void onAudioBufferList(const platform::AudioBufferList* list, int64_t frames) override;

  private:
    void fetchInfo();
    void attachTapIfNeeded();
    void observeStatus(platform::MediaPlayerStatus status);

    double rate_ = 0;
    std::shared_ptr<platform::View> view_;
    std::shared_ptr<platform::View> targetView_;
    std::shared_ptr<platform::PlayerLayer> playerLayer_;
    std::shared_ptr<const platform::PlayerAsset> asset_;
    double duration_ = 0;
    platform::Size resolution_;
    std::shared_ptr<platform::MediaPlayer> player_;
    int statusObserver_ = 0;

    mutable std::mutex mutex_;  // the delegate, the sound format and the processor
    std::weak_ptr<ZanfoPlayerRecordSourceViewDelegate> delegate_;
    std::shared_ptr<TesqoNativeAudioSourceInfo> audioBasicDescription_;
    std::shared_ptr<__PlayerAudioTapProcessor> processor_;
};

}  // namespace zanfo
