/*
 * Keeps a track's streams end to end while they are added, grown and removed. MakeStream() places
 * a stream at the current mDuration but leaves the track unchanged; AddStream() appends it and
 * advances mDuration, so a stream must be added before the next one is made. JoinLastStream()
 * stretches the last stream instead, and RemoveStream() closes the gap it leaves; both then sum
 * the duration again.
 */
#include "engine/tools/mix_composer/Track.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kTrackTag = "Track";

int64_t TrackFileSpan(const FileStreamTrack& stream) {
    return stream.mStreamAbsEndPts - stream.mStreamAbsStartPts;
}

}  // namespace

Track::Track(uint32_t id, const LayoutParam& layout, bool sameClip)
    : mId(id), mLayoutParam(layout), mSameClip(sameClip) {
    UMB_LOGD(kTrackTag, "track id %ud", id);
}

FileStreamTrack Track::MakeStream(const std::string& path, int32_t streamId, int64_t fileStart,
                                  int64_t fileEnd) const {
    FileStreamTrack stream;
    const int64_t span = fileEnd - fileStart;
    // With mDuration at 5 s, a file stretch from 2 s to 6 s lies at 5 s to 9 s on the timeline.
    stream.Setup(path, streamId, mDuration, mDuration + span, fileStart, fileEnd, 0);
    if (mSameClip && fileStart == 0) stream.mFileList.push_back(path);
    stream.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, mDuration, mDuration + span,
                                        fileStart, fileEnd, 1.0f);
    return stream;
}

void Track::AddStream(const FileStreamTrack& stream, const MixStreamEntry& entry) {
    mDuration += TrackFileSpan(stream);
    mStreams.push_back(stream);
    mStreamEntries.emplace(stream.mid, entry);
    mFilePaths.push_back(stream.mFilePath);
}

bool Track::JoinLastStream(const std::string& path, int64_t fileStart, int64_t fileEnd) {
    if (!mSameClip || mStreams.empty() || fileStart != 0 || fileEnd <= fileStart) return false;
    FileStreamTrack& last = mStreams.back();
    if (last.mFileList.empty()) return false;
    const int64_t grow = fileEnd - fileStart;
    // Nothing follows the last stream, so no other needs shifting. Joining a 3 s part to a chain
    // spanning 0 to 4 s gives a file end of 7 s, a position in the whole chain.
    last.mEndTime += grow;
    last.mStreamAbsEndPts += grow;
    last.mFileList.push_back(path);
    if (!last.mTimeEffectList.empty()) {
        last.mTimeEffectList.front().mEndTime += grow;
        last.mTimeEffectList.front().mStreamRelativelyEndPts += grow;
    }
    mFilePaths.push_back(path);
    UpdateDuration();
    return true;
}

bool Track::RemoveStream(int32_t streamId) {
    const auto it = std::find_if(mStreams.begin(), mStreams.end(),
                                 [&](const FileStreamTrack& s) { return s.mid == streamId; });
    if (it == mStreams.end()) return false;
    // Index and span are taken before the erase, which invalidates the iterator.
    const size_t index = size_t(it - mStreams.begin());
    const int64_t span = TrackFileSpan(*it);
    if (index < mFilePaths.size()) mFilePaths.erase(mFilePaths.begin() + ptrdiff_t(index));
    mStreams.erase(it);
    const bool idKept = std::any_of(mStreams.begin(), mStreams.end(),
                                    [&](const FileStreamTrack& s) { return s.mid == streamId; });
    if (!idKept) mStreamEntries.erase(streamId);
    // After the erase, index names the stream that followed. With spans of 4, 3 and 5 s, removing
    // the second moves the third from 7–12 s to 4–9 s.
    ShiftStreams(index, -span);
    // The cursor holds the next index to hand out, so removing an earlier stream would otherwise
    // skip one; at equality the follower has already slid into place.
    if (mCursor > int32_t(index)) --mCursor;
    UpdateDuration();
    return true;
}

void Track::ShiftStreams(size_t index, int64_t delta) {
    for (size_t i = index; i < mStreams.size(); ++i) {
        FileStreamTrack& s = mStreams[i];
        s.mStartTime += delta;
        s.mEndTime += delta;
        // Parts carry their own timeline ends and must move too; file positions stay.
        for (TimeEffect& part : s.mTimeEffectList) {
            part.mStartTime += delta;
            part.mEndTime += delta;
        }
    }
}

void Track::UpdateDuration() {
    mDuration = 0;
    for (const FileStreamTrack& s : mStreams) mDuration += TrackFileSpan(s);
}

FileStreamTrack* Track::LastStream() {
    return mStreams.empty() ? nullptr : &mStreams.back();
}

std::optional<FileStreamTrack> Track::FindStream(int32_t streamId) const {
    for (const FileStreamTrack& s : mStreams) {
        if (s.mid == streamId) return s;
    }
    return std::nullopt;
}

MixStreamEntry Track::GetEntry(int32_t streamId) const {
    const auto it = mStreamEntries.find(streamId);
    return it == mStreamEntries.end() ? MixStreamEntry{} : it->second;
}

const FileStreamTrack* Track::NextStream() {
    if (mCursor < 0 || size_t(mCursor) >= mStreams.size()) return nullptr;
    // The pointer refers into mStreams, so adding or removing streams can invalidate it.
    return &mStreams[size_t(mCursor++)];
}

}  // namespace zerivo::nerbo
