#pragma once
// MediaPoolBase: the machinery the video and audio pools share. It keeps one track process per
// file stream, keyed by the stream id, builds and rebuilds that set from a list of tracks, and
// runs one decode cycle over all track processes whenever the owning pool asks for one.
// A pool plugin derives from it first and from TesqoPlugin second, and makes its track processes
// in CreateTrackProcess.
// Thread contract: every operation runs on the owning pool's thread. Ownership: the map holds the
// track processes by shared pointer; an entry may be empty when a track process could not be
// made.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/media/decode/pool/MediaTrackProcess.h"

namespace zerivo::nerbo {

class MediaPoolBase {
  public:
    static constexpr uint32_t kDefaultMaxCacheSize = 157286400;  // 150 MiB

    MediaPoolBase() = default;
    virtual ~MediaPoolBase() = default;
    MediaPoolBase(const MediaPoolBase&) = delete;
    MediaPoolBase& operator=(const MediaPoolBase&) = delete;

    // A new track process of the pool's media type for `track`, or null when none can be made.
    virtual std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const FileStreamTrack& track) = 0;

    // Adds a track process per track (an id already present keeps its entry).
    void SetFileStreamList(const FileStreamList& list);
    // Rebuilds the map, keeping initialised track processes whose tracks did not change.
    void UpdateFileStreamList(const FileStreamList& list);
    // Releases and unregisters every track process and empties the map.
    void unInit();
    // One decode cycle at timeline time `t`: a track process's init failure (negative), 1 when no
    // track process fed its decoder, 0 when one did.
    int32_t doProcess(int64_t t);
    // Some track process has parked requests while nothing to show has been fed yet.
    bool HasHurryRequests() const;
    // Some track process has a parked request, whether or not its output has started.
    bool HasWaitingRequests() const;
    void SetMaxCacheSize(uint32_t bytes) { mMaxCacheSize = bytes; }

    // Two tracks are the same for the pool: every placement field but the picture size.
    static bool SameTrack(const FileStreamTrack& a, const FileStreamTrack& b);

  protected:
    std::shared_ptr<MediaTrackProcess> NewTrackProcess(const FileStreamTrack& track);
    static void ReleaseTrackProcess(const std::shared_ptr<MediaTrackProcess>& process);

    std::map<int32_t, std::shared_ptr<MediaTrackProcess>> mTrackProcesses;
    std::string mSDCardCacheDir;
    FileStreamList mFileStreamList;
    bool mErrorReported = false;
    bool mStreamsSet = false;
    uint32_t mMaxCacheSize = kDefaultMaxCacheSize;
    bool mReleaseOnStop = true;
    uint32_t mHighWarningSize = 20;
    uint32_t mLowWarningSize = 10;
    int64_t mReportId = -1;
};

}  // namespace zerivo::nerbo
