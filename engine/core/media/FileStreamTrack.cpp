/*
 * Translates timeline times into stream times for a track built from consecutive parts. A lookup
 * first folds the time through ApplyLoopAndFreeze, then scans the parts for the first one ending
 * after it, and MapToStreamTime lets that part's MapTime do the arithmetic. Setup fills in the
 * placement but not the parts, so until parts are added the time lookups find nothing. Failures
 * come back as -1 or as marker parts, not as exceptions, and results stay relative to the start of
 * the file stretch.
 */
#include "engine/core/media/FileStreamTrack.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kTrackFile = "track_def";
constexpr const char* kPartFile = "track_part_def";

constexpr double kTimeLimit = 9.2233720368547758e18;  // 2^63

// The last whole microsecond at or below `value`, saturating at the 64-bit range.
int64_t FloorTime(double value) {
    // The limits are tested before the cast because converting an out-of-range double to int64_t
    // is undefined. 2^63 itself is already one past the largest int64_t, hence the inclusive test.
    if (value >= kTimeLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kTimeLimit) return std::numeric_limits<int64_t>::min();
    // Floor, not the cast alone, since a cast truncates toward zero: -0.5 must give -1, not 0.
    return static_cast<int64_t>(std::floor(value));
}

// The last whole microsecond strictly below `value`, saturating at the 64-bit range.
int64_t LastTimeBelow(double value) {
    if (value > kTimeLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kTimeLimit) return std::numeric_limits<int64_t>::min();
    // Ceil less one differs from floor just on whole values: 7.2 gives 7 either way, but 7.0 gives
    // 6, which keeps the bound strict.
    return static_cast<int64_t>(std::ceil(value) - 1.0);
}

}  // namespace

// Returns the -1 that MapTime passes straight on, so the end clamp and its log line are skipped
// for such a part.
int64_t TimeEffect::BadRate(int64_t t) const {
    UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kPartFile, "track def",
               "rate %f maps no time. timeStamp %lld", static_cast<double>(mParam),
               static_cast<long long>(t));
    return -1;
}

TimeEffect::TimeEffect(int32_t id, int32_t type, int64_t startTime, int64_t endTime,
                       int64_t streamRelativeStart, int64_t streamRelativeEnd, float param)
    : mId(id),
      mType(type),
      mStartTime(startTime),
      mEndTime(endTime),
      mStreamRelativelyStartPts(streamRelativeStart),
      mStreamRelativelyEndPts(streamRelativeEnd),
      mParam(param) {}

// Its type equals kTypePlain, so callers tell it from a real plain part by the -1 times, and from
// BadIndex by the id, 0 here and -1 there. MapTime on it gives -1 for every time: even t = -1,
// which lies inside its span, maps to 0 and is clamped to the end 0 less 1.
TimeEffect TimeEffect::NotFound() {
    return TimeEffect(0, kTypePlain, -1, -1, 0, 0, 1.0f);
}

TimeEffect TimeEffect::BadIndex() {
    return TimeEffect(-1, -1, -1, -1, 0, 0, 1.0f);
}

// Rejects times outside the part, computes a candidate by type, then puts every candidate through
// the same end check. Both ends are accepted, so a plain part with timeline 1000 to 1500 and
// stream 0 to 500 maps 1200 to 200, while 1500 maps to 500, which is logged and becomes 499.
int64_t TimeEffect::MapTime(int64_t t) const {
    if (t < mStartTime || t > mEndTime) return -1;
    int64_t r = -1;
    switch (mType) {
        case kTypePlain:
            r = t - mStartTime + mStreamRelativelyStartPts;
            break;
        case kTypeRate:
        case kTypeReverse: {
            // Must come before the arithmetic: comparisons with NaN are false, so it would slip
            // past the range tests in the rounding helpers and reach an integer cast, which is
            // undefined for NaN.
            if (std::isnan(mParam)) return BadRate(t);
            // A timeline time stands for any exact time within half a microsecond of it (the
            // part's start for the start itself), and a frame's time is its exact time rounded
            // to the nearest microsecond. Forward, the answer is the latest frame time the exact
            // mapped time can round to; reversed, one before the earliest. So a time whose exact
            // mapping is a frame's start lands on that frame forward and on the frame before it
            // reversed.
            const double rate = static_cast<double>(mParam);
            // Everything is measured from the part's own start, so the rate scales only the
            // distance into the part and not the absolute timeline time.
            const double offset = static_cast<double>(t - mStartTime);
            // How far into the stretch the exact time can map.
            const double reach = t > mStartTime ? rate * (offset + 0.5) : 0.0;
            const double start = static_cast<double>(mStreamRelativelyStartPts);
            const double end = static_cast<double>(mStreamRelativelyEndPts);
            if (mType == kTypeRate) {
                // Only a time mapping past the end is an error; the rounding up is not.
                const double mapped = start + rate * offset;
                // With stream span 0 to 1000 and rate 2, offset 10 has reach 21, and the last time
                // below 21.5 is 21. Offset 500 maps exactly to 1000, so it goes through unreduced
                // for the check below to log and clamp to 999. The min keeps an upward rounding
                // just short of the end from raising that error.
                r = mapped >= end
                        ? FloorTime(mapped)
                        : std::min(LastTimeBelow(start + reach + 0.5), mStreamRelativelyEndPts - 1);
            } else {
                // Reverse parts count back from the end. With stream span 0 to 1000 and rate 2,
                // offset 0 gives floor(1000.5) - 1 = 999, and offset 10 has reach 21, giving
                // floor(979.5) - 1 = 978. Offset 500 would fall below the span and is held at its
                // start, 0, without a log line.
                const int64_t earliest = FloorTime(end - reach + 0.5);
                r = earliest <= mStreamRelativelyStartPts ? mStreamRelativelyStartPts
                                                          : earliest - 1;
            }
            break;
        }
        default:
            return -1;
    }
    if (r < mStreamRelativelyEndPts) return r;
    UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kPartFile, "track def",
               "result %lld mStreamRelativelyEndPts %lld timeStamp %lld", static_cast<long long>(r),
               static_cast<long long>(mStreamRelativelyEndPts), static_cast<long long>(t));
    return mStreamRelativelyEndPts - 1;
}

