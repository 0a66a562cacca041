/*
 * Remuxes a list of files into one. Each part gets a demuxer of its own; its packets are moved by
 * the end time of the parts before it and handed to a single muxer whose tracks are set up from
 * part 0. VideoStitch takes both tracks from the parts, while VideoStitch2 pulls audio from a
 * second demuxer just far enough to keep up with the video, so SetDubAudio has to be called first.
 * Bad arguments, an unusable dub or a failed muxer Init return at once; other exits from the part
 * loop still close the muxer, report, and return the first failure.
 */
#include "engine/media/container/VideoStitcher.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/base/FileUtils.h"
#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/FFmpegMuxer.h"
#include "engine/media/container/MediaInfoParser.h"

namespace zerivo::nerbo {

namespace detail {
namespace {

constexpr const char* kVideoStitcherTag = "VideoStitcher";

bool IsInfo(uint32_t type) {
    return type == zerivo::nerbo::kPacketVideoInfo || type == zerivo::nerbo::kPacketAudioInfo;
}

// The first failure wins.
void Keep(int32_t* result, int32_t ret) {
    if (*result == 0 && ret != 0) *result = ret;
}

}  // namespace
}  // namespace detail

VideoStitcher::VideoStitcher(EventSink sink) : sink_(std::move(sink)) {}

// Stores the values and opens nothing, so a missing file or a start past its end shows up later,
// as the result of VideoStitch2.
int32_t VideoStitcher::SetDubAudio(const std::string& path, int64_t start_time, int64_t duration) {
    mDubAudioPath = path;
    mDubStartTime = start_time;
    mDubDuration = duration;
    return 0;
}

// Opening dst truncates it, so src and dst must be different files; VideoStitch has compared them
// before it gets here.
int32_t VideoStitcher::CopyPart(const std::string& src, const std::string& dst) {
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher open file failed, dst %d src %d",
                       out ? 1 : 0, in ? 1 : 0);
        return kStitchErrorCopyOrOpen;
    }
    // Inserting a stream buffer sets the fail bit when no character goes through, so an empty
    // source also ends in kStitchErrorCopyOrOpen.
    out << in.rdbuf();
    // Pushes the buffered tail out before the check below. Without it a full disk might show only
    // when the destructor closes the file, after 0 was returned.
    out.flush();
    if (!out || in.bad()) {
        CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher copy failed, dst %s", dst.c_str());
        return kStitchErrorCopyOrOpen;
    }
    return 0;
}

// Reads the properties back from the file on disk, so the muxer must be closed first. It also runs
// after a stitch that failed part way; a file that stat cannot find is reported with size 0.
void VideoStitcher::Report(const std::string& output, int64_t report_id) {
    int64_t size = 0;
    struct stat st {};
    if (stat(output.c_str(), &st) == 0) size = static_cast<int64_t>(st.st_size);
    MediaInfoParser info;
    info.Start(output);
    // A null passed for %s is undefined behaviour, so a key without a value becomes the text
    // unknow and the report keeps its twelve fields.
    auto value = [&info](int32_t key) {
        const char* v = info.GetValue(key);
        return v ? v : "unknow";
    };
    char text[2048];
    std::snprintf(text, sizeof(text),
                  "a_duration=%s&v_duration=%s&file_duration=%s&width=%s&height=%s&codec=%s&"
                  "format=%s&fps=%s&bitrate=%s&gop=%s&rotation=%s&size=%s",
                  value(kInfoAudioDuration), value(kInfoVideoDuration), value(kInfoDuration),
                  value(kInfoWidth), value(kInfoHeight), value(kInfoVideoCodec),
                  value(kInfoFormatName), value(kInfoFps), value(kInfoVideoBitRate),
                  value(kInfoGopSize), value(kInfoRotation), std::to_string(size).c_str());
    info.Release();
    if (sink_) {
        sink_(report_id, kStitchEventId, 0, text);
    } else {
        CONTAINER_LOGI(detail::kVideoStitcherTag, "report %lld event %u: %s",
                       static_cast<long long>(report_id), kStitchEventId, text);
    }
}

