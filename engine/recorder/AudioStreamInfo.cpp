// AudioStreamInfo::Parse: probes a music file for the recorded audio's format.

#include "engine/recorder/AudioStreamInfo.h"

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/Packet.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/media/container/FFmpegDemuxer.h"

#define ASI_LOG(level, ...)                                                                   \
    UMB_LOG_AS(level, ::umb_logger::kModuleFramework, "audio_stream_info", "AudioStreamInfo", \
               __VA_ARGS__)

namespace zerivo::nerbo {

namespace audio_stream_info_detail {

constexpr int32_t kBadMusic = -2;
// A compressed file's stated duration may fall short of its last decoded sample by a frame.
constexpr int64_t kDurationSlackUs = 50000;
// Config packets count towards this limit too.
constexpr int kPacketsToFirstAudio = 8;

}  // namespace audio_stream_info_detail

// Time of the first audible sample: the first non-config packet's pts plus its skipped samples.
// With pts 0 and 1105 samples to skip at 44100 Hz it is 25057 us, rounded up from 25056.7. It is 0
// when no such packet is found. Packets are consumed, so the demuxer is no longer at its start
// afterwards.
int64_t AudioContentStart(FFmpegDemuxer& demuxer, int32_t sampleRate) {
    demuxer.SetStreamMask(kMaskAudio);
    demuxer.SetInfoPacketsFirst(false);
    for (int i = 0; i < audio_stream_info_detail::kPacketsToFirstAudio; ++i) {
        const std::shared_ptr<Packet> packet = demuxer.ReadPacket();
        if (!packet) return 0;
        if (packet->IsConfig()) continue;
        const auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet);
        // Rounded up: a time before the first decoded frame's would ask for nothing.
        const int64_t skip =
            audio && sampleRate > 0
                ? (int64_t{audio->skipSamples} * 1000000 + sampleRate - 1) / sampleRate
                : 0;
        return packet->pts + skip;
    }
    return 0;
}

// For a file, the fields are written only after every check has passed, so a failing parse leaves
// the earlier values in place. An empty path is accepted with start and span unchecked, and takes
// mono 44100 Hz.
int32_t AudioStreamInfo::Parse(const std::string& musicPath, int64_t start, int64_t span) {
    namespace detail = audio_stream_info_detail;
    if (musicPath.empty()) {
        path.clear();
        startTime = start;
        duration = span;
        channels = 1;
        sampleRate = 44100;
        contentStart = 0;
        return 0;
    }
    if (start < 0 || span <= 0) {
        ASI_LOG(::umb_logger::kLevelError, "parser input music failed %s ret %d, span %lld %lld",
                musicPath.c_str(), detail::kBadMusic, static_cast<long long>(start),
                static_cast<long long>(span));
        return detail::kBadMusic;
    }
    FFmpegDemuxer demuxer;
    int32_t ret = demuxer.Init(musicPath);
    if (ret != 0) {
        ASI_LOG(::umb_logger::kLevelError, "parser input music failed %s ret %d", musicPath.c_str(),
                ret);
        demuxer.UnInit();
        return ret;
    }
    // A copy, still needed after UnInit below.
    const AudioStreamParam audio = demuxer.GetStreamParam().audio;
    const bool hasAudio =
        demuxer.GetAudioStreamIndex() >= 0 && audio.channels > 0 && audio.sampleRate > 0;
    const int64_t fileEnd = hasAudio ? demuxer.GetAudioDuration() : -1;
    const int64_t firstSample = hasAudio ? AudioContentStart(demuxer, audio.sampleRate) : 0;
    // Closed before the checks, so the returns below need no clean-up.
    demuxer.UnInit();
    if (!hasAudio) {
        ASI_LOG(::umb_logger::kLevelError, "parser input music failed %s ret %d, no audio",
                musicPath.c_str(), detail::kBadMusic);
        return detail::kBadMusic;
    }
    // start counts from the first audible sample but fileEnd does not, hence the subtraction. With
    // fileEnd 10000000 and firstSample 25057, the limit is 10024943 once the slack is added, so a
    // stretch ending at 10000000 passes and one ending at 10030000 fails. A fileEnd of 0 or below
    // is not tested at all.
    if (fileEnd > 0 && fileEnd - firstSample + detail::kDurationSlackUs < start + span) {
        ASI_LOG(::umb_logger::kLevelError,
                "parser input music failed %s ret %d, audio ends at %lld before %lld",
                musicPath.c_str(), detail::kBadMusic, static_cast<long long>(fileEnd),
                static_cast<long long>(start + span));
        return detail::kBadMusic;
    }
    path = musicPath;
    startTime = start;
    duration = span;
    channels = audio.channels;
    sampleRate = audio.sampleRate;
    contentStart = firstSample;
    return 0;
}

}  // namespace zerivo::nerbo
