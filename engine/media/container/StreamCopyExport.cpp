/*
 * Copies a time range of a media file's first video and audio streams into a new MP4 without
 * re-encoding, on a thread of its own. Start launches that thread, which passes the outcome of Run
 * to Finish. Run opens the input, seeks, sets up the output streams and takes each packet through
 * a time shift, the range test, rescaling and timestamp repair before the muxer gets it. Finish
 * removes an unusable output, publishes the result and calls the completion last. The mutex guards
 * the result, while cancellation and progress are atomics shared with the callers.
 */
#include "engine/media/container/StreamCopyExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/FFmpegLog.h"
#include "engine/media/container/FFmpegPtr.h"
#include "platform/MutexLock.h"
#include "platform/ThreadName.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kStreamCopyTag = "StreamCopyExport";
constexpr AVRational kStreamCopyMicros = {1, AV_TIME_BASE};

// One copied stream and ffmpeg's stream-copy state for it.
struct StreamCopyTrack {
    // Both streams belong to the format contexts held in Run, so a track must not outlive them.
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    bool audio = false;
    bool started = false;  // a key frame has been written
    bool closed = false;   // the range has ended for this stream
    // Predicted decoding time of the next packet, in microseconds from the start of the range;
    // used when that packet carries none.
    int64_t nextDtsUs = AV_NOPTS_VALUE;
    // Decoding time last handed to the muxer, in the output stream's time base, so it must not be
    // compared with nextDtsUs.
    int64_t lastMuxDts = AV_NOPTS_VALUE;
};

StreamCopyResult StreamCopyFailure(int32_t code, std::string message) {
    CONTAINER_LOGE(kStreamCopyTag, "%s (%d)", message.c_str(), code);
    return {StreamCopyStatus::kFailed, code, std::move(message)};
}

StreamCopyResult StreamCopyAvFailure(const char* what, const std::string& path, int code) {
    return StreamCopyFailure(code,
                             std::string(what) + " " + path + ": " + ffmpeg_ptr::ErrorText(code));
}

// True when both paths name one existing file (the same device and inode).
bool StreamCopySameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // An output that does not exist yet fails stat and counts as different. Device and inode also
    // match links and other spellings of one path, which matters because opening the output for
    // writing would empty the input.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The first stream of the type, cover pictures left out; null when there is none.
AVStream* StreamCopyFirst(AVFormatContext* ic, AVMediaType type) {
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type != type) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        return st;
    }
    return nullptr;
}

// The output stream's set-up as ffmpeg's stream copy makes it: parameters, a codec tag the
// format knows for the codec, the codec's time base as the muxer's hint, side data (the display
// matrix among it), rates, aspect, disposition and metadata.
int StreamCopyAddStream(AVFormatContext* oc, StreamCopyTrack* track) {
    const AVStream* in = track->in;
    AVStream* out = avformat_new_stream(oc, nullptr);
    if (!out) return AVERROR(ENOMEM);
    int ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
    if (ret < 0) return ret;
    uint32_t tag = 0;
    unsigned int known = 0;
    // The input's tag is kept when the format has no tag table, when its table maps the tag to
    // this codec, or when it lists no tag for the codec. Otherwise the tag stays 0 and the muxer
    // chooses one.
    if (!oc->oformat->codec_tag ||
        av_codec_get_id(oc->oformat->codec_tag, in->codecpar->codec_tag) ==
            in->codecpar->codec_id ||
        !av_codec_get_tag2(oc->oformat->codec_tag, in->codecpar->codec_id, &known)) {
        tag = in->codecpar->codec_tag;
    }
    out->codecpar->codec_tag = tag;
    out->time_base = av_add_q(av_stream_get_codec_timebase(in), AVRational{0, 1});
    // A codec time base that is zero or negative cannot serve as a hint, so the input stream's own
    // is used.
    if (out->time_base.num <= 0 || out->time_base.den <= 0) out->time_base = in->time_base;
    if (in->duration > 0) out->duration = av_rescale_q(in->duration, in->time_base, out->time_base);
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData& sd = in->side_data[i];
        uint8_t* data = av_stream_new_side_data(out, sd.type, sd.size);
        if (!data) return AVERROR(ENOMEM);
        std::memcpy(data, sd.data, sd.size);
    }
    if (track->audio) {
        // Zero leaves the alignment unset. For MP3 just these three values are dropped; another
        // value is copied as it is.
        if (out->codecpar->codec_id == AV_CODEC_ID_AC3 ||
            (out->codecpar->codec_id == AV_CODEC_ID_MP3 &&
             (out->codecpar->block_align == 1 || out->codecpar->block_align == 1152 ||
              out->codecpar->block_align == 576))) {
            out->codecpar->block_align = 0;
        }
    } else {
        out->avg_frame_rate = in->avg_frame_rate;
        out->r_frame_rate = in->r_frame_rate;
        if (in->sample_aspect_ratio.num) {
            out->sample_aspect_ratio = in->sample_aspect_ratio;
            out->codecpar->sample_aspect_ratio = in->sample_aspect_ratio;
        }
    }
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
    track->out = out;
    return 0;
}

