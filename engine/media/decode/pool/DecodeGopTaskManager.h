#pragma once
// DecodeGopTaskManager: cuts the used span of a track's file into decode tasks (DecodeGopTask) and
// follows decoding through them. Consecutive forward parts whose spans touch make one forward
// task; a reversed part is cut at key frames into one task per group of pictures, last group
// first, so that decoding in task order hands out the part's frames backwards. The manager keeps
// the index of the task being decoded and the decode position inside it, tells where decoding
// must start for a requested position (Seek), and whether decoding has reached one (IsReached).
// A reversed group longer than the piece span (SetReversePieceSpan) by more than an eighth of
// it is cut into pieces of that span, last piece first; each piece is decoded from the group's
// key frame again and keeps only its own pictures, so a group costs about n * (n + 1) / 2
// pieces' decoding for n pieces, and the memory it holds follows the span, not the group's
// length.
// Times are file times in microseconds; part indexes are those of the track's mTimeEffectList.
//
// Thread contract: the pool's thread builds, seeks and moves the manager; a decoder's thread may
// ask IsReached and the getters at the same time. Every operation takes the manager's mutex.
// Ownership: a value member of its track process; the key-frame reader lives only inside Init.

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/media/decode/pool/DecodeGopTask.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class DecodeGopTaskManager {
  public:
    // The largest gap (microseconds) a reversed part's cut leaves before its end key frame.
    static constexpr int64_t kMinGopGap = 300000;
    // A reversed group is cut into pieces only when it is longer than the piece span by more
    // than span / kPieceSlackDivisor.
    static constexpr int64_t kPieceSlackDivisor = 8;

    DecodeGopTaskManager() = default;
    virtual ~DecodeGopTaskManager() = default;
    DecodeGopTaskManager(const DecodeGopTaskManager&) = delete;
    DecodeGopTaskManager& operator=(const DecodeGopTaskManager&) = delete;

    // The longest span (microseconds) of one reversed task; 0 (the default) cuts at key frames
    // only. Takes effect at the next Init.
    void SetReversePieceSpan(int64_t span);
    // Copies the track and builds the task list: 0, or kPoolErrorDecodeTask (with the log
    // "create decoder gop task failed") when the key frames of a reversed part cannot be read.
    int32_t Init(const FileStreamTrack& track);
    // Makes the task holding (part, pts) current: 0 and *startTime = where decoding starts (pts
    // for a forward task, the group's start for a reversed one); -1 and *startTime = pts when no
    // task holds it (no current task then).
    int32_t Seek(int32_t part, int64_t pts, int64_t* startTime);
    // Whether decoding has reached (part, pts): see the task kinds in the header comment.
    bool IsReached(int32_t part, int64_t pts) const;
    // The next task: 0, or -1 (with a log line) when decoding is now past the last task.
    int32_t NextTask();
    // The decode position becomes the current task's end: 0, or -1 without a current task.
    int32_t MoveToTaskEnd();
    // Unless forced, nothing happens without a current task, and inside a forward task the
    // position only grows; otherwise the position becomes `time`.
    void UpdatePosition(int64_t time, bool force);
    // Decoding is past the last task (after the final flush).
    void MoveToEnd();

    // A copy of the current task, or the empty task {false, -1, -1, 0, 0}.
    DecodeGopTask GetCurrentTask() const;
    std::vector<DecodeGopTask> GetTasks() const;
    int32_t GetCurrentIndex() const;
    int64_t GetPosition() const;
    // The index is at or past the number of tasks.
    bool IsFinished() const;
    bool IsLastTask() const;
    void Reset();
    void DumpAll() const;

  private:
    // Builds the task list from the track's parts; 0, or -1 when key frames cannot be read.
    // Caller holds mutex_.
    int32_t BuildTasks() REQUIRES(mutex_);
    // Cuts reversed tasks longer than the piece span into pieces, last piece first.
    void CutReversedGroups() REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    int32_t index_ GUARDED_BY(mutex_) = -1;
    int64_t position_ GUARDED_BY(mutex_) = 0;
    int64_t task_count_ GUARDED_BY(mutex_) = 0;
    int64_t piece_span_ GUARDED_BY(mutex_) = 0;
    std::vector<DecodeGopTask> tasks_ GUARDED_BY(mutex_);
    FileStreamTrack track_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
