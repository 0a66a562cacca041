/*
 * Ties one media source to a track on the timeline and keeps its playback bookkeeping. Create
 * checks source and speed; the constructor and setSpeed then have SetupTrack rebuild the whole
 * track from the source's file information. setState turns stop and restart times into pause
 * spans, trimPauses cuts them back, and getSourceTime takes them off a given time. The cached
 * frame and the play-time marks are separate state that the pause code leaves alone. Nothing here
 * locks, so callers must keep calls from different threads apart.
 */
#include "engine/recorder/SourceRuntime.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/model/media_source/protocol/IAVSource.h"
#include "engine/model/media_source/protocol/IAudioSource.h"
#include "engine/model/media_source/protocol/IVideoSource.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kSourceRuntimeTag = "SourceRuntime";
namespace source_runtime_detail {

// These factors are used as divisors, so zero, negative, infinite and NaN values are refused.
bool GoodFactor(double v) {
    return std::isfinite(v) && v > 0;
}

// Timeline length of `duration` of source time at `speed`, truncated toward zero.
int64_t Scaled(int64_t duration, double speed) {
    // For example, 1000000 at speed 3 gives 333333.
    return static_cast<int64_t>(static_cast<double>(duration) / speed);
}

}  // namespace source_runtime_detail
}  // namespace

namespace source_proto = media_source::protocol;

std::shared_ptr<SourceRuntime> SourceRuntime::Create(std::shared_ptr<source_proto::ISource> source,
                                                     bool followsTempo, double speed) {
    // getId and SetupTrack use mSource unchecked, so no object may exist without a source.
    if (!source) {
        UMB_LOGE(kSourceRuntimeTag, "Create: no source");
        return nullptr;
    }
    // Creation goes on at 1.0 here, whereas setSpeed refuses a bad value and keeps the old speed.
    if (!source_runtime_detail::GoodFactor(speed)) {
        UMB_LOGW(kSourceRuntimeTag, "Create: bad speed %f, 1.0 taken", speed);
        speed = 1.0;
    }
    return std::shared_ptr<SourceRuntime>(
        new SourceRuntime(std::move(source), followsTempo, speed));
}

SourceRuntime::SourceRuntime(std::shared_ptr<source_proto::ISource> source, bool followsTempo,
                             double speed)
    : mFollowsTempo(followsTempo), mSource(std::move(source)), mSpeed(speed) {
    SetupTrack();
}

uint64_t SourceRuntime::getId() const {
    return mSource->getId();
}

int32_t SourceRuntime::setSpeed(double speed) {
    if (!source_runtime_detail::GoodFactor(speed)) {
        UMB_LOGW(kSourceRuntimeTag, "setSpeed: bad speed %f", speed);
        return kErrBadArgument;
    }
    if (speed != mSpeed) {
        mSpeed = speed;
        SetupTrack();
    }
    return 0;
}

void SourceRuntime::SetupTrack() {
    mTrack.mTimeEffectList.clear();
    mTrack.mid = 0;
    mTrack.mStartTime = 0;
    mTrack.mEndTime = 0;
    mTrack.mStreamRelativeStart = 0;
    mTrack.mStreamRelativeEnd = 0;
    const auto id = static_cast<int32_t>(mSource->getId());
    const std::shared_ptr<source_proto::IFileInfo> info = mSource->getFileInfo();
    int64_t duration = FileStreamTrack::kEndlessSpan;
    if (!info) {
        mTrack.Setup("nullptr", id, 0, FileStreamTrack::kEndlessSpan, 0,
                     FileStreamTrack::kEndlessSpan, 0);
    } else {
        duration = info->getDuration();
        const int64_t start = info->getStartTime();
        // Source positions stay unscaled while the timeline end is scaled: 10 s of file at speed 2
        // fill 5 s. A failure is only logged, and the flags and the time effect below are set all
        // the same.
        if (mTrack.Setup(info->getFilePath(), id, 0,
                         source_runtime_detail::Scaled(duration, mSpeed), start, start + duration,
                         0) != 0) {
            UMB_LOGE(kSourceRuntimeTag, "SetupTrack: source %llu has a file without a path",
                     static_cast<unsigned long long>(mSource->getId()));
        }
        const bool hasVideo = (mSource->getRealMediaType() & kHasVideo) != 0;
        // Audio files repeat; files with video hold their last picture.
        mTrack.mSelfLoop = !hasVideo;
        mTrack.mFreezeEnd = hasVideo;
    }
    // kEndlessSpan is a marker, not a length, so it must not be divided by the speed.
    const int64_t end = duration == FileStreamTrack::kEndlessSpan
                            ? FileStreamTrack::kEndlessSpan
                            : source_runtime_detail::Scaled(duration, mSpeed);
    mTrack.mTimeEffectList.emplace_back(
        id, mSpeed == 1.0 ? TimeEffect::kTypePlain : TimeEffect::kTypeRate, 0, end, 0, duration,
        static_cast<float>(mSpeed));
    mTrack.Dump();
}