// ffmpeg's guard before the muxer: a decoding time after the presentation time is replaced by the
// median guess, and decoding times never fall.
void StreamCopyFixTimestamps(const AVFormatContext* oc, StreamCopyTrack* track, AVPacket* pkt) {
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
        // Sum minus smallest minus largest leaves the median. With pts 100, dts 103 and a last
        // written dts of 100, the candidates are 100, 103 and 101, so both times become 101.
        const int64_t last = track->lastMuxDts + 1;
        pkt->pts = pkt->pts + pkt->dts + last - std::min({pkt->pts, pkt->dts, last}) -
                   std::max({pkt->pts, pkt->dts, last});
        pkt->dts = pkt->pts;
    }
    if (pkt->dts != AV_NOPTS_VALUE && track->lastMuxDts != AV_NOPTS_VALUE) {
        // A strict format needs a rise of at least 1: after 200, a packet at dts 200 and pts 200
        // moves to 201 for both, while a pts of 205 would stay. A format with AVFMT_TS_NONSTRICT
        // accepts 200 again.
        const int64_t max = track->lastMuxDts + ((oc->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
        if (pkt->dts < max) {
            if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts) {
                pkt->pts = std::max(pkt->pts, max);
            }
            pkt->dts = max;
        }
    }
    track->lastMuxDts = pkt->dts;
}

// The decoding time of a (shifted) packet in microseconds as ffmpeg tracks it for stream copy:
// the packet's own, else the guess from the previous one; and the guess for the next packet.
int64_t StreamCopyPacketTime(StreamCopyTrack* track, const AVPacket* pkt) {
    const AVStream* in = track->in;
    int64_t dts = track->nextDtsUs;
    if (pkt->dts != AV_NOPTS_VALUE) {
        dts = av_rescale_q(pkt->dts, in->time_base, kStreamCopyMicros);
    } else if (dts == AV_NOPTS_VALUE) {
        dts = pkt->pts != AV_NOPTS_VALUE ? av_rescale_q(pkt->pts, in->time_base, kStreamCopyMicros)
                                         : 0;
    }
    int64_t next = dts;
    if (track->audio && in->codecpar->sample_rate > 0 && in->codecpar->frame_size > 0) {
        // 1024 samples at 48000 Hz advance the guess by 21333 us. The cast comes first because the
        // product can exceed 32 bits, as it does for 4096 samples.
        next += static_cast<int64_t>(AV_TIME_BASE) * in->codecpar->frame_size /
                in->codecpar->sample_rate;
    } else if (pkt->duration > 0) {
        next += av_rescale_q(pkt->duration, in->time_base, kStreamCopyMicros);
    } else if (!track->audio && in->avg_frame_rate.num > 0 && in->avg_frame_rate.den > 0) {
        // Last resort for video without a packet duration: one frame at the average rate, so 30
        // frames per second add 33333 us. If no case applies, the guess stays at the current time.
        next += av_rescale_q(1, av_inv_q(in->avg_frame_rate), kStreamCopyMicros);
    }
    track->nextDtsUs = next;
    return dts;
}

}  // namespace

StreamCopyExport::StreamCopyExport(StreamCopyOptions options) : options_(std::move(options)) {}

