/*
 * Turns a track's parts into an ordered task list and tracks how far decoding has come through it.
 * Init builds the list in two passes, BuildTasks by part and key frame, then CutReversedGroups by
 * length. Seek or NextTask then picks the current task, and UpdatePosition and MoveToTaskEnd
 * advance the position that IsReached compares with. An index_ of -1 means no current task, and
 * one equal to the list's size means decoding is past the end; the other methods depend on these
 * two values.
 */
#include "engine/media/decode/pool/DecodeGopTaskManager.h"

#include <algorithm>
#include <memory>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

// No real task ends here: the first forward part never merges into "the previous task".
constexpr int64_t kNoTaskEnd = -111;

}  // namespace

int32_t DecodeGopTaskManager::Init(const FileStreamTrack& track) {
    platform::MutexLock lock(mutex_);
    // Copied before BuildTasks, which reads the parts and the file path from track_.
    track_ = track;
    index_ = -1;
    position_ = 0;
    tasks_.clear();
    if (BuildTasks() != 0) {
        POOL_LOGE(kMediaPoolTag, "create decoder gop task failed");
        task_count_ = 0;
        return kPoolErrorDecodeTask;
    }
    // Runs before the tasks are counted, so that IsLastTask counts pieces and not whole groups.
    CutReversedGroups();
    task_count_ = static_cast<int64_t>(tasks_.size());
    return 0;
}

void DecodeGopTaskManager::SetReversePieceSpan(int64_t span) {
    platform::MutexLock lock(mutex_);
    // A negative span counts as 0, which turns cutting off. The current list is left as it is,
    // since the span is read while Init builds a new one.
    piece_span_ = span > 0 ? span : 0;
}

void DecodeGopTaskManager::CutReversedGroups() {
    if (piece_span_ <= 0) return;
    std::vector<DecodeGopTask> cut;
    cut.reserve(tasks_.size());
    for (const DecodeGopTask& task : tasks_) {
        const int64_t start = task.mAbsStraemStartPts;
        const int64_t end = task.mAbsStraemEndPts;
        // A group only slightly longer than a piece stays whole: decoding it twice to hold a few
        // pictures fewer is a poor trade.
        if (task.mForward || end - start <= piece_span_ + piece_span_ / kPieceSlackDivisor) {
            cut.push_back(task);
            continue;
        }
        // Piece boundaries lie whole spans after the group's start (its key frame), so that
        // they fall between pictures of a constant-rate stream.
        int64_t piece = start + (end - start - 1) / piece_span_ * piece_span_;
        int64_t piece_end = end;
        // With a span of 1000000, a group from 0 to 2500000 gives 2000000-2500000, then
        // 1000000-2000000, then 0-1000000. The -1 in the division keeps a group of exactly 2000000
        // from starting with an empty piece at its end: 1999999 / 1000000 is 1, so its first piece
        // starts at 1000000.
        for (;;) {
            DecodeGopTask part = task;
            part.mAbsStraemStartPts = piece;
            part.mAbsStraemEndPts = piece_end;
            cut.push_back(part);
            // The pieces step back by whole spans from a multiple of the span, so the last one
            // lands exactly on the group's start.
            if (piece <= start) break;
            piece_end = piece;
            piece -= piece_span_;
        }
    }
    if (cut.size() != tasks_.size()) {
        POOL_LOGI(kMediaPoolTag, "reversed groups cut into pieces of %lld us: %zu tasks, were %zu",
                  static_cast<long long>(piece_span_), cut.size(), tasks_.size());
    }
    tasks_ = std::move(cut);
}

