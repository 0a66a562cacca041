/*
 * Plays a media file on a background thread, decoding picture and sound through separate demuxers.
 * Create starts the thread, which opens the streams, tells the status observers and then moves the
 * position forward in steps while the rate is above zero. A step sends sound through the tap to
 * the speaker file and turns video into the current picture. Impl holds the shared state:
 * decodeMutex covers decoding and is taken first, mutex covers status, rate and position, and
 * pictureMutex covers the picture. Seeks and tap or speaker changes run on the caller's thread,
 * between steps.
 */
#include "platform/player/MediaPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/SystemLog.h"
#include "platform/ThreadName.h"
#include "platform/audio/WavFileWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace media_player_detail {

// One deleter with an overload per FFmpeg type, so that Ff<T> picks the matching free function.
// Most of these functions take the address of the pointer and null it, which here affects just the
// local copy p.
struct FfDeleter {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
    void operator()(AVFrame* p) const { av_frame_free(&p); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(SwrContext* p) const { swr_free(&p); }
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
template <typename T>
using Ff = std::unique_ptr<T, FfDeleter>;

// The block size promised to a tap in prepare. PlayBlock returns early for longer blocks, so
// process is not handed more frames than that.
constexpr uint32_t kMaxTapFrames = 4096;

}  // namespace media_player_detail

using namespace media_player_detail;

// One stream of the file, decoded in order; its own demuxer so the streams advance apart.
struct MediaPlayer::Decoder {
    Ff<AVFormatContext> format;
    Ff<AVCodecContext> codec;
    Ff<AVPacket> packet{av_packet_alloc()};
    int stream = -1;
    AVRational timeBase{1, 1};
    // Set once the file has run out and the decoder has been told so; Seek clears it.
    bool drained = false;

    bool Open(const std::string& path, AVMediaType type) {
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
        // Ownership passes here, so the early returns below close the file. A failed open has
        // already freed its context.
        format.reset(raw);
        if (avformat_find_stream_info(raw, nullptr) < 0) return false;
        for (unsigned i = 0; i < raw->nb_streams; ++i) {
            const AVStream* s = raw->streams[i];
            // Cover art is stored as a video stream holding one still picture; skipping it keeps a
            // sound file from being treated as video.
            if (s->codecpar->codec_type == type &&
                !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                stream = int(i);
                break;
            }
        }
        if (stream < 0) return false;
        // The demuxer drops packets of the other streams, so this decoder does not read through
        // data that its sibling handles.
        for (unsigned i = 0; i < raw->nb_streams; ++i) {
            if (int(i) != stream) raw->streams[i]->discard = AVDISCARD_ALL;
        }
        const AVStream* s = raw->streams[stream];
        timeBase = s->time_base;
        const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
        if (!decoder) return false;
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), s->codecpar) < 0) return false;
        // A single thread avoids the extra delay of frame threading.
        codec->thread_count = 1;
        return avcodec_open2(codec.get(), decoder, nullptr) >= 0 && packet;
    }

    // The next frame into out; false at the end (or on a decoding error, logged).
    bool Next(AVFrame* out) {
        // Asks the decoder for a frame first and feeds it one packet when it answers EAGAIN, since
        // one packet may give no frame or several. At the end of the file a null packet starts
        // draining, and the frames still held inside come out before the call returns false.
        for (;;) {
            const int got = avcodec_receive_frame(codec.get(), out);
            if (got == 0) return true;
            if (got != AVERROR(EAGAIN)) return false;
            if (drained) return false;
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                drained = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
            // The decoder keeps its own reference to the data, so the packet can be emptied and
            // reused.
            av_packet_unref(packet.get());
        }
    }

    // Stream ticks to seconds: 45000 ticks at a time base of 1/90000 are 0.5 s. A frame without
    // any timestamp counts as time 0.
    double TimeOf(const AVFrame* frame) const {
        const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                               ? frame->best_effort_timestamp
                               : frame->pts;
        return ts == AV_NOPTS_VALUE ? 0.0 : double(ts) * av_q2d(timeBase);
    }

    // Goes to a key frame at or before the time, as decoding has to start from one; the caller
    // then decodes forward to the exact place. Rounding down keeps the target from landing late:
    // 1.5 s at a time base of 1/25 is 37.5 ticks and becomes 37. The flush drops frames from the
    // old position and lets a drained decoder take packets again.
    void Seek(double seconds) {
        const int64_t ts = int64_t(std::floor(seconds / av_q2d(timeBase)));
        av_seek_frame(format.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec.get());
        drained = false;
    }
};

