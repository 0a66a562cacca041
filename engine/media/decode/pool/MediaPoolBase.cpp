/*
 * Keeps a map from stream id to track process in step with a track list and runs decoding over it.
 * A list fills the map through NewTrackProcess; an updated list carries unchanged open processes
 * into a fresh map, and what is left over goes through ReleaseTrackProcess. A decode cycle opens a
 * process when its track nears the given time or a request is parked on it, and closes it when
 * neither holds. A null value marks a stream that got no process, so code that walks the map tests
 * for null first.
 */
#include "engine/media/decode/pool/MediaPoolBase.h"

#include <utility>

#include "engine/media/decode/pool/PoolLog.h"

namespace zerivo::nerbo {
namespace {

bool SamePart(const TimeEffect& a, const TimeEffect& b) {
    return a.mId == b.mId && a.mType == b.mType && a.mStartTime == b.mStartTime &&
           a.mEndTime == b.mEndTime && a.mStreamRelativelyStartPts == b.mStreamRelativelyStartPts &&
           a.mStreamRelativelyEndPts == b.mStreamRelativelyEndPts && a.mParam == b.mParam;
}

}  // namespace

// UpdateFileStreamList keeps an open process running when this returns true, so a field whose
// change has to reopen the track must be compared here. The list sizes are compared before the
// loop, which indexes both lists with one counter.
bool MediaPoolBase::SameTrack(const FileStreamTrack& a, const FileStreamTrack& b) {
    if (a.mFilePath != b.mFilePath || a.mFileList != b.mFileList ||
        a.mStreamAbsStartPts != b.mStreamAbsStartPts || a.mStreamAbsEndPts != b.mStreamAbsEndPts ||
        a.mOverlapDuration != b.mOverlapDuration || a.mUserTime != b.mUserTime ||
        a.mOriginStartTime != b.mOriginStartTime || a.mOriginEndTime != b.mOriginEndTime ||
        a.mUserValue != b.mUserValue || a.mid != b.mid || a.mStartTime != b.mStartTime ||
        a.mEndTime != b.mEndTime || a.mFreezeEnd != b.mFreezeEnd || a.mSelfLoop != b.mSelfLoop ||
        a.mTimeEffectList.size() != b.mTimeEffectList.size()) {
        return false;
    }
    for (size_t i = 0; i < a.mTimeEffectList.size(); ++i) {
        if (!SamePart(a.mTimeEffectList[i], b.mTimeEffectList[i])) return false;
    }
    return true;
}

std::shared_ptr<MediaTrackProcess> MediaPoolBase::NewTrackProcess(const FileStreamTrack& track) {
    std::shared_ptr<MediaTrackProcess> process = CreateTrackProcess(track);
    if (!process) {
        POOL_LOGE(kMediaPoolTag, "no track process for stream %d", track.mid);
        return nullptr;
    }
    process->CommonInit();
    // The process stores the sizes and hands them to its decoder again in InitProcess, so setting
    // them before it is opened is enough.
    process->SetWarningSizes(mLowWarningSize, mHighWarningSize);
    return process;
}

void MediaPoolBase::ReleaseTrackProcess(const std::shared_ptr<MediaTrackProcess>& process) {
    if (!process) return;
    if (process->IsInited()) {
        process->UnInitProcess();
    } else {
        // UnInitProcess returns at once on a process that was not opened, so requests parked on
        // such a process are answered empty here.
        process->ClearHurryRequests();
    }
    process->CommonUninit();
}

void MediaPoolBase::SetFileStreamList(const FileStreamList& list) {
    for (const FileStreamTrack& track : list.mStreamList) {
        if (mTrackProcesses.count(track.mid) != 0) {
            POOL_LOGW(kMediaPoolTag, "stream %d listed twice; the first track stays", track.mid);
            continue;
        }
        // An entry without a track process stands for a stream that could not get one: its
        // requests are refused rather than silently served by another stream.
        mTrackProcesses.emplace(track.mid, NewTrackProcess(track));
    }
    mStreamsSet = true;
}

void MediaPoolBase::UpdateFileStreamList(const FileStreamList& list) {
    std::map<int32_t, std::shared_ptr<MediaTrackProcess>> old = std::move(mTrackProcesses);
    // A moved-from map is valid but of unspecified content, so it is emptied before the duplicate
    // check reads it.
    mTrackProcesses.clear();
    for (const FileStreamTrack& track : list.mStreamList) {
        if (mTrackProcesses.count(track.mid) != 0) continue;
        std::shared_ptr<MediaTrackProcess> kept;
        for (auto it = old.begin(); it != old.end(); ++it) {
            if (it->second && it->second->IsInited() && SameTrack(it->second->GetTrack(), track)) {
                kept = std::move(it->second);
                // Taken out of the old map, so that what remains there is exactly what has to be
                // released below.
                old.erase(it);
                break;
            }
        }
        mTrackProcesses.emplace(track.mid, kept ? std::move(kept) : NewTrackProcess(track));
    }
    for (auto& [id, process] : old) ReleaseTrackProcess(process);
    mStreamsSet = true;
}

void MediaPoolBase::unInit() {
    POOL_LOGI(kMediaPoolTag, "MediaPoolBase::%s, enter.", "unInit");
    for (auto& [id, process] : mTrackProcesses) ReleaseTrackProcess(process);
    mTrackProcesses.clear();
    mStreamsSet = false;
}

int32_t MediaPoolBase::doProcess(int64_t t) {
    bool all_positive = true;
    for (auto& [id, process] : mTrackProcesses) {
        if (!process) continue;
        // A parked request keeps a track open outside its time range until it is answered.
        if (!process->IsActiveAt(t) && process->NoHurryRequests()) {
            if (process->IsInited()) process->UnInitProcess();
            continue;
        }
        if (!process->IsInited()) {
            const int32_t rc = process->InitProcess();
            if (rc != 0) {
                POOL_LOGE(kMediaPoolTag, "filedecoder init failed");
                // Ends the cycle: tracks with a higher id get no pass in it.
                return rc;
            }
        }
        if (process->Process() <= 0) all_positive = false;
    }
    return all_positive ? 1 : 0;
}

bool MediaPoolBase::HasHurryRequests() const {
    for (const auto& [id, process] : mTrackProcesses) {
        if (process && process->HasHurryRequests()) return true;
    }
    return false;
}

bool MediaPoolBase::HasWaitingRequests() const {
    for (const auto& [id, process] : mTrackProcesses) {
        if (process && !process->NoHurryRequests()) return true;
    }
    return false;
}

}  // namespace zerivo::nerbo