// Written by hand so that mLocalFactor can restart at 1.0; a new field must be added both here and
// in operator=, or copies silently lose it. Unlike assignment, this keeps the source's
// stream-relative span as it stands.
FileStreamTrack::FileStreamTrack(const FileStreamTrack& other)
    : mSelfLoop(other.mSelfLoop),
      mFreezeEnd(other.mFreezeEnd),
      mid(other.mid),
      mStartTime(other.mStartTime),
      mEndTime(other.mEndTime),
      mStreamRelativeStart(other.mStreamRelativeStart),
      mStreamRelativeEnd(other.mStreamRelativeEnd),
      mTimeEffectList(other.mTimeEffectList),
      mUserValue(other.mUserValue),
      mWidth(other.mWidth),
      mHeight(other.mHeight),
      mLocalFactor(1.0f),
      mFilePath(other.mFilePath),
      mFileList(other.mFileList),
      mStreamAbsStartPts(other.mStreamAbsStartPts),
      mStreamAbsEndPts(other.mStreamAbsEndPts),
      mOverlapDuration(other.mOverlapDuration),
      mUserTime(other.mUserTime),
      mOriginStartTime(other.mOriginStartTime),
      mOriginEndTime(other.mOriginEndTime),
      mStreamKind(other.mStreamKind) {}

FileStreamTrack& FileStreamTrack::operator=(const FileStreamTrack& other) {
    // Self-assignment changes nothing at all, so it does not reset the stream-relative span
    // either.
    if (this == &other) return *this;
    mFilePath = other.mFilePath;
    mFileList = other.mFileList;
    mStreamAbsStartPts = other.mStreamAbsStartPts;
    mStreamAbsEndPts = other.mStreamAbsEndPts;
    mStartTime = other.mStartTime;
    mEndTime = other.mEndTime;
    mid = other.mid;
    mSelfLoop = other.mSelfLoop;
    mFreezeEnd = other.mFreezeEnd;
    mTimeEffectList = other.mTimeEffectList;
    mOverlapDuration = other.mOverlapDuration;
    mUserTime = other.mUserTime;
    mOriginStartTime = other.mOriginStartTime;
    mOriginEndTime = other.mOriginEndTime;
    mStreamKind = other.mStreamKind;
    mUserValue = other.mUserValue;
    mWidth = other.mWidth;
    mHeight = other.mHeight;
    // The span is rebuilt from the absolute times, which must already have been copied above; a
    // relative span set differently on the source is not carried over.
    mStreamRelativeStart = 0;
    mStreamRelativeEnd = mStreamAbsEndPts - mStreamAbsStartPts;
    return *this;
}

int32_t FileStreamTrack::Setup(const std::string& path, int32_t id, int64_t timelineStart,
                               int64_t timelineEnd, int64_t fileStart, int64_t fileEnd,
                               int32_t kind) {
    // Tested before any field is written, so a refused call leaves an earlier placement intact.
    if (path.empty()) return -1;
    mStreamKind = kind;
    mFilePath = path;
    mStreamAbsStartPts = fileStart;
    mStreamAbsEndPts = fileEnd;
    mOriginStartTime = timelineStart;
    mStartTime = timelineStart;
    mOriginEndTime = timelineEnd;
    mEndTime = timelineEnd;
    mid = id;
    mStreamRelativeStart = 0;
    // An open end (the largest time) minus a negative start saturates instead of wrapping.
    if (__builtin_sub_overflow(fileEnd, fileStart, &mStreamRelativeEnd)) {
        // The builtin stores the wrapped result even when it reports overflow, so the field has to
        // be overwritten: INT64_MAX minus -5 ends up as INT64_MAX.
        mStreamRelativeEnd = fileEnd > 0 ? INT64_MAX : INT64_MIN;
    }
    mSelfLoop = false;
    mFreezeEnd = false;
    return 0;
}