// Held by shared_ptr from both the player and its thread, so it outlives the player when the
// thread has to be detached.
struct MediaPlayer::Impl {
    ~Impl() {
        // Covers the detached thread, where the player's destructor returns before its own
        // cleanup. After a normal join the tap is already unprepared and this does nothing.
        if (tap) tap->RunUnprepare();
    }

    MediaPlayerPacing pacing = MediaPlayerPacing::kRealTime;

    // State; lock order: decodeMutex, then mutex.
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    MediaPlayerStatus status = MediaPlayerStatus::kUnknown;
    float rate = 0;
    double position = 0;
    bool atEnd = false;
    bool quit = false;
    std::map<int, StatusObserver> observers;
    // Ids only grow, which lets Run tell observers added after its copy from those in it.
    int nextObserver = 1;

    // Decoding, held by the player's steps, seeks and the speaker and tap changes.
    std::mutex decodeMutex;
    double end = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    Decoder video;
    Decoder audio;
    // A decoded frame that is still too early to show; hasNextVideo says whether it is filled. It
    // waits here for a later step.
    Ff<AVFrame> nextVideo{av_frame_alloc()};
    bool hasNextVideo = false;
    // Starts true, as audioDone does, so that a stream the file lacks counts as finished.
    bool videoDone = true;
    Ff<AVFrame> audioFrame{av_frame_alloc()};
    bool audioDone = true;
    double audioFrom = 0;  // samples before this time are not played (exact seek)
    AudioStreamDescription decoded;
    // True when the decoded format could be described to a tap and needs no more than two buffers.
    bool tapFits = false;
    std::shared_ptr<AudioProcessingTap> tap;
    // One scratch copy per buffer, grown when needed and kept between blocks.
    std::vector<uint8_t> out[2];
    zerivo::nerbo::WavFileWriter speaker;
    Ff<SwrContext> toS16;
    std::vector<int16_t> s16;

    // The current picture.
    mutable std::mutex pictureMutex;
    Ff<AVFrame> picture{av_frame_alloc()};
    bool hasPicture = false;
    double pictureTime = 0;
    mutable Ff<SwsContext> toRgba;

    void SetPicture(AVFrame* frame, double time) {
        std::lock_guard<std::mutex> lock(pictureMutex);
        // av_frame_move_ref overwrites its destination without freeing it, so the old picture must
        // be released first. The move leaves the source frame empty and ready for the next decode.
        av_frame_unref(picture.get());
        av_frame_move_ref(picture.get(), frame);
        hasPicture = true;
        pictureTime = time;
    }

    // Decodes video up to `target`: the latest frame at or before it becomes the picture (the
    // first frame when none is that early and no picture is shown yet).
    void AdvanceVideo(double target) {
        while (!videoDone) {
            if (!hasNextVideo) {
                if (!video.Next(nextVideo.get())) {
                    videoDone = true;
                    break;
                }
                hasNextVideo = true;
            }
            const double t = video.TimeOf(nextVideo.get());
            bool shown;
            {
                std::lock_guard<std::mutex> lock(pictureMutex);
                shown = hasPicture;
            }
            // With frames at 0, 0.04 and 0.08 and a target of 0.05, the first two are shown in
            // turn and the third stays in nextVideo. The small tolerance keeps rounding from
            // holding back a frame that is due exactly at the target. With no picture shown yet, a
            // late frame is taken anyway.
            if (t > target + 1e-9 && shown) break;
            SetPicture(nextVideo.get(), t);
            hasNextVideo = false;
        }
    }