StreamCopyExport::~StreamCopyExport() {
    // Setting the flag before the join lets Run stop at its next check, so destruction need not
    // wait for the rest of the range.
    Cancel();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own completion: the thread ends once the completion returns.
        thread_.detach();
        return;
    }
    thread_.join();
}

int32_t StreamCopyExport::Start(Completion completion) {
    // Held until the thread is stored. Finish needs the same lock to publish, so a very short
    // export cannot have its final status overwritten by kExporting, and thread_ is already
    // assigned when the completion runs.
    platform::MutexLock lock(mutex_);
    if (started_) {
        CONTAINER_LOGE(kStreamCopyTag, "Start: already started");
        return kStreamCopyErrorStarted;
    }
    // Stays set even if the thread cannot be created, so an object serves one export and a second
    // call gets kStreamCopyErrorStarted.
    started_ = true;
    result_.status = StreamCopyStatus::kExporting;
    try {
        thread_ = std::thread([this, completion = std::move(completion)] {
            platform::SetCurrentThreadName("zanfo.StreamCopy");
            Finish(Run(), completion);
        });
    } catch (const std::system_error& e) {
        CONTAINER_LOGE(kStreamCopyTag, "Start: no thread: %s", e.what());
        // The completion is not called on this path; the caller learns of the failure from the
        // return value or result().
        result_ = {StreamCopyStatus::kFailed, kStreamCopyErrorThread, "no thread"};
        return kStreamCopyErrorThread;
    }
    return 0;
}

// Does not wait. Run looks at the flag on entry, before each packet read and before the trailer; a
// request after that last look no longer changes the outcome.
void StreamCopyExport::Cancel() {
    cancelled_.store(true, std::memory_order_release);
}

StreamCopyStatus StreamCopyExport::status() const {
    platform::MutexLock lock(mutex_);
    return result_.status;
}

StreamCopyResult StreamCopyExport::result() const {
    platform::MutexLock lock(mutex_);
    return result_;
}

void StreamCopyExport::RaiseProgress(double value) {
    value = std::clamp(value, 0.0, 1.0);
    double seen = progress_.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, and the loop ends once the stored value is at least as high.
    // Progress therefore never falls when the streams' times interleave: 0.4 after 0.6 changes
    // nothing.
    while (value > seen &&
           !progress_.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
    }
}

void StreamCopyExport::Finish(StreamCopyResult result, const Completion& completion) {
    if (result.status != StreamCopyStatus::kCompleted && outputCreated_) {
        // What was written is no usable file. A file this export did not create stays.
        if (::unlink(options_.output.c_str()) != 0 && errno != ENOENT) {
            CONTAINER_LOGW(kStreamCopyTag, "cannot remove %s: %s", options_.output.c_str(),
                           std::strerror(errno));
        }
    } else {
        RaiseProgress(1.0);
    }
    CONTAINER_LOGI(kStreamCopyTag, "export of %s ended: status %d, code %d",
                   options_.output.c_str(), static_cast<int>(result.status), result.code);
    {
        platform::MutexLock lock(mutex_);
        result_ = result;
    }
    // Called last and outside the lock, since it may call status() or result(), or destroy this
    // object. No member may be touched after it.
    if (completion) completion(result);
}

