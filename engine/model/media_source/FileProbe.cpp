/*
 * Opens a media file once, copies out its durations and stream parameters, and closes it again.
 * The resulting value can then fill a file info, an audio info and a video info without touching
 * the file.
 */
#include "engine/model/media_source/FileProbe.h"

#include <algorithm>

#include "engine/media/container/FFmpegDemuxer.h"

namespace zerivo::nerbo::media_source {

std::optional<FileProbe> FileProbe::Run(const std::string& path) {
    if (path.empty()) return std::nullopt;
    FFmpegDemuxer demuxer;
    if (demuxer.Init(path) != 0) {
        // The demuxer is also shut down after a failed Init.
        demuxer.UnInit();
        return std::nullopt;
    }
    FileProbe probe;
    probe.path = path;
    // Only asked for streams that exist: the demuxer logs an error for a missing one.
    if (demuxer.GetVideoStreamIndex() >= 0) probe.videoDuration = demuxer.GetVideoDuration();
    if (demuxer.GetAudioStreamIndex() >= 0) probe.audioDuration = demuxer.GetAudioDuration();
    // Everything needed is read before UnInit; the probe keeps its own values from here on.
    probe.streams = demuxer.GetStreamParam();
    demuxer.UnInit();
    if (!probe.hasVideo() && !probe.hasAudio()) return std::nullopt;
    return probe;
}

std::shared_ptr<FileSourceInfo> FileProbe::MakeFileInfo() const {
    auto info = std::make_shared<FileSourceInfo>(path);
    info->setAudioDuration(audioDuration);
    info->setVideoDuration(videoDuration);
    // With both streams present the shorter one sets the total: video 10000 and audio 9800 give
    // 9800.
    int64_t total = std::min(videoDuration, audioDuration);
    // One kind of stream: its duration is the total, not the missing stream's -1.
    if (!hasVideo()) total = audioDuration;
    if (!hasAudio()) total = videoDuration;
    info->setDuration(total);
    return info;
}

// The setters' results are ignored, so on a bound info this changes nothing and reports nothing;
// call it on a fresh one.
void FileProbe::ApplyTo(AudioSourceInfo& info) const {
    info.setChannel(streams.audio.channels);
    info.setSampleRate(streams.audio.sampleRate);
    info.setFormat(static_cast<SoundFormat>(streams.audio.sampleFormat));
}

void FileProbe::ApplyTo(VideoSourceInfo& info) const {
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
    // numbers.
    info.setSize(static_cast<uint32_t>(std::max(streams.video.width, 0)),
                 static_cast<uint32_t>(std::max(streams.video.height, 0)));
    VideoDisplayMatrix::Transform t;
    t.flipHorizontal = streams.video.hFlip ? 1 : 0;
    t.flipVertical = streams.video.vFlip ? 1 : 0;
    // Brings the angle into 0 to 359, as % keeps the sign: -90 stays -90, plus 360 is 270; 450
    // becomes 90, then 450, then 90.
    t.rotation = static_cast<uint32_t>(((streams.video.rotation % 360) + 360) % 360);
    info.getDisplayMatrix()->setTransform(t);
}

}  // namespace zerivo::nerbo::media_source
