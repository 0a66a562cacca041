#pragma once
// SourceRuntime: what the media source service keeps for one source of a multi-source recording.
// It places the source on the timeline (a FileStreamTrack mapping timeline time to file time at
// the source's speed: files of audio only repeat, files with video hold their last picture,
// sources without a file get the path "nullptr" and a 24-hour span), keeps the spans during which
// the source was stopped so that its own time stands still meanwhile, and carries the service's
// pumping state (played times, requests in flight, exact-audio and first-video flags, the last
// video frame).
// Times are signed microseconds; time math is done in double and truncated toward zero.
// A speed or tempo that is not a finite number above 0 is refused (-2, nothing changes).
// Thread contract: no lock; every operation runs on the service's queue.
// Ownership: made through Create (shared); holds the source and the last video frame.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"

namespace zerivo::nerbo {

class VideoFrame;

namespace media_source::protocol {
class IAudioInfo;
class ISource;
class IVideoInfo;
}  // namespace media_source::protocol

class SourceRuntime : public std::enable_shared_from_this<SourceRuntime> {
  public:
    static constexpr int32_t kStateRunning = 0;
    static constexpr int32_t kStateStopped = 1;
    static constexpr int32_t kErrBadArgument = -2;
    static constexpr uint16_t kHasVideo = 1;
    static constexpr uint16_t kHasAudio = 2;

    // A bad speed is taken as 1.0 (logged). Null for a null source.
    static std::shared_ptr<SourceRuntime> Create(
        std::shared_ptr<media_source::protocol::ISource> source, bool followsTempo, double speed);

    uint64_t getId() const;
    const std::shared_ptr<media_source::protocol::ISource>& getSource() const { return mSource; }
    const FileStreamTrack& getTrack() const { return mTrack; }
    int32_t getState() const { return mState; }
    bool followsTempo() const { return mFollowsTempo; }
    double getSpeed() const { return mSpeed; }

    // Sets the track up again at a new speed: 0, or -2 for a speed that is not finite above 0.
    int32_t setSpeed(double speed);

    // t in capture time (timeline time / tempo); -1 when the service is not playing (no span).
    void setState(int32_t state, int64_t t);
    // The source's own time at timeline time t: t less the stopped time, never below 0. -1 for a
    // tempo that is not finite above 0.
    int64_t getSourceTime(int64_t t, double tempo) const;
    // The timeline went back to capture time t: spans after t go, the one across t ends at t.
    void trimPauses(int64_t t);
    int64_t pausedTotal() const { return mPausedTotal; }
    int64_t pauseStart() const { return mPauseStart; }
    const std::vector<std::pair<int64_t, int64_t>>& pausedSpans() const { return mPausedSpans; }

    int64_t getAudioPlayedTime() const { return mAudioPlayedTime; }
    void addAudioPlayedTime(int64_t d) { mAudioPlayedTime += d; }
    int64_t getVideoPlayedTime() const { return mVideoPlayedTime; }
    void setVideoPlayedTime(int64_t t) { mVideoPlayedTime = t; }

    // kind 0 audio, any other video.
    bool isAwaiting(int32_t kind) const { return kind == 0 ? mAudioAwaited : mVideoAwaited; }
    void setAwaiting(int32_t kind, bool flag) {
        (kind == 0 ? mAudioAwaited : mVideoAwaited) = flag;
    }
    int64_t waitVideoResponseTime() const { return mWaitVideoResponseTime; }
    void setWaitVideoResponseTime(int64_t t) { mWaitVideoResponseTime = t; }
    bool needExactAudio() const { return mNeedExactAudio; }
    void setNeedExactAudio(bool flag) { mNeedExactAudio = flag; }
    bool needFirstVideo() const { return mNeedFirstVideo; }
    void setNeedFirstVideo(bool flag) { mNeedFirstVideo = flag; }

    // Played times 0, exact audio needed, nothing awaited; first-video flag and frame untouched.
    void resetPlayTimes();

    void cacheVideoFrame(std::shared_ptr<VideoFrame> frame);
    // The last frame while it is offered for resend, else null.
    std::shared_ptr<VideoFrame> getCachedVideoFrame() const;
    const std::shared_ptr<VideoFrame>& lastVideoFrame() const { return mLastVideoFrame; }
    // keepFrame: no longer offered, kept; otherwise dropped (the offer flag stays).
    void discardVideoFrame(bool keepFrame);

    std::shared_ptr<media_source::protocol::IAudioInfo> getAudioInfo() const;
    std::shared_ptr<media_source::protocol::IVideoInfo> getVideoInfo() const;

  private:
    SourceRuntime(std::shared_ptr<media_source::protocol::ISource> source, bool followsTempo,
                  double speed);
    void SetupTrack();

    const bool mFollowsTempo;
    const std::shared_ptr<media_source::protocol::ISource> mSource;
    FileStreamTrack mTrack;
    int32_t mState = kStateStopped;
    int64_t mPauseStart = -1;
    int64_t mPausedTotal = 0;
    std::vector<std::pair<int64_t, int64_t>> mPausedSpans;
    int64_t mAudioPlayedTime = 0;
    int64_t mVideoPlayedTime = 0;
    bool mVideoAwaited = false;
    bool mAudioAwaited = false;
    int64_t mWaitVideoResponseTime = 0;
    bool mNeedExactAudio = true;
    bool mNeedFirstVideo = true;
    bool mOfferedForResend = true;
    std::shared_ptr<VideoFrame> mLastVideoFrame;
    double mSpeed;
};

}  // namespace zerivo::nerbo