    void PlayBlock(AVFrame* frame) {
        const int bps = av_get_bytes_per_sample(AVSampleFormat(frame->format));
        const int channels = frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format)) != 0;
        const double t0 = audio.TimeOf(frame);
        const double rate = frame->sample_rate > 0 ? frame->sample_rate : 1;
        int skip = 0;
        // After a seek the first block usually starts early. With audioFrom at 1.0, a block
        // starting at 0.99 and 48000 samples per second, 480 samples are skipped; a block that
        // lies wholly before audioFrom is dropped below.
        if (t0 + 1e-9 < audioFrom) skip = int(std::lround((audioFrom - t0) * rate));
        if (skip >= frame->nb_samples || bps <= 0 || channels <= 0) return;
        const uint32_t frames = uint32_t(frame->nb_samples - skip);
        if (frames > kMaxTapFrames) return;
        // The block as decoded, and the copy the tap may change and the speaker plays.
        AudioBufferList source;
        AudioBufferList played;
        const int planes = planar ? channels : 1;
        const uint8_t* planePtr[8] = {};
        if (planes <= 2) {
            source.count = played.count = uint32_t(planes);
            for (int i = 0; i < planes; ++i) {
                // Planar sound has one buffer per channel, interleaved sound one for all. 1024
                // stereo float frames take two buffers of 4096 bytes or one of 8192. The offset
                // for skipped samples follows the same rule.
                const uint32_t bytes = frames * uint32_t(bps) * (planar ? 1u : uint32_t(channels));
                const size_t offset = size_t(skip) * size_t(bps) * (planar ? 1 : channels);
                source.buffers[i] = {planar ? 1u : uint32_t(channels), bytes,
                                     frame->extended_data[i] + offset};
                if (out[i].size() < bytes) out[i].resize(bytes);
                // Copied even when a tap is attached, so the original sound plays if the tap
                // leaves the list alone.
                std::memcpy(out[i].data(), source.buffers[i].data, bytes);
                played.buffers[i] = {source.buffers[i].channels, bytes, out[i].data()};
                // The converter reads the tap's copy, which is how a change made by the tap
                // reaches the speaker.
                planePtr[i] = out[i].data();
            }
            if (tap && tapFits) {
                // A tap attached before the file was open is prepared here, ahead of its first
                // block.
                if (!tap->prepared()) tap->RunPrepare(kMaxTapFrames, decoded);
                tap->RunProcess(frames, source, &played);
            }
        } else {
            // More than two planes do not fit the two scratch buffers, so the converter reads
            // straight from the frame and the tap is bypassed.
            for (int i = 0; i < planes && i < 8; ++i) {
                planePtr[i] = frame->extended_data[i] + size_t(skip) * size_t(bps);
            }
        }
        if (speaker.isOpen() && toS16) {
            s16.resize(size_t(frames) * size_t(channels));
            uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(s16.data())};
            // Input and output rates are equal, so room for the same number of frames is enough.
            const int n = swr_convert(toS16.get(), dst, int(frames), planePtr, int(frames));
            if (n > 0) speaker.Write(s16.data(), uint32_t(n));
        }
    }

    // Plays whole blocks and stops after the one whose end reaches the target. From time 0 with
    // blocks of 0.02 s and a target of 0.05, that is three blocks, ending at 0.06.
    void AdvanceAudio(double target) {
        while (!audioDone) {
            if (!audio.Next(audioFrame.get())) {
                audioDone = true;
                break;
            }
            const double t0 = audio.TimeOf(audioFrame.get());
            // Worked out before the frame is released, because av_frame_unref resets the fields it
            // needs.
            const double t1 =
                t0 + double(audioFrame->nb_samples) / std::max(1, audioFrame->sample_rate);
            PlayBlock(audioFrame.get());
            av_frame_unref(audioFrame.get());
            if (t1 >= target) break;
        }
    }
};

std::shared_ptr<MediaPlayer> MediaPlayer::Create(std::shared_ptr<const PlayerAsset> asset,
                                                 MediaPlayerPacing pacing) {
    auto player = std::shared_ptr<MediaPlayer>(new MediaPlayer(std::move(asset), pacing));
    // The thread gets the Impl and the asset but no reference to the player; otherwise the player
    // would keep itself alive and its destructor would not run.
    player->thread_ = std::thread(&MediaPlayer::Run, player->impl_, player->asset_);
    return player;
}

MediaPlayer::MediaPlayer(std::shared_ptr<const PlayerAsset> asset, MediaPlayerPacing pacing)
    : asset_(std::move(asset)), impl_(std::make_shared<Impl>()) {
    impl_->pacing = pacing;
}

MediaPlayer::~MediaPlayer() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Set under the mutex, so the thread cannot test its wait condition and then miss the
        // notification.
        impl_->quit = true;
    }
    impl_->cv.notify_all();
    if (!thread_.joinable()) return;
    // This happens when an observer called by the thread drops the last reference. A thread cannot
    // join itself; Run still holds the Impl, sees quit and returns.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // released from its own thread: it ends after this call returns
        return;
    }
    thread_.join();
    std::lock_guard<std::mutex> lock(impl_->decodeMutex);
    // With the thread joined nothing is playing, so the tap can be unprepared before the speaker
    // file is closed.
    if (impl_->tap) impl_->tap->RunUnprepare();
    impl_->speaker.Close();
}

