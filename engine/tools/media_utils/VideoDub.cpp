#include "engine/tools/media_utils/VideoDub.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/FFmpegMuxer.h"
#include "engine/media/container/Packet.h"
#include "engine/tools/media_utils/MediaPathChecks.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/MediaUtilsLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kDubTag = "VideoDub";

// Reads the dub's audio from its start, cut or looped at its range end. A loop whose pass gave no
// audio, or less than a hundredth of the range (a damaged file whose frames last next to
// nothing), ends the audio instead of seeking again: each pass costs a seek and a parse.
class DubAudioReader {
  public:
    DubAudioReader(FFmpegDemuxer* demuxer, int64_t start, int64_t duration, bool loop)
        : demuxer_(demuxer), start_(start), end_(start + duration), loop_(loop) {}

    // The next packet to write (configuration or frame); null when the audio is done.
    std::shared_ptr<Packet> Next() {
        while (!done_) {
            auto packet = demuxer_->ReadPacket();
            if (!packet) {
                if (!loop_ || !SeekBack()) done_ = true;
                continue;
            }
            if (!IsAudioPacketType(packet->flags)) return packet;
            // A seek may land before the range (on the container's index points): what ends
            // before the start is not part of the dub.
            const int64_t duration = std::max<int64_t>(0, packet->GetDuration());
            if (packet->pts + duration <= start_) continue;
            pass_duration_ += duration;
            if (packet->pts > end_ && (!loop_ || !SeekBack())) done_ = true;
            return packet;
        }
        return nullptr;
    }

  private:
    bool SeekBack() {
        if (pass_duration_ <= 0 || pass_duration_ < (end_ - start_) / 100) {
            MEDIA_UTILS_LOGW(kDubTag, "%lld us of audio from %lld on, the audio ends",
                             static_cast<long long>(pass_duration_),
                             static_cast<long long>(start_));
            return false;
        }
        pass_duration_ = 0;
        return demuxer_->Seek(start_, false, false) >= 0;
    }

    FFmpegDemuxer* demuxer_;
    int64_t start_;
    int64_t end_;
    bool loop_;
    bool done_ = false;
    int64_t pass_duration_ = 0;  // audio delivered since the last seek, microseconds
};

}  // namespace

void VideoDub::SetDubSource(const std::string& path, int64_t start, int64_t duration, bool loop) {
    dub_path_ = path;
    start_ = start;
    duration_ = duration;
    loop_ = loop;
}

int32_t VideoDub::Start(const std::string& output) {
    cancelled_.store(false);
    if (output.empty() || video_path_.empty() || dub_path_.empty()) {
        MEDIA_UTILS_LOGE(kDubTag, "start: a path is missing (video %d, dub %d, output %d)",
                         video_path_.empty() ? 0 : 1, dub_path_.empty() ? 0 : 1,
                         output.empty() ? 0 : 1);
        return kMediaUtilsNullPath;
    }
    if (RefuseNonRegularInput(kDubTag, dub_path_) || RefuseNonRegularInput(kDubTag, video_path_)) {
        return kDemuxErrorOpen;
    }
    if (RefuseOutputOverInput(kDubTag, output, {video_path_, dub_path_}))
        return kMediaUtilsNullPath;
    bool opened = false;
    const int32_t result = Run(output, &opened);
    if (result != 0 && opened) {
        MEDIA_UTILS_LOGW(kDubTag, "dub failed (%d), removing %s", result, output.c_str());
        ::unlink(output.c_str());
    }
    return result;
}

int32_t VideoDub::Run(const std::string& output, bool* output_opened) {
    FFmpegMuxer muxer;
    FFmpegDemuxer audio;
    FFmpegDemuxer video;
    int32_t result = audio.Init(dub_path_);
    if (result != 0) {
        MEDIA_UTILS_LOGE(kDubTag, "dub file %s does not open: %d", dub_path_.c_str(), result);
        return result;
    }
    result = video.Init(video_path_);
    if (result != 0) {
        MEDIA_UTILS_LOGE(kDubTag, "video file %s does not open: %d", video_path_.c_str(), result);
        return result;
    }
    video.SetStreamMask(kMaskVideo);
    audio.SetStreamMask(kMaskAudio);
    const VideoStreamParam v = video.GetStreamParam().video;
    const AudioStreamParam a = audio.GetStreamParam().audio;
    if (v.codecId == kVideoCodecUnknown || a.codecId == kAudioCodecUnknown) {
        MEDIA_UTILS_LOGE(kDubTag, "no video (%d) or no known dub audio (%d)", v.codecId, a.codecId);
        return kVideoDubNoStream;
    }
    if (start_ < 0 || start_ >= a.duration || duration_ <= 0) {
        MEDIA_UTILS_LOGE(kDubTag, "dub range %lld + %lld outside the dub audio (%lld)",
                         static_cast<long long>(start_), static_cast<long long>(duration_),
                         static_cast<long long>(a.duration));
        return kVideoDubBadRange;
    }
    if (audio.Seek(start_, false, false) < 0) {
        MEDIA_UTILS_LOGE(kDubTag, "dub seek to %lld failed", static_cast<long long>(start_));
        return kVideoDubBadRange;
    }

    const MuxerConfig config = MuxerConfig::StreamCopy(output, v, a);
    result = muxer.Init(config);
    if (result < 0) {
        MEDIA_UTILS_LOGE(kDubTag, "muxer init for %s failed: %d", output.c_str(), result);
        return result;
    }
    *output_opened = true;
    result = 0;

    DubAudioReader reader(&audio, start_, duration_, loop_);
    int64_t audio_time = 0;  // end of the audio written
    int64_t video_time = 0;  // time of the last video frame read
    // The audio follows the video's frames, but not past the video's declared duration: a frame
    // stamped hours past it (a damaged file) would otherwise have hours of looped audio written.
    const int64_t video_end = v.duration > 0 ? v.duration : std::numeric_limits<int64_t>::max();
    bool audio_done = false;
    while (result == 0) {
        if (cancelled_.load()) {
            MEDIA_UTILS_LOGI(kDubTag, "dub of %s cancelled", output.c_str());
            result = kVideoDubCancelled;
            break;
        }
        while (result == 0 && !audio_done && audio_time < std::min(video_time, video_end)) {
            auto packet = reader.Next();
            if (!packet) {
                audio_done = true;
                break;
            }
            if (IsAudioPacketType(packet->flags)) {
                packet->pts = audio_time;
                packet->dts = audio_time;
                audio_time += packet->GetDuration();
            }
            result = muxer.WritePacket(packet);
        }
        if (result != 0) break;
        auto packet = video.ReadPacket();
        if (!packet) break;
        if (IsVideoPacketType(packet->flags)) video_time = packet->pts;
        result = muxer.WritePacket(packet);
    }
    if (result != 0) MEDIA_UTILS_LOGE(kDubTag, "dub of %s ends with %d", output.c_str(), result);
    video.UnInit();
    audio.UnInit();
    const int32_t closed = muxer.UnInit(0);
    return result != 0 ? result : closed;
}

}  // namespace zerivo::nerbo