int32_t DecodeGopTaskManager::BuildTasks() {
    const int64_t a = track_.mStreamAbsStartPts;
    int64_t last_end = kNoTaskEnd;
    std::unique_ptr<FFmpegDemuxer> key_frames;
    const auto& parts = track_.mTimeEffectList;
    for (size_t n = 0; n < parts.size(); ++n) {
        const auto i = static_cast<int32_t>(n);
        const int64_t s = parts[n].mStreamRelativelyStartPts;
        const int64_t d = parts[n].mStreamRelativelyEndPts;
        if (!parts[n].IsReverse()) {
            // With the stream starting at 5 s, parts 0-1 s and 1-3 s merge: the first ends at 6 s,
            // the second starts there, and one task covers 5-8 s and both parts. The mForward test
            // keeps a forward part from extending a reversed group that happens to end at the same
            // time.
            if (a + s == last_end && !tasks_.empty() && tasks_.back().mForward) {
                tasks_.back().mAbsStraemEndPts = a + d;
                tasks_.back().mEndPart = i;
            } else {
                tasks_.push_back(DecodeGopTask{true, i, i, a + s, a + d});
            }
            last_end = a + d;
            continue;
        }
        // The file is opened at the first reversed part and the reader is shared by later ones; a
        // track with forward parts alone does not open it here.
        if (!key_frames) {
            key_frames = std::make_unique<FFmpegDemuxer>();
            if (key_frames->Init(track_.mFilePath) != 0) {
                key_frames.reset();
                // Drops the tasks of earlier forward parts too, so a failed Init leaves no
                // half-built list.
                tasks_.clear();
                return -1;
            }
        }
        if (d <= s) continue;
        int64_t end = a + d;
        bool has_own_task = false;
        for (;;) {
            // The clamp keeps a group inside its part. For a part from 1 s to 5 s where the reader
            // answers 4 s, 2 s and 0 s, the tasks are 4-5 s, 2-4 s and 1-2 s, and reaching the
            // part's start ends the loop.
            const int64_t key = std::max(key_frames->GetPrevKeyFramePts(end, kMinGopGap), a + s);
            if (key >= end) {
                // No earlier key frame to cut at: the part's first group reaches back to its
                // start. A part without a task of its own gets one rather than stretching a task
                // of an earlier part.
                if (has_own_task) {
                    tasks_.back().mAbsStraemStartPts = a + s;
                    last_end = a + s;
                } else {
                    tasks_.push_back(DecodeGopTask{false, i, i, a + s, end});
                    last_end = end;
                }
                break;
            }
            tasks_.push_back(DecodeGopTask{false, i, i, key, end});
            has_own_task = true;
            if (key > a + s) {
                end = key;
                continue;
            }
            last_end = end;
            break;
        }
    }
    if (key_frames) key_frames->UnInit();
    return 0;
}

int32_t DecodeGopTaskManager::Seek(int32_t part, int64_t pts, int64_t* startTime) {
    platform::MutexLock lock(mutex_);
    // Cleared first, so that a failed search leaves no current task and IsReached answers false
    // until the next move.
    index_ = -1;
    for (size_t i = 0; i < tasks_.size(); ++i) {
        const DecodeGopTask& task = tasks_[i];
        // The part is needed besides the time, because several parts may use the same stretch of
        // the file. The end is excluded, so a pts equal to a task's end belongs to another task or
        // to none.
        if (!task.Covers(part, pts)) continue;
        index_ = static_cast<int32_t>(i);
        // A reversed group is decoded whole, from its key frame.
        position_ = task.mForward ? pts : task.mAbsStraemStartPts;
        if (startTime) *startTime = position_;
        return 0;
    }
    POOL_LOGE(kMediaPoolTag, "%s not found, part:%d, pts:%lld", "Seek", part,
              static_cast<long long>(pts));
    for (const DecodeGopTask& task : tasks_) task.Dump();
    position_ = pts;
    if (startTime) *startTime = pts;
    return -1;
}

bool DecodeGopTaskManager::IsReached(int32_t part, int64_t pts) const {
    platform::MutexLock lock(mutex_);
    if (index_ < 0) return false;
    if (static_cast<size_t>(index_) >= tasks_.size()) return true;
    const DecodeGopTask& task = tasks_[static_cast<size_t>(index_)];
    // Tasks follow the order of the parts, so a current task that ends before the part has not
    // come to it, and one that starts after it has already passed it.
    if (task.mEndPart < part) return false;
    if (task.mStartPart > part) return true;
    if (task.mForward) return position_ >= pts;
    // Groups run from last to first, so a time counts as reached once the current group starts at
    // or before it. With 2-4 s current, 4.5 s is reached and 1.5 s is not; a time inside the group
    // counts even while the group is still being decoded.
    return task.mAbsStraemStartPts <= pts;
}