MediaPlayerStatus MediaPlayer::status() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->status;
}

int MediaPlayer::addStatusObserver(StatusObserver observer, bool initial) {
    MediaPlayerStatus now;
    int id;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        id = impl_->nextObserver++;
        impl_->observers[id] = observer;
        now = impl_->status;
    }
    // Called without the mutex, so the observer may use the player's methods. One that hears
    // "unknown" here hears the outcome from Run later.
    if (initial && observer) observer(now);
    return id;
}

// Run calls observers from a copy, so one removed after that copy was taken can still be called.
void MediaPlayer::removeStatusObserver(int id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observers.erase(id);
}

void MediaPlayer::setRate(float rate) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Zero, negative, infinite and NaN rates all mean paused.
        impl_->rate = std::isfinite(rate) && rate > 0 ? rate : 0.0f;
        if (impl_->rate > 0 && impl_->atEnd) impl_->rate = 0;  // paused at the end until a seek
    }
    impl_->cv.notify_all();
}

float MediaPlayer::rate() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->rate;
}

// Holds decodeMutex throughout, so the thread cannot take a step from the old position in between.
// The target is clamped to the duration, and a value that is not finite goes to the start. After
// the end has been reached the rate is 0, so playing on also needs a setRate after the seek.
void MediaPlayer::seek(double seconds) {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> decode(m.decodeMutex);
    double t = std::isfinite(seconds) ? std::clamp(seconds, 0.0, m.end) : 0.0;
    if (m.hasVideo) {
        m.video.Seek(t);
        m.videoDone = false;
        m.hasNextVideo = false;
        {
            std::lock_guard<std::mutex> lock(m.pictureMutex);
            // Lets AdvanceVideo accept the first frame it decodes even if that lies after t.
            // currentPicture gives an empty grab until then.
            m.hasPicture = false;
        }
        // Decoded here and not left to the thread, so that the new picture shows while paused.
        m.AdvanceVideo(t);
    }
    if (m.hasAudio) {
        m.audio.Seek(t);
        m.audioDone = false;
        // The audio demuxer may land before t; PlayBlock cuts the sound up to this time.
        m.audioFrom = t;
    }
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.position = t;
        m.atEnd = false;
    }
    m.cv.notify_all();
}

double MediaPlayer::currentTime() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->position;
}

bool MediaPlayer::atEnd() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->atEnd;
}

void MediaPlayer::setAudioTap(std::shared_ptr<AudioProcessingTap> tap) {
    std::lock_guard<std::mutex> decode(impl_->decodeMutex);
    // Setting the same tap again must not unprepare and prepare it in the middle of playback.
    if (impl_->tap == tap) return;
    if (impl_->tap) impl_->tap->RunUnprepare();
    impl_->tap = std::move(tap);
    // An attached tap learns the decoded format at once (or with the first block when the player
    // is not open yet).
    if (impl_->tap && impl_->hasAudio && impl_->tapFits)
        impl_->tap->RunPrepare(kMaxTapFrames, impl_->decoded);
}

std::shared_ptr<AudioProcessingTap> MediaPlayer::audioTap() const {
    std::lock_guard<std::mutex> decode(impl_->decodeMutex);
    return impl_->tap;
}