// Freezing is tested first and so wins when both flags are set. Times before mEndTime pass through
// unchanged, including those before mStartTime.
int64_t FileStreamTrack::ApplyLoopAndFreeze(int64_t t) const {
    if (mFreezeEnd && t >= mEndTime) return mEndTime - 1;
    if (!mSelfLoop || t < mEndTime) return t;
    const int64_t span = mEndTime - mStartTime;
    // An empty or inverted span has nothing to wrap into.
    if (span <= 0) return t;
    // The end itself wraps to the start, as the span is half-open. For a span of 1000 to 4000,
    // time 9500 gives 5500 % 3000 + 1000 = 3500.
    return (t - mEndTime) % span + mStartTime;
}

// Passes the raw time on because the index lookup does the loop and freeze adjustment itself. The
// caller gets a copy, so changing it does not alter the track.
TimeEffect FileStreamTrack::GetTrackPartAt(int64_t t) const {
    const int32_t index = GetTrackPartIndexAt(t);
    return index < 0 ? TimeEffect::NotFound() : mTimeEffectList[static_cast<size_t>(index)];
}

int32_t FileStreamTrack::GetTrackPartIndexAt(int64_t t) const {
    const int64_t m = ApplyLoopAndFreeze(t);
    for (size_t i = 0; i < mTimeEffectList.size(); ++i) {
        // Only the end is compared, which finds the right part as long as the list is ordered and
        // gapless. With parts 0 to 1000 and 1000 to 2000, time 1000 belongs to index 1. A time
        // before the first part still yields index 0.
        if (mTimeEffectList[i].mEndTime > m) return static_cast<int32_t>(i);
    }
    return -1;
}

// Takes a position in the list, so no loop or freeze applies. A bad index is logged and execution
// goes on, despite the wording of the message.
TimeEffect FileStreamTrack::GetTrackPartByIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= mTimeEffectList.size()) {
        UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kTrackFile, "check",
                   "CHECK(false)");
        return TimeEffect::BadIndex();
    }
    return mTimeEffectList[static_cast<size_t>(index)];
}

int64_t FileStreamTrack::MapToStreamTime(int64_t t) const {
    const int64_t m = ApplyLoopAndFreeze(t);
    for (const TimeEffect& part : mTimeEffectList) {
        // The adjusted time goes into the part, not the caller's: a looping track and its plain
        // part spanning 1000 to 2000, with stream time from 0, turn 2300 into 1300 and answer 300.
        // The scan stops at this part even if MapTime answers -1, as it does for a time before the
        // first part.
        if (part.mEndTime > m) return part.MapTime(m);
    }
    return -1;
}

// The casts to long long match %lld, since int64_t is plain long on some platforms. With no parts,
// only the track's own lines are written.
void FileStreamTrack::Dump() const {
    for (const TimeEffect& p : mTimeEffectList) {
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "=============TimeEffect============");
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "mId                       : %d", p.mId);
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "mType                     : %d", p.mType);
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "mStartTime                : %lld", static_cast<long long>(p.mStartTime));
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "mEndTime                  : %lld", static_cast<long long>(p.mEndTime));
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "mStreamRelativelyStartPts : %lld",
                   static_cast<long long>(p.mStreamRelativelyStartPts));
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "mStreamRelativelyEndPts   : %lld",
                   static_cast<long long>(p.mStreamRelativelyEndPts));
        UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleFramework, kPartFile, "TimeEffect",
                   "mParam                    : %f", static_cast<double>(p.mParam));
    }
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mFilePath %s", mFilePath.c_str());
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mStreamAbsStartPts %lld", static_cast<long long>(mStreamAbsStartPts));
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mStreamAbsEndPts %lld", static_cast<long long>(mStreamAbsEndPts));
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mOverlapDuration %lld", static_cast<long long>(mOverlapDuration));
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mOriginEndTime %lld", static_cast<long long>(mOriginEndTime));
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mid %d", mid);
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mStartTime %lld", static_cast<long long>(mStartTime));
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mEndTime %lld", static_cast<long long>(mEndTime));
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mFreezeEnd %d", mFreezeEnd ? 1 : 0);
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mSelfLoop %d", mSelfLoop ? 1 : 0);
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mWidth %d", mWidth);
    UMB_LOG_AS(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kTrackFile, "FileStreamTrack",
               "mHeight %d", mHeight);
}

}  // namespace zerivo::nerbo