int32_t VideoStitcher::VideoStitch(const std::vector<std::string>& paths, int32_t count,
                                   const std::string& output, int64_t report_id) {
    CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitch, outputPath %s. input count %d",
                   output.c_str(), count);
    if (paths.empty() || count < 1 || static_cast<size_t>(count) > paths.size()) {
        CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher get illegal input");
        return kStitchErrorInput;
    }
    // Writing the output would destroy a part before it is read.
    for (int32_t i = 0; i < count; ++i) {
        if (avbase::util::SameFile(paths[static_cast<size_t>(i)], output)) {
            CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher output %s is part %d",
                           output.c_str(), i);
            return kStitchErrorInput;
        }
    }
    // A lone part needs no shift, so its bytes are copied as they are and the size and codec
    // checks below do not apply. A failed copy returns without a report.
    if (count == 1) {
        const int32_t ret = CopyPart(paths[0], output);
        if (ret != 0) return ret;
        Report(output, report_id);
        return 0;
    }

    FFmpegMuxer muxer;
    int32_t result = 0;
    int64_t offset = 0;
    int64_t video_end = 0;
    int64_t audio_end = 0;
    int32_t last_width = 0;
    int32_t last_height = 0;
    int64_t last_frames = 0;
    for (int32_t i = 0; i < count && result == 0; ++i) {
        const std::string& path = paths[static_cast<size_t>(i)];
        auto demuxer = std::make_unique<FFmpegDemuxer>();
        const int32_t opened = demuxer->Init(path);
        if (opened != 0) {
            CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher demxuer init error");
            result = opened;
            break;
        }
        demuxer->SetStreamMask(kMaskVideo | kMaskAudio);
        const DemuxStreamParam params = demuxer->GetStreamParam();
        CONTAINER_LOGI(
            detail::kVideoStitcherTag, "VideoStreamParam frameCount = %d, width = %d, height = %d",
            static_cast<int>(params.video.frameCount), params.video.width, params.video.height);
        // The output's video track is described by part 0, so a part of another size is refused.
        // last_frames is 0 until a part has been probed, which exempts the first one; a part
        // probed with frameCount 0 exempts its successor in the same way.
        if (last_frames != 0 &&
            (params.video.width != last_width || params.video.height != last_height)) {
            CONTAINER_LOGE(detail::kVideoStitcherTag,
                           "VideoStitcher video param not same path:%s, lastWidth:%d, "
                           "lastHeight:%d, curWidth:%d, curHeight:%d",
                           path.c_str(), last_width, last_height, params.video.width,
                           params.video.height);
            result = kStitchErrorSize;
            break;
        }
        last_width = params.video.width;
        last_height = params.video.height;
        last_frames = params.video.frameCount;
        // Both codecs of part 0 must be known, since the muxer gets a video and an audio track
        // from them. Later parts are compared by size alone; that their codecs match is up to the
        // caller.
        if (i == 0) {
            if (params.video.codecId == kVideoCodecUnknown ||
                params.audio.codecId == kAudioCodecUnknown) {
                result = kStitchErrorCopyOrOpen;
                break;
            }
            if (muxer.Init(MuxerConfig::StreamCopy(output, params.video, params.audio)) < 0) {
                CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher muxer init error ");
                return kStitchErrorCopyOrOpen;  // the muxer and the demuxer close on the way out
            }
        }
        while (auto p = demuxer->ReadPacket()) {
            const bool negative = p->pts < 0 || p->dts < 0;
            if (IsVideoPacketType(p->flags)) {
                // A negative decode time alone is the decoder delay of B-frames: that packet
                // (often the key frame) is shown and must stay.
                if (p->pts < 0) continue;
                // Both times move by the same amount, which keeps the distance between decoding
                // and display. With offset 2000000, a packet with pts 0 and dts -33333 goes out
                // with 2000000 and 1966667.
                p->pts += offset;
                p->dts += offset;
                // Packets arrive in decoding order, so the last one read need not be the last one
                // shown. After a frame ending at 133000, a B-frame ending at 99000 must not pull
                // the end back.
                video_end = std::max(video_end, p->pts + p->GetDuration());
                CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitcher write video packet:%lli",
                               static_cast<long long>(p->pts));
            } else if (IsAudioPacketType(p->flags)) {
                // Negative audio of a later part would land before the join, over the previous
                // part's sound, so it is dropped. In part 0 it passes unshifted, as offset is
                // still 0, and leaves audio_end alone.
                if (negative) {
                    if (i != 0) continue;  // the first part's encoder priming is kept
                } else {
                    if (p->discard && i != 0) continue;
                    p->pts += offset;
                    p->dts += offset;
                    audio_end = std::max(audio_end, p->pts + p->GetDuration());
                    CONTAINER_LOGD(detail::kVideoStitcherTag,
                                   "VideoStitcher write audio idx:%d pts :%lli dts:%lli", i,
                                   static_cast<long long>(p->pts), static_cast<long long>(p->dts));
                }
            } else if (detail::IsInfo(p->flags)) {
                // The muxer was set up from part 0, so the info packets of later parts are
                // dropped.
                if (i != 0) continue;
                CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitcher write info packet:%d",
                               static_cast<int>(p->flags));
            }
            // A failed write ends the whole stitch here; VideoStitch2 notes the code and reads on.
            const int32_t ret = muxer.WritePacket(p);
            if (ret != 0) {
                result = ret;
                break;
            }
        }
        if (result != 0) break;
        CONTAINER_LOGD(detail::kVideoStitcherTag,
                       "VideoStitcher demuxer read null packet , skip cur part");
        // Assigned, not added: both ends already contain the previous offset. Taking the later one
        // keeps the next part from overlapping either track. With video ending at 2000000 and
        // audio at 2021000, the next part starts at 2021000 and the video has a gap of 21000.
        offset = std::max(video_end, audio_end);
        CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitcher part %d finished ,duration %lli",
                       i + 1, static_cast<long long>(offset));
    }
    // Reached after a failure too. A code already in result stays, even when closing the muxer
    // gives another one.
    detail::Keep(&result, muxer.UnInit(0));
    Report(output, report_id);
    return result;
}