// Closing first ends the previous file, and an empty path leaves the speaker off. Without an
// opened audio stream there is no format to write, so the call opens nothing.
void MediaPlayer::setSpeakerPath(const std::string& path) {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> decode(m.decodeMutex);
    m.speaker.Close();
    m.toS16.reset();
    if (path.empty() || !m.hasAudio) return;
    AVCodecContext* c = m.audio.codec.get();
    SwrContext* swr = nullptr;
    // Layout and rate stay as decoded; just the sample type changes, to interleaved 16-bit.
    if (swr_alloc_set_opts2(&swr, &c->ch_layout, AV_SAMPLE_FMT_S16, c->sample_rate, &c->ch_layout,
                            c->sample_fmt, c->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        PLATFORM_LOG(kError, "player", "no converter for the speaker");
        return;
    }
    m.toS16.reset(swr);
    m.speaker.Open(path, uint32_t(c->sample_rate), uint32_t(c->ch_layout.nb_channels));
}

PlayerPictureGrab MediaPlayer::currentPicture() const {
    Impl& m = *impl_;
    PlayerPictureGrab grab;
    // Kept until the return, because both the frame and the cached scaler are in use all the
    // while; a step that has a new picture waits.
    std::lock_guard<std::mutex> lock(m.pictureMutex);
    if (!m.hasPicture) return grab;
    const AVFrame* f = m.picture.get();
    const int w = f->width, h = f->height;
    // The call takes over the old context and either returns it or frees it and makes a new one.
    // Releasing it first prevents a second free by the reset.
    m.toRgba.reset(sws_getCachedContext(m.toRgba.release(), w, h, AVPixelFormat(f->format), w, h,
                                        AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m.toRgba) {
        grab.failed = true;
        grab.error = "unsupported picture format";
        return grab;
    }
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(m.toRgba.get(), f->data, f->linesize, 0, h, dst, dstStride);
    // Turn into display orientation: displayed (x, y) = (a x + c y, b x + d y), shifted into place.
    PlayerTransform t = asset_->videoTrack() ? asset_->videoTrack()->transform : PlayerTransform{};
    const int a = int(std::lround(t.a)), b = int(std::lround(t.b)), c = int(std::lround(t.c)),
              d = int(std::lround(t.d));
    // Accepts quarter turns, half turns and mirrorings, whose matrix has a single 1 or -1 in each
    // row and column. The identity needs no work, and anything else is shown as decoded.
    const bool turn = std::abs(a) + std::abs(b) == 1 && std::abs(c) + std::abs(d) == 1 &&
                      std::abs(a) == std::abs(d) && !(a == 1 && d == 1);
    uint32_t outW = uint32_t(w), outH = uint32_t(h);
    if (turn) {
        outW = uint32_t(std::abs(a * w + c * h));
        outH = uint32_t(std::abs(b * w + d * h));
        // Shifts negative coordinates back to start at 0. For a = 0, b = 1, c = -1, d = 0 on a 4 x
        // 2 picture, the output is 2 x 4 with offX 1 and offY 0: pixel (0, 0) goes to (1, 0) and
        // (3, 1) to (0, 3).
        const int offX = -std::min(0, a * (w - 1)) - std::min(0, c * (h - 1));
        const int offY = -std::min(0, b * (w - 1)) - std::min(0, d * (h - 1));
        std::vector<uint8_t> turned(rgba.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int dx = a * x + c * y + offX, dy = b * x + d * y + offY;
                std::memcpy(&turned[(size_t(dy) * outW + size_t(dx)) * 4],
                            &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4], 4);
            }
        }
        rgba.swap(turned);
    }
    grab.picture =
        RgbaImage::Create(outW, outH, std::move(rgba), ImageAlphaInfo::kPremultipliedLast);
    return grab;
}

double MediaPlayer::currentPictureTime() const {
    std::lock_guard<std::mutex> lock(impl_->pictureMutex);
    return impl_->pictureTime;
}

void MediaPlayer::attachLayer(PlayerLayer& layer) {
    // The layer keeps a weak reference, so it does not hold the player alive; once the player is
    // gone it gets an empty grab.
    std::weak_ptr<MediaPlayer> weak = weak_from_this();
    layer.setPictureProvider([weak]() -> PlayerPictureGrab {
        auto player = weak.lock();
        return player ? player->currentPicture() : PlayerPictureGrab{};
    });
}

// False on a timeout or a failed open. The second test of atEnd tells these from a real end and
// runs with the mutex still held.
bool MediaPlayer::waitForEnd(double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->cv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        return impl_->atEnd || impl_->status == MediaPlayerStatus::kFailed;
    }) && impl_->atEnd;
}

