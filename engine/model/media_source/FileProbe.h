#pragma once
// FileProbe: opens a media file once and reads what the file sources need: durations of the best
// video and audio streams (microseconds, -1 when missing) and their stream parameters. ApplyTo*
// fill fresh infos from a probe.
// Thread contract: a pure function of the file; call from any thread.

#include <memory>
#include <optional>
#include <string>

#include "engine/media/container/StreamParam.h"
#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/model/media_source/FileSourceInfo.h"
#include "engine/model/media_source/VideoSourceInfo.h"

namespace zerivo::nerbo::media_source {

struct FileProbe {
    std::string path;
    int64_t videoDuration = -1;
    int64_t audioDuration = -1;
    DemuxStreamParam streams;

    bool hasVideo() const { return videoDuration >= 0; }
    bool hasAudio() const { return audioDuration >= 0; }

    // Empty when the file cannot be opened or probed, or has neither an audio nor a video stream.
    static std::optional<FileProbe> Run(const std::string& path);

    // A file info over the probe: both durations and the total (the shorter of the two streams,
    // or the only stream's duration when the file has one kind).
    std::shared_ptr<FileSourceInfo> MakeFileInfo() const;
    void ApplyTo(AudioSourceInfo& info) const;
    void ApplyTo(VideoSourceInfo& info) const;
};

}  // namespace zerivo::nerbo::media_source
