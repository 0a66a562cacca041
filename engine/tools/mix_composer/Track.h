#pragma once
// Track: one rectangle of a mix's output frame and the files shown in it one after another. Each
// stream (a FileStreamTrack) plays a stretch of its file; the streams lie end to end on the
// track's timeline from 0, so the track's duration is the sum of their file spans. Per stream id
// the track keeps what the layout needs to fit the picture (MixStreamEntry).
//
// A same-clip track joins recorded parts into one stream: a part that starts at 0 in its file
// extends the last stream when that stream is a chain of parts (it has a file list); the joined
// reader plays each part from its start, so a part starting later becomes a stream of its own.
//
// Times are microseconds. Ownership: plain value, deep-copied (streams, entries, paths).
// Thread contract: not locked; the mix service works on it from its queue, and the audio copier
// works on its own copy.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/tools/mix_composer/LayoutParam.h"
#include "engine/tools/mix_composer/PureColorBorderParam.h"

namespace zerivo::nerbo {

// How a stream's picture fills its rectangle, and the facts of its file that decide the fit.
struct MixStreamEntry {
    int32_t displayMode = 1;  // 1 crop to fill, 2 fit inside; anything else stretches
    int32_t width = 0;        // as the demuxer reports the file's video
    int32_t height = 0;
    int32_t rotation = 0;  // degrees
};

class Track {
  public:
    // Logs "track id %ud" (the id followed by the letter d).
    Track(uint32_t id, const LayoutParam& layout, bool sameClip);

    uint32_t GetId() const { return mId; }
    int64_t GetDuration() const { return mDuration; }
    bool IsSameClip() const { return mSameClip; }
    const std::vector<FileStreamTrack>& GetStreams() const { return mStreams; }
    std::vector<FileStreamTrack>& GetStreams() { return mStreams; }
    const LayoutParam& GetLayoutParam() const { return mLayoutParam; }
    const PureColorBorderParam& GetBorder() const { return mBorder; }
    void SetBorder(const PureColorBorderParam& border) { mBorder = border; }
    const std::vector<std::string>& GetFilePaths() const { return mFilePaths; }

    // A stream ready for AddStream: `path` at the end of the track's timeline, playing
    // [fileStart, fileEnd) of its file, one plain part with the same spans. On a same-clip track
    // a stream starting at 0 in its file begins a chain (its file list holds `path`).
    FileStreamTrack MakeStream(const std::string& path, int32_t streamId, int64_t fileStart,
                               int64_t fileEnd) const;

    // Adds the stream's file span to the duration and appends the stream and its path; the entry
    // is stored under the stream's id unless that id has one already.
    void AddStream(const FileStreamTrack& stream, const MixStreamEntry& entry);

    // Same-clip join: when this is a same-clip track whose last stream is a chain and the part
    // starts at 0, the last stream grows by fileEnd - fileStart (timeline and file ends, and its
    // first part's ends), the path joins its file list and the duration is summed again: true.
    // Otherwise nothing changes: false, and the caller adds the part as a stream of its own.
    bool JoinLastStream(const std::string& path, int64_t fileStart, int64_t fileEnd);

    // Removes the first stream with `streamId`, its path and (when no other stream keeps the id)
    // its entry; the streams after it move back by its span so the track stays end to end.
    // False when the track has no such stream.
    bool RemoveStream(int32_t streamId);

    // Sums the streams' file spans again (after a span changed).
    void UpdateDuration();

    // The last stream, or null when there is none.
    FileStreamTrack* LastStream();
    // The first stream with `streamId`, or nothing.
    std::optional<FileStreamTrack> FindStream(int32_t streamId) const;
    // The entry of `streamId`; an id without one answers a default entry (display mode 1, sizes 0).
    MixStreamEntry GetEntry(int32_t streamId) const;

    // Stream iteration: the stream at the cursor (then the cursor moves on), or null past the end.
    const FileStreamTrack* NextStream();
    void ResetCursor() { mCursor = 0; }

  private:
    // Moves the timeline spans of the streams from `index` on (and their parts) by `delta`.
    void ShiftStreams(size_t index, int64_t delta);

    uint32_t mId = 0;
    int64_t mDuration = 0;
    std::vector<FileStreamTrack> mStreams;
    std::map<int32_t, MixStreamEntry> mStreamEntries;
    LayoutParam mLayoutParam;
    PureColorBorderParam mBorder;
    int32_t mCursor = 0;
    std::vector<std::string> mFilePaths;
    bool mSameClip = false;
};

}  // namespace zerivo::nerbo