void MediaPlayer::Run(std::shared_ptr<Impl> impl, std::shared_ptr<const PlayerAsset> asset) {
    SetCurrentThreadName("media-player");
    Impl& m = *impl;
    MediaPlayerStatus opened = MediaPlayerStatus::kFailed;
    {
        std::lock_guard<std::mutex> decode(m.decodeMutex);
        if (asset && asset->isReadable()) {
            // Each stream opens by itself, so a file whose video cannot be decoded still plays its
            // sound, and the other way round.
            m.hasVideo = asset->videoTrack() && m.video.Open(asset->path(), AVMEDIA_TYPE_VIDEO);
            m.hasAudio = asset->audioTrack() && m.audio.Open(asset->path(), AVMEDIA_TYPE_AUDIO);
            m.videoDone = !m.hasVideo;
            m.audioDone = !m.hasAudio;
            m.end = asset->duration();
            if (m.hasAudio) {
                const AVCodecContext* c = m.audio.codec.get();
                // Planar sound needs a buffer per channel and PlayBlock fills two at most;
                // interleaved sound fits one buffer whatever its channel count.
                m.tapFits = DescribeDecodedAudio(c->sample_fmt, uint32_t(c->ch_layout.nb_channels),
                                                 c->sample_rate, &m.decoded) &&
                            (!(m.decoded.formatFlags & kAudioFormatFlagIsNonInterleaved) ||
                             m.decoded.channelsPerFrame <= 2);
            }
            if (m.hasVideo || m.hasAudio) {
                opened = MediaPlayerStatus::kReadyToPlay;
                m.AdvanceVideo(0);  // the first picture shows while paused
            }
        }
    }
    if (opened == MediaPlayerStatus::kFailed) {
        PLATFORM_LOG(kError, "player", "cannot play %s", asset ? asset->path().c_str() : "");
    }
    // Observers hear the new status before anyone can read it: what they do on "ready" (attach
    // a tap) is done once status() answers it.
    // Observers added meanwhile (they saw "unknown") are told after the status is published.
    std::map<int, StatusObserver> observers;
    int firstUnseen;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        observers = m.observers;
        firstUnseen = m.nextObserver;
    }
    // Called with no lock held, so an observer can attach a tap or add another observer without a
    // deadlock.
    for (auto& [id, observer] : observers) {
        if (observer) observer(opened);
    }
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.status = opened;
        observers.clear();
        // If ids 1 and 2 were copied, firstUnseen is 3, and an observer added during the calls
        // above is found here. Collecting them under the lock that publishes the status means a
        // later one reads the new status for itself.
        for (auto it = m.observers.lower_bound(firstUnseen); it != m.observers.end(); ++it) {
            observers.insert(*it);
        }
    }
    m.cv.notify_all();
    for (auto& [id, observer] : observers) {
        if (observer) observer(opened);
    }
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    bool playing = false;
    for (;;) {
        float rate;
        {
            std::unique_lock<std::mutex> lock(m.mutex);
            if (!playing || m.rate <= 0 || m.atEnd) {
                // After a failed open the status stays away from ready, so the thread sleeps here
                // until the player is destroyed.
                m.cv.wait(lock, [&] {
                    return m.quit ||
                           (m.status == MediaPlayerStatus::kReadyToPlay && m.rate > 0 && !m.atEnd);
                });
                // Makes the first real-time step after a pause 0 long, so the time spent paused
                // does not count as played.
                playing = false;
            }
            if (m.quit) return;
            rate = m.rate;
        }
        const auto now = Clock::now();
        // Other pacing moves 0.02 s per step whatever the clock or the rate says, and does not
        // sleep between steps.
        double step = 0.02;
        if (m.pacing == MediaPlayerPacing::kRealTime) {
            // Elapsed time is capped before the rate is applied: after a stall of 0.5 s at rate 2
            // the position moves 0.2 s, not 1 s.
            step = playing ? std::min(0.1, std::chrono::duration<double>(now - last).count()) * rate
                           : 0.0;
        }
        last = now;
        playing = true;
        {
            // Covers reading the position, decoding and storing the new position, so a seek cannot
            // be overwritten by a step that began before it.
            std::lock_guard<std::mutex> decode(m.decodeMutex);
            double target;
            {
                std::lock_guard<std::mutex> lock(m.mutex);
                target = m.position + step;
                if (m.end > 0) target = std::min(target, m.end);
            }
            m.AdvanceAudio(target);
            m.AdvanceVideo(target);
            // Without a known duration the end comes when both streams have run out.
            const bool ended = (m.end > 0 && target >= m.end) || (m.videoDone && m.audioDone);
            {
                std::lock_guard<std::mutex> lock(m.mutex);
                m.position = target;
                if (ended) {
                    m.atEnd = true;
                    m.rate = 0;
                }
            }
            if (ended) {
                m.AdvanceAudio(1e18);  // the tail of the sound that runs past the container end
            }
        }
        if (m.position >= 0) m.cv.notify_all();
        if (m.pacing == MediaPlayerPacing::kRealTime) {
            // Sleeps with no lock held, which gives seeks and tap changes their chance at
            // decodeMutex.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace platform