void SourceRuntime::setState(int32_t state, int64_t t) {
    // A repeated stop ends here, so the first stop time counts.
    if (state == mState) return;
    mState = state;
    if (state == kStateStopped) {
        // With a negative time the state changes but no pause opens, and the next restart adds no
        // span.
        if (t >= 0) mPauseStart = t;
        return;
    }
    if (mPauseStart >= 0) {
        // Spans of 1 µs or less are not kept.
        if (mPauseStart + 1 < t) {
            // Stopped at 5000 and restarted at 8000, this keeps (5000, 8000) and adds 3000 to the
            // total.
            mPausedSpans.emplace_back(mPauseStart, t);
            mPausedTotal += t - mPauseStart;
        }
        mPauseStart = -1;
    }
}

int64_t SourceRuntime::getSourceTime(int64_t t, double tempo) const {
    // Valid results are clamped to 0 or more, so -1 can only mean a bad tempo.
    if (!source_runtime_detail::GoodFactor(tempo)) {
        UMB_LOGW(kSourceRuntimeTag, "getSourceTime: bad tempo %f", tempo);
        return -1;
    }
    double off = mPausedTotal > 0 ? std::trunc(static_cast<double>(mPausedTotal) * tempo) : 0.0;
    // An open pause grows with t, which holds the result still. At tempo 2 with a pause open since
    // 3000000 and none before, t = 10000000 gives off = (5000000 - 3000000) * 2 = 4000000 and the
    // result 6000000; t = 12000000 gives 6000000 again.
    if (mPauseStart >= 0) {
        off = std::trunc(off + (static_cast<double>(t) / tempo - static_cast<double>(mPauseStart)) *
                                   tempo);
    }
    const int64_t r = t - static_cast<int64_t>(off);
    return std::max<int64_t>(r, 0);
}

void SourceRuntime::trimPauses(int64_t t) {
    if (mPauseStart >= 0) mPauseStart = std::min(mPauseStart, t);
    // Works back from the newest span. With (1000, 2000) and (5000, 8000), t = 6000 shortens the
    // second to (5000, 6000), for a total of 2000; t = 4000 drops it, for a total of 1000.
    while (!mPausedSpans.empty()) {
        auto& span = mPausedSpans.back();
        if (span.first >= t) {
            mPausedSpans.pop_back();
            continue;
        }
        span.second = std::min(span.second, t);
        break;
    }
    // getSourceTime reads only the total, so it has to be summed again after the spans change.
    mPausedTotal = 0;
    for (const auto& [start, end] : mPausedSpans) mPausedTotal += end - start;
}

void SourceRuntime::resetPlayTimes() {
    mAudioPlayedTime = 0;
    mVideoPlayedTime = 0;
    // Raised, not cleared like the other flags.
    mNeedExactAudio = true;
    mAudioAwaited = false;
    mVideoAwaited = false;
    mWaitVideoResponseTime = 0;
}

void SourceRuntime::cacheVideoFrame(std::shared_ptr<VideoFrame> frame) {
    mLastVideoFrame = std::move(frame);
    mOfferedForResend = true;
}

std::shared_ptr<VideoFrame> SourceRuntime::getCachedVideoFrame() const {
    return mOfferedForResend ? mLastVideoFrame : nullptr;
}

void SourceRuntime::discardVideoFrame(bool keepFrame) {
    if (keepFrame) {
        // The frame stays held but getCachedVideoFrame returns null until cacheVideoFrame offers a
        // new one.
        mOfferedForResend = false;
    } else {
        mLastVideoFrame.reset();
    }
}

std::shared_ptr<source_proto::IAudioInfo> SourceRuntime::getAudioInfo() const {
    // The real media type decides first: without the audio bit the result is null, whatever
    // interfaces the source has.
    if ((mSource->getRealMediaType() & kHasAudio) == 0) return nullptr;
    if (auto audio = avbase::RTTI::DynamicPointerCast<source_proto::IAudioSource>(mSource)) {
        return audio->getAudioInfo();
    }
    if (auto av = avbase::RTTI::DynamicPointerCast<source_proto::IAVSource>(mSource))
        return av->getAudioInfo();
    return nullptr;
}

std::shared_ptr<source_proto::IVideoInfo> SourceRuntime::getVideoInfo() const {
    if ((mSource->getRealMediaType() & kHasVideo) == 0) return nullptr;
    if (auto video = avbase::RTTI::DynamicPointerCast<source_proto::IVideoSource>(mSource)) {
        return video->getVideoInfo();
    }
    if (auto av = avbase::RTTI::DynamicPointerCast<source_proto::IAVSource>(mSource))
        return av->getVideoInfo();
    return nullptr;
}

}  // namespace zerivo::nerbo