// The dub is opened, checked against its start time and read once before the muxer exists, so a
// failure up to there returns its code without writing the output or reporting.
int32_t VideoStitcher::VideoStitch2(const std::vector<std::string>& paths, int32_t count,
                                    const std::string& output, int64_t report_id) {
    CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitch2, outputPath %s. input count %d",
                   output.c_str(), count);
    if (paths.empty() || count < 1 || static_cast<size_t>(count) > paths.size()) {
        CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher get illegal input");
        return kStitchErrorInput;
    }
    // A single part goes through the dub path too: copying it would lose the dub audio.

    FFmpegDemuxer dub;
    dub.SetStreamMask(kMaskAudio);
    const int32_t dub_ret = dub.Init(mDubAudioPath);
    if (dub_ret != 0) {
        CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher demxuer init error %s : rv %d",
                       mDubAudioPath.c_str(), dub_ret);
        return dub_ret;
    }
    const AudioStreamParam dub_param = dub.GetStreamParam().audio;
    // A start equal to the duration is refused as well: for a dub of 10000000 microseconds,
    // 9999999 passes and 10000000 gives kStitchErrorDubRange.
    if (dub_param.duration <= mDubStartTime) {
        CONTAINER_LOGE(
            detail::kVideoStitcherTag, "VideoStitcher aParam.duration %lld <= mDubStartTime %lld",
            static_cast<long long>(dub_param.duration), static_cast<long long>(mDubStartTime));
        return kStitchErrorDubRange;
    }
    if (mDubStartTime != 0) dub.Seek(mDubStartTime, false, false);
    // A look-ahead of one packet: dub audio that is not due yet waits here between calls of
    // lay_dub. Once it stays null, the dub has ended and the rest of the video is written without
    // it.
    std::shared_ptr<Packet> held = dub.ReadPacket();
    if (!held) {
        CONTAINER_LOGE(detail::kVideoStitcherTag, "dub audio no packet?");
        return kStitchErrorDubEmpty;
    }

    FFmpegMuxer muxer;
    int32_t result = 0;
    int64_t offset = 0;
    int64_t video_end = 0;
    int64_t audio_end = 0;
    int64_t loop_offset = 0;
    // audio_end starts at 0 and only grows, so -1 cannot match it and the first wrap is never
    // taken for a pass without progress.
    int64_t audio_end_at_last_loop = -1;

    // Writes dub audio up to the video written so far, looping the chosen range.
    auto lay_dub = [&]() {
        while (held) {
            // Dub time becomes output time: with a range starting at 5000000 and a pass laid from
            // 3000000 on, a packet at 5020000 goes to 3020000.
            const int64_t t = held->pts - mDubStartTime + loop_offset;
            // held is still unchanged here, so the next call computes t afresh from the dub's own
            // time; shifting the packet before this return would shift it twice. A packet that
            // starts before video_end is written whole, so the audio may run past the video by
            // part of one packet.
            if (t >= video_end) return;
            held->pts = t;
            held->dts = held->dts - mDubStartTime + loop_offset;
            if (IsAudioPacketType(held->flags)) {
                audio_end = std::max(audio_end, t + held->GetDuration());
            }
            detail::Keep(&result, muxer.WritePacket(held));
            held = dub.ReadPacket();
            // The end of the file and the end of the range both finish a pass. With start 5000000
            // and duration 2000000, a packet read at 7010000 is thrown away and the dub goes back
            // to its start.
            if (!held || held->pts > mDubStartTime + mDubDuration) {
                held.reset();
                // A pass that added no audio cannot make progress: the dub has ended.
                if (audio_end == audio_end_at_last_loop) return;
                audio_end_at_last_loop = audio_end;
                dub.Seek(mDubStartTime, false, false);
                held = dub.ReadPacket();
                // audio_end includes the duration of the last packet written, so the next pass
                // follows on without a gap.
                loop_offset = audio_end;
            }
        }
    };

    for (int32_t i = 0; i < count; ++i) {
        const std::string& path = paths[static_cast<size_t>(i)];
        auto demuxer = std::make_unique<FFmpegDemuxer>();
        demuxer->SetStreamMask(kMaskVideo);
        const int32_t opened = demuxer->Init(path);
        if (opened != 0) {
            CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher demxuer init error %s : rv %d",
                           path.c_str(), opened);
            detail::Keep(&result, opened);
            break;
        }
        const DemuxStreamParam params = demuxer->GetStreamParam();
        if (i == 0) {
            if (params.video.codecId == kVideoCodecUnknown ||
                dub_param.codecId == kAudioCodecUnknown) {
                detail::Keep(&result, kStitchErrorCopyOrOpen);
                break;
            }
            if (muxer.Init(MuxerConfig::StreamCopy(output, params.video, dub_param)) < 0) {
                CONTAINER_LOGE(detail::kVideoStitcherTag, "VideoStitcher muxer init error ");
                return kStitchErrorCopyOrOpen;
            }
        }
        while (auto p = demuxer->ReadPacket()) {
            if (IsVideoPacketType(p->flags)) {
                if (p->pts < 0) continue;  // as in VideoStitch: negative decode times stay
                p->pts += offset;
                p->dts += offset;
                video_end = std::max(video_end, p->pts + p->GetDuration());
                CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitcher write video packet:%lli",
                               static_cast<long long>(p->pts));
            } else if (p->flags == kPacketVideoInfo) {
                if (i != 0) continue;
                CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitcher write info packet:%d",
                               static_cast<int>(p->flags));
            }
            detail::Keep(&result, muxer.WritePacket(p));
            // Runs after each packet, when video_end may just have grown, so the audio is
            // interleaved with the video instead of piling up at the end.
            lay_dub();
        }
        CONTAINER_LOGD(detail::kVideoStitcherTag,
                       "VideoStitcher demuxer read null packet , skip cur part");
        // Only the video sets the offset. The dub runs on across the joins and knows nothing of
        // parts.
        offset = video_end;
        CONTAINER_LOGD(detail::kVideoStitcherTag, "VideoStitcher part %d finished ,duration %lli",
                       i + 1, static_cast<long long>(offset));
    }
    detail::Keep(&result, muxer.UnInit(0));
    dub.UnInit();
    Report(output, report_id);
    return result;
}

}  // namespace zerivo::nerbo