int32_t DecodeGopTaskManager::NextTask() {
    platform::MutexLock lock(mutex_);
    // The index stops at the list's size: with three tasks it goes from 2 to 3 and stays there on
    // further calls. Adding 1 before the cast lets -1 become 0, the first task, and not a huge
    // unsigned number.
    if (static_cast<size_t>(index_ + 1) <= tasks_.size()) ++index_;
    if (index_ >= 0 && static_cast<size_t>(index_) < tasks_.size()) return 0;
    POOL_LOGD(kMediaPoolTag, "mCurrentTaskIndex %d size %zd", index_, tasks_.size());
    return -1;
}

int32_t DecodeGopTaskManager::MoveToTaskEnd() {
    platform::MutexLock lock(mutex_);
    if (index_ < 0 || static_cast<size_t>(index_) >= tasks_.size()) return -1;
    // The end is excluded from the span, so in a forward task IsReached now holds for every time
    // the task covers.
    position_ = tasks_[static_cast<size_t>(index_)].mAbsStraemEndPts;
    return 0;
}

void DecodeGopTaskManager::UpdatePosition(int64_t time, bool force) {
    platform::MutexLock lock(mutex_);
    if (!force) {
        if (index_ < 0 || static_cast<size_t>(index_) >= tasks_.size()) return;
        if (tasks_[static_cast<size_t>(index_)].mForward) {
            // A time that comes out of order must not undo progress IsReached has already
            // reported: at 80000, an update to 40000 changes nothing. Going back takes force or a
            // Seek.
            position_ = std::max(position_, time);
            return;
        }
    }
    position_ = time;
}

void DecodeGopTaskManager::MoveToEnd() {
    platform::MutexLock lock(mutex_);
    // One past the last index is what IsFinished and IsReached read as done; with an empty list
    // that is 0, which also counts as finished.
    index_ = static_cast<int32_t>(tasks_.size());
}

DecodeGopTask DecodeGopTaskManager::GetCurrentTask() const {
    platform::MutexLock lock(mutex_);
    // Returned by value, since a reference into tasks_ would be used after the lock is gone.
    if (index_ < 0 || static_cast<size_t>(index_) >= tasks_.size()) return DecodeGopTask{};
    return tasks_[static_cast<size_t>(index_)];
}

std::vector<DecodeGopTask> DecodeGopTaskManager::GetTasks() const {
    platform::MutexLock lock(mutex_);
    return tasks_;
}

int32_t DecodeGopTaskManager::GetCurrentIndex() const {
    platform::MutexLock lock(mutex_);
    return index_;
}

int64_t DecodeGopTaskManager::GetPosition() const {
    platform::MutexLock lock(mutex_);
    return position_;
}

bool DecodeGopTaskManager::IsFinished() const {
    platform::MutexLock lock(mutex_);
    // The sign test comes first because -1 cast to size_t would be larger than any list and look
    // finished.
    return index_ >= 0 && static_cast<size_t>(index_) >= tasks_.size();
}

bool DecodeGopTaskManager::IsLastTask() const {
    platform::MutexLock lock(mutex_);
    return index_ == task_count_ - 1;
}

void DecodeGopTaskManager::Reset() {
    platform::MutexLock lock(mutex_);
    // The piece span and the track copy are kept, so the next Init cuts with the same span.
    index_ = -1;
    position_ = 0;
    task_count_ = 0;
    tasks_.clear();
}

void DecodeGopTaskManager::DumpAll() const {
    platform::MutexLock lock(mutex_);
    for (const DecodeGopTask& task : tasks_) task.Dump();
}

}  // namespace zerivo::nerbo
