#pragma once
// FileStreamTrack: one stream of a media file (or of a live source without a file, path
// "nullptr") placed on a timeline: which file and stream, the timeline span it plays, the
// stretch of the file it plays, whether it loops or holds its last frame, and the list of
// TimeEffect parts that map each stretch of timeline time to stream time (plain, at a rate,
// reversed). FileStreamList is the ordered list of tracks handed to pools, render and mixers.
//
// Times are signed microseconds. Timeline time is the clock of the edit or recording; stream
// time is relative to the start of the track's stretch of file (mStreamAbsStartPts); file time
// is stream time plus mStreamAbsStartPts.
// Whoever adds parts keeps mTimeEffectList in order of mStartTime without gaps; the lookups rely
// on that order.
// Ownership: plain values, copied into every holder. Thread contract: no locks; each holder works
// on its own copy on its own queue.

#include <cstdint>
#include <string>
#include <vector>

namespace zerivo::nerbo {

// One part of a track with its own time effect.
class TimeEffect {
  public:
    enum Type : int32_t {
        kTypePlain = -1,
        kTypeRate = 0,
        kTypeReverse = 1,
    };

    TimeEffect() = default;
    TimeEffect(int32_t id, int32_t type, int64_t startTime, int64_t endTime,
               int64_t streamRelativeStart, int64_t streamRelativeEnd, float param = 1.0f);
    TimeEffect(const TimeEffect&) = default;
    TimeEffect& operator=(const TimeEffect&) = default;
    virtual ~TimeEffect() = default;

    // Stream-relative time for timeline time `t` (both ends of the part included): -1 outside
    // the part, for an unknown type or (logged) a rate factor that is not a number; a time
    // mapping at or past mStreamRelativelyEndPts is logged and clamped to that end less 1.
    // Rate and reverse parts map in double precision and round so that ties hold whatever the
    // rounding of `t` and of frame times (both whole microseconds, to the nearest): when the
    // exact time `t` stands for maps exactly onto a frame's start, a rate part answers a time
    // at or after that start (that frame shows) and a reverse part one before it (the frame
    // before shows).
    virtual int64_t MapTime(int64_t t) const;

    // The part GetTrackPartAt answers when no part holds the time: id 0, type -1, times -1.
    static TimeEffect NotFound();
    // The part GetTrackPartByIndex answers for an index past the list: id and type -1 too.
    static TimeEffect BadIndex();

    bool IsReverse() const { return mType == kTypeReverse; }

    int32_t mId = 0;
    int32_t mType = kTypePlain;  // -1 plain, 0 rate, 1 reverse; other values map nothing
    int64_t mStartTime = 0;      // timeline span
    int64_t mEndTime = 0;
    int64_t mStreamRelativelyStartPts = 0;  // stream-relative span the part plays
    int64_t mStreamRelativelyEndPts = 0;
    float mParam = 1.0f;  // rate factor

  private:
    // Logs a rate factor that maps no time; -1.
    int64_t BadRate(int64_t t) const;
};

// Parts are named track parts where frame requests refer to them by index.
using TrackPart = TimeEffect;

// Parts compare by mStartTime only; sort with a stable sort.
inline bool operator<(const TimeEffect& a, const TimeEffect& b) {
    return a.mStartTime < b.mStartTime;
}

class FileStreamTrack {
  public:
    // Timeline span and file stretch of a source that has no end.
    static constexpr int64_t kEndlessSpan = 86400000000LL;

    FileStreamTrack() = default;
    // Copies every field except mLocalFactor, which a copy starts at 1.0.
    FileStreamTrack(const FileStreamTrack& other);
    // Copies the fields that travel with a track; the stream-relative span becomes 0 to
    // mStreamAbsEndPts - mStreamAbsStartPts; mLocalFactor keeps its value.
    FileStreamTrack& operator=(const FileStreamTrack& other);
    virtual ~FileStreamTrack() = default;

    // Places the track: 0, or -1 (nothing changed) for an empty path. Clears mSelfLoop and
    // mFreezeEnd; leaves the parts alone.
    int32_t Setup(const std::string& path, int32_t id, int64_t timelineStart, int64_t timelineEnd,
                  int64_t fileStart, int64_t fileEnd, int32_t kind);

    // Timeline time after looping and freezing: with mFreezeEnd, times at or past mEndTime give
    // mEndTime - 1; with mSelfLoop, times at or past mEndTime wrap into the span (an empty span
    // leaves the time as it is).
    int64_t ApplyLoopAndFreeze(int64_t t) const;
    // The first part whose mEndTime is after the loop-adjusted time, or TimeEffect::NotFound().
    TimeEffect GetTrackPartAt(int64_t t) const;
    // Its 0-based index, or -1.
    int32_t GetTrackPartIndexAt(int64_t t) const;
    // The part at `index`, or TimeEffect::BadIndex() with a "CHECK(false)" error line.
    TimeEffect GetTrackPartByIndex(int32_t index) const;
    TimeEffect GetTrackPart(int32_t index) const { return GetTrackPartByIndex(index); }
    // Stream time for a timeline time, or -1 when no part holds it.
    int64_t MapToStreamTime(int64_t t) const;

    // Writes the parts (info) and the track's fields (debug) to the log.
    virtual void Dump() const;

    bool mSelfLoop = false;   // the track repeats its timeline span
    bool mFreezeEnd = false;  // times at or past the end hold the last time
    int32_t mid = 0;          // stream id
    int64_t mStartTime = 0;   // timeline span
    int64_t mEndTime = 0;
    int64_t mStreamRelativeStart = 0;  // 0 after Setup
    int64_t mStreamRelativeEnd = 0;    // length of the file stretch after Setup
    std::vector<TimeEffect> mTimeEffectList;
    int32_t mUserValue = 0;  // carried by copies; not read by the engine
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    float mLocalFactor = 1.0f;  // not carried by copies
    std::string mFilePath;
    std::vector<std::string> mFileList;  // further paths, copied with the track
    int64_t mStreamAbsStartPts = 0;      // stretch of the file, file time
    int64_t mStreamAbsEndPts = 0;
    int64_t mOverlapDuration = 0;
    int64_t mUserTime = 0;  // carried by copies; not read by the engine
    int64_t mOriginStartTime = 0;
    int64_t mOriginEndTime = 0;
    int32_t mStreamKind = 0;  // 1 video of the main track or a pip; 0 images, audio, sources
};

struct FileStreamList {
    std::vector<FileStreamTrack> mStreamList;
};

}  // namespace zerivo::nerbo