StreamCopyResult StreamCopyExport::Run() {
    const StreamCopyOptions& o = options_;
    const StreamCopyResult cancelled{StreamCopyStatus::kCancelled, 0, {}};
    if (cancelled_.load(std::memory_order_acquire)) return cancelled;
    // A start of 0 is valid but a duration of 0 is not; progress is later divided by the duration.
    if (o.startUs < 0 || o.durationUs <= 0) {
        return StreamCopyFailure(kStreamCopyErrorRange,
                                 "bad range: start " + std::to_string(o.startUs) +
                                     " us, duration " + std::to_string(o.durationUs) + " us");
    }
    if (o.input.empty() || o.output.empty()) {
        return StreamCopyFailure(AVERROR(EINVAL), "input or output path is empty");
    }
    if (StreamCopySameFile(o.input, o.output)) {
        return StreamCopyFailure(kStreamCopyErrorSameFile,
                                 "output " + o.output + " is the input " + o.input);
    }

    RouteFFmpegLog();
    AVFormatContext* raw_in = nullptr;
    ffmpeg_ptr::Dict in_opts;
    av_dict_set(in_opts.address(), "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    int ret = avformat_open_input(&raw_in, o.input.c_str(), nullptr, in_opts.address());
    if (ret < 0) return StreamCopyAvFailure("cannot open", o.input, ret);
    // Ownership is taken right after the open succeeds, so the returns below release the input. A
    // failed open has already freed its context.
    ffmpeg_ptr::InputPtr ic(raw_in);
    ret = avformat_find_stream_info(ic.get(), nullptr);
    if (ret < 0) return StreamCopyAvFailure("no stream information in", o.input, ret);

    std::vector<StreamCopyTrack> tracks;
    if (o.copyVideo) {
        if (AVStream* st = StreamCopyFirst(ic.get(), AVMEDIA_TYPE_VIDEO)) {
            tracks.push_back({st, nullptr, false});
        }
    }
    if (o.copyAudio) {
        if (AVStream* st = StreamCopyFirst(ic.get(), AVMEDIA_TYPE_AUDIO)) {
            tracks.push_back({st, nullptr, true});
        }
    }
    if (tracks.empty()) {
        return StreamCopyFailure(kStreamCopyErrorNoStream, "no stream to copy in " + o.input);
    }
    // Maps an input stream index to a position in tracks, -1 for streams not copied. With audio at
    // index 0 and video at 1 it holds {1, 0}, because video is added first.
    std::vector<int> track_of(ic->nb_streams, -1);
    for (size_t i = 0; i < tracks.size(); ++i) {
        track_of[static_cast<size_t>(tracks[i].in->index)] = static_cast<int>(i);
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (track_of[i] < 0) ic->streams[i]->discard = AVDISCARD_ALL;
    }

    // The seek and shift of an input -ss: the range starts at S past the file's start time.
    int64_t timestamp = o.startUs;
    // With a start of 2000000 us in a file that begins at 500000, the target is 2500000. Its
    // negative becomes the packet shift, so a packet at 2500000 lands at 0.
    if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
    int64_t seek_timestamp = timestamp;
    if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            if (ic->streams[i]->codecpar->video_delay) {
                // Streams that reorder pictures have decoding times ahead of presentation times,
                // so a format that does not seek by pts is asked for a point 130434 us earlier.
                // The shift still uses timestamp, so the zero point does not move.
                seek_timestamp -= 3 * AV_TIME_BASE / 23;
                break;
            }
        }
    }
    // The upper bound equals the target, asking for a position at or before it, from which the
    // pictures at the start can be decoded.
    ret = avformat_seek_file(ic.get(), -1, INT64_MIN, seek_timestamp, seek_timestamp, 0);
    if (ret < 0) {
        CONTAINER_LOGW(kStreamCopyTag, "%s: cannot seek to %lld us: %s", o.input.c_str(),
                       static_cast<long long>(timestamp), ffmpeg_ptr::ErrorText(ret).c_str());
    }
    const int64_t ts_offset = -timestamp;

    AVFormatContext* raw_out = nullptr;
    ret = avformat_alloc_output_context2(&raw_out, nullptr, "mp4", o.output.c_str());
    if (ret < 0 || !raw_out) return StreamCopyAvFailure("no MP4 muxer for", o.output, ret);
    ffmpeg_ptr::OutputPtr oc(raw_out);
    for (StreamCopyTrack& track : tracks) {
        ret = StreamCopyAddStream(oc.get(), &track);
        if (ret < 0) return StreamCopyAvFailure("cannot add a stream to", o.output, ret);
    }
    av_dict_copy(&oc->metadata, ic->metadata, 0);
    ret = avio_open(&oc->pb, o.output.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) return StreamCopyAvFailure("cannot create", o.output, ret);
    // Set once the open has succeeded: from here an unsuccessful end makes Finish delete the path,
    // while earlier failures leave alone what stood there.
    outputCreated_ = true;
    ffmpeg_ptr::Dict out_opts;
    // The muxer moves the index ahead of the media data while writing the trailer, so work remains
    // after the last packet.
    av_dict_set(out_opts.address(), "movflags", "+faststart", 0);
    ret = avformat_write_header(oc.get(), out_opts.address());
    if (ret < 0) return StreamCopyAvFailure("cannot write the header of", o.output, ret);

    ffmpeg_ptr::PacketPtr pkt = ffmpeg_ptr::MakePacket();
    if (!pkt) return StreamCopyFailure(AVERROR(ENOMEM), "no packet");
    size_t open_tracks = tracks.size();
    int64_t written = 0;
    while (open_tracks > 0) {
        if (cancelled_.load(std::memory_order_acquire)) return cancelled;
        ret = av_read_frame(ic.get(), pkt.get());
        if (ret == AVERROR_EOF) break;
        if (ret < 0) return StreamCopyAvFailure("cannot read", o.input, ret);
        const int index = pkt->stream_index;
        // Packets of discarded streams may still arrive, and some formats add streams while being
        // read, so the index is checked against the table's size too.
        if (index < 0 || static_cast<size_t>(index) >= track_of.size() || track_of[index] < 0) {
            av_packet_unref(pkt.get());
            continue;
        }
        StreamCopyTrack& track = tracks[static_cast<size_t>(track_of[index])];
        const AVRational tb = track.in->time_base;
        // The shift is converted to the track's own units: -2500000 us is -225000 in a 1/90000
        // time base.
        const int64_t shift = av_rescale_q(ts_offset, kStreamCopyMicros, tb);
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
        // Runs before the tests that drop packets, so the guess for the next decoding time also
        // advances over dropped ones.
        const int64_t dts_us = StreamCopyPacketTime(&track, pkt.get());
        const bool skip_leading = !track.started && !(pkt->flags & AV_PKT_FLAG_KEY);
        if (track.closed || skip_leading) {
            av_packet_unref(pkt.get());
            continue;
        }
        // The end is exclusive: for a duration of 1000000, a packet at 999999 is copied and one at
        // 1000000 closes the track. Packets between the seek point and the start have negative
        // times and pass, as later pictures may depend on them.
        if (dts_us >= o.durationUs) {
            track.closed = true;
            // Counted once per track, because later packets of a closed track are dropped above.
            // At zero the loop ends without reading the rest of the input.
            --open_tracks;
            av_packet_unref(pkt.get());
            continue;
        }
        if (track.audio && pkt->dts != AV_NOPTS_VALUE) pkt->pts = pkt->dts;
        pkt->stream_index = track.out->index;
        pkt->pos = -1;
        // The output time base is read here, not earlier, because writing the header may have
        // changed it. The repair below compares against times in this unit, so it must follow.
        av_packet_rescale_ts(pkt.get(), tb, track.out->time_base);
        StreamCopyFixTimestamps(oc.get(), &track, pkt.get());
        // The muxer takes over the packet's reference and leaves pkt blank, so no unref is needed
        // before the next read.
        ret = av_interleaved_write_frame(oc.get(), pkt.get());
        if (ret < 0) return StreamCopyAvFailure("cannot write a packet to", o.output, ret);
        track.started = true;
        ++written;
        RaiseProgress(static_cast<double>(dts_us) / static_cast<double>(o.durationUs));
    }
    if (cancelled_.load(std::memory_order_acquire)) return cancelled;
    // Reached, for example, when the range starts beyond the last packet. The header is already on
    // disk, and the failure makes Finish remove the file.
    if (written == 0) {
        return StreamCopyFailure(kStreamCopyErrorEmpty, "no packet of " + o.input + " in [" +
                                                            std::to_string(o.startUs) + ", +" +
                                                            std::to_string(o.durationUs) + ") us");
    }
    ret = av_write_trailer(oc.get());
    if (ret < 0) return StreamCopyAvFailure("cannot finish", o.output, ret);
    // Closing flushes buffered bytes, so a write error may first show here; success is reported
    // after this check.
    ret = avio_closep(&oc->pb);
    if (ret < 0) return StreamCopyAvFailure("cannot close", o.output, ret);
    CONTAINER_LOGI(kStreamCopyTag, "%s: %lld packets of [%lld, +%lld) us from %s", o.output.c_str(),
                   static_cast<long long>(written), static_cast<long long>(o.startUs),
                   static_cast<long long>(o.durationUs), o.input.c_str());
    return {StreamCopyStatus::kCompleted, 0, {}};
}

}  // namespace zerivo::nerbo
