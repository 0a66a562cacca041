#pragma once
// MediaPlayer: plays a PlayerAsset in real time (or unpaced, as fast as it decodes, for tests and
// benches) with FFmpeg decoding on a thread of its own. It has a status (unknown, ready to play,
// failed) with observers, a rate (0 pauses), exact seeking (the picture and the sound start at
// the time asked), a pause at the item's end, a current picture (the latest frame due, in display
// orientation, for a PlayerLayer's provider or a frame grab), an audio processing tap (prepare
// with the decoded format, every decoded block in play order; what the tap leaves is played) and
// a speaker: the played sound, as 16-bit, goes to a WAV file when a path is set.
//
// Thread contract: every method may be called from any thread; observers and the tap run on the
// player's thread (status observers also on the caller's thread for the initial value). Held by
// std::shared_ptr; the destructor stops the thread (joins it, or lets it end by itself when the
// last reference goes on that thread).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "platform/player/AudioProcessingTap.h"
#include "platform/player/PlayerAsset.h"
#include "platform/view/PlayerLayer.h"

namespace platform {

enum class MediaPlayerStatus { kUnknown = 0, kReadyToPlay = 1, kFailed = 2 };
enum class MediaPlayerPacing { kRealTime, kUnpaced };

class MediaPlayer : public std::enable_shared_from_this<MediaPlayer> {
  public:
    using StatusObserver = std::function<void(MediaPlayerStatus)>;

    static std::shared_ptr<MediaPlayer> Create(
        std::shared_ptr<const PlayerAsset> asset,
        MediaPlayerPacing pacing = MediaPlayerPacing::kRealTime);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    const std::shared_ptr<const PlayerAsset>& asset() const { return asset_; }
    MediaPlayerStatus status() const;
    // Calls the observer with the current status at once when `initial`; answers an id. Observers
    // hear a change before status() answers it (one added during the change may hear it twice).
    int addStatusObserver(StatusObserver observer, bool initial);
    void removeStatusObserver(int id);

    void play() { setRate(1.0f); }
    void pause() { setRate(0.0f); }
    void setRate(float rate);  // negative rates count as 0
    float rate() const;
    // Clamped to 0 .. the item's duration; synchronous: the next picture and block start there.
    void seek(double seconds);
    double currentTime() const;
    bool atEnd() const;

    // The tap that gets the sound from now on (null detaches; the old one is unprepared). A tap
    // attached to an open player is prepared on the caller's thread.
    void setAudioTap(std::shared_ptr<AudioProcessingTap> tap);
    std::shared_ptr<AudioProcessingTap> audioTap() const;
    // The played sound goes to this WAV file (16-bit, the decoded rate and channels); "" stops.
    void setSpeakerPath(const std::string& path);

    // The latest picture due, RGBA (premultiplied last), display orientation; empty without
    // video or before the first picture.
    PlayerPictureGrab currentPicture() const;
    double currentPictureTime() const;
    // Makes the layer show this player (it holds the player weakly).
    void attachLayer(PlayerLayer& layer);

    // Blocks until the player paused at the item's end or the timeout passed; true at the end.
    bool waitForEnd(double timeoutSeconds) const;

  private:
    struct Decoder;
    struct Impl;

    MediaPlayer(std::shared_ptr<const PlayerAsset> asset, MediaPlayerPacing pacing);
    // The player's thread; it shares the state, so a player released from its own thread (an
    // observer or the tap dropping the last reference) lets the thread finish on its own.
    static void Run(std::shared_ptr<Impl> impl, std::shared_ptr<const PlayerAsset> asset);

    const std::shared_ptr<const PlayerAsset> asset_;
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace platform
