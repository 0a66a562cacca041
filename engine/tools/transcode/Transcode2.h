#pragma once
// Transcode2: the transcoder behind ITranscodeV2. Init checks the property, opens the input and
// builds the graph: FFmpegDemuxer, a video decoder, the video filter (crop, turn, scale over the
// fill colour), the H.264 encoder wrapper, one audio filter per audio stream (AAC-LC copied, other
// audio re-encoded to AAC) and FFmpegMuxer; any component that fails fails Init with its code and
// everything built is released. Start runs two threads: "tesqo.Transcode.DemuxFunc" reads packets,
// keeps the window less the excluded clips (ExcludeTimeline) and feeds the decoder and the audio
// filter; "tesqo.Transcode.MuxFunc" takes drawn pictures to the encoder and audio packets to the
// muxer, closes the file and calls on_exit.
//
// Errors after Init reach on_error once (and event 8005 with a report id); the threads go on until
// every stream ended or Stop. Damaged data that a decoder meets is an error too: the video
// decoder's invalid-data answers, and copied AAC packets the check decoder refuses (left out).
// A Stop before the end removes the unfinished output before on_exit.
// Waits for a busy decoder, encoder or audio filter are condition waits: a decoder is looked at
// again when it delivers a picture or a message or the video filter takes one, an audio filter
// when it takes a packet. A decoder that delivers on a thread of its own (the hardware session)
// is offered the next packet once that thread is idle, which it tells (OnDeliveryIdle) also when
// its last picture was dropped or left out of the window. A decoder or audio filter that stays
// busy for 10 s (by the retry clock) ends its stream with -20010005; the other streams go on.
// Thread contract: see ITranscodeV2.h. Ownership: owns every component and callback object; the
// caller's callback is not owned.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/media/Packet.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/media/container/StreamParam.h"
#include "engine/tools/transcode/ExcludeTimeline.h"
#include "engine/tools/transcode/IMediaFilter.h"
#include "engine/tools/transcode/ITranscodeV2.h"
#include "engine/tools/transcode/PictureGate.h"
#include "engine/tools/transcode/TranscodeProperty.h"
#include "engine/tools/transcode/VideoEncodeParam.h"

namespace zerivo::nerbo {
class FFmpegDemuxer;
class FFmpegMuxer;
class VideoDecoder;
class VideoDecoderCallback;
class TesqoH264Encoder;
struct VideoDecodeConfig;
}  // namespace zerivo::nerbo

namespace Ob {

// SetParam keys.
inline constexpr int32_t kTranscodeKeyEncoder = 0;
inline constexpr int32_t kTranscodeKeyWidth = 1;
inline constexpr int32_t kTranscodeKeyHeight = 2;
inline constexpr int32_t kTranscodeKeyFormat = 3;
inline constexpr int32_t kTranscodeKeyFeature = 4;
inline constexpr int32_t kTranscodeKeyQuality = 5;
inline constexpr int32_t OB_VIDEO_GOP_SIZE = 6;
inline constexpr int32_t kTranscodeKeyBitrate = 7;
inline constexpr int32_t OB_VIDEO_FPS = 8;
inline constexpr int32_t kTranscodeKeyReserved9 = 9;
inline constexpr int32_t kTranscodeKeyReserved10 = 10;
inline constexpr int32_t kTranscodeKeyCrf = 11;
inline constexpr int32_t kTranscodeKeyColorSpace = 12;
inline constexpr int32_t kTranscodeKeyColorRange = 13;
inline constexpr int32_t kTranscodeKeyBitrateMode = 1000;

class Transcode2 : public ITranscodeV2 {
  public:
    // Time source of the 10 s retry timeout, in milliseconds; tests step it.
    using MillisClock = std::function<int64_t()>;
    static constexpr int64_t kRetryTimeoutMs = 10000;
    // Makes the video decoder in place of the decoder factory (null: refused); tests wrap it.
    using VideoDecoderMaker = std::function<std::unique_ptr<zerivo::nerbo::VideoDecoder>(
        const zerivo::nerbo::VideoDecodeConfig&, zerivo::nerbo::VideoDecoderCallback*)>;

    Transcode2();
    ~Transcode2() override;
    Transcode2(const Transcode2&) = delete;
    Transcode2& operator=(const Transcode2&) = delete;

    int32_t Init(const TranscodeProperty* property) override;
    int32_t Start() override;
    void Pause() override;
    void Stop() override;
    void Uninit() override;
    int32_t SetParam(int32_t key, int32_t value) override;
    int64_t GetDuration() override;

    // State and settings for callers and tests.
    int32_t GetState() const { return state_.load(); }
    const VideoEncodeParam& GetEncodeParam() const { return encode_param_; }
    int64_t GetTotalExcluded() const { return timeline_.TotalExcluded(); }
    const ExcludeTimeline& GetTimeline() const { return timeline_; }
    // The video filter while initialised, or null.
    IMediaFilter* GetVideoFilter() const { return video_filter_.get(); }
    // Both before Init.
    void SetRetryClock(MillisClock clock) { retry_clock_ = std::move(clock); }
    void SetVideoDecoderMaker(VideoDecoderMaker maker) { decoder_maker_ = std::move(maker); }
    // How often the demux thread's wait for a busy component looks again without a signal (1 s;
    // the run flag and the retry clock); before Start. Tests lengthen it so that only the
    // components' signals end those waits.
    void SetBusyRecheck(std::chrono::milliseconds every) { busy_recheck_ = every; }
    // True when the calling thread is inside one of this transcoder's threads or callbacks.
    bool OnOwnThread() const;
    // Reports the first error after Init through on_error (and event 8005 with a report id); later
    // ones are only logged. Stops nothing: the threads go on until Stop or the end.
    void ReportErrorAndStop(int32_t code);

  private:
    class VideoDecoderCallback;
    class VideoEncoderCallback;
    class VideoFilterCallback;
    class AudioFilterCallback;
    struct DemuxState;
    struct MuxState;
    enum class DemuxStep { kNext, kBusy, kEnd };
    enum class MuxStep { kNext, kBusy, kEnd };

    // Marks the calling thread as inside one of this transcoder's caller callbacks.
    class CallbackScope {
      public:
        explicit CallbackScope(const Transcode2* owner);
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

      private:
        const Transcode2* previous_;
    };

    int32_t InitLocked(const TranscodeProperty* property);
    int32_t SetupVideo(const zerivo::nerbo::VideoStreamParam& video, bool double_codec);
    void ReleaseComponents();
    void StopLocked();
    bool RefuseFromCallback(const char* operation) const;
    // Sets the run flag under the pause mutex and wakes every wait.
    void Wake(int32_t run_flag);

    void DemuxFunc();
    DemuxStep DemuxTurn(DemuxState* s);
    DemuxStep DemuxTurnLocked(DemuxState* s);
    // False: the packet waits for room (the audio filter is full, the decoder busy).
    bool HandleAudioPacket(DemuxState* s);
    bool HandleVideoPacket(DemuxState* s, int32_t* result);
    void CloseVideo(DemuxState* s);
    void CloseAudio(DemuxState* s);
    // Waits until the component that refused the held packet may have room, the run flag changes
    // or the packet's wait reaches the retry timeout (then its stream ends with -20010005).
    void WaitBusy(DemuxState* s);
    int64_t RetryNow() const;
    // Something the demux thread may wait for happened: a decoder delivered, a filter took input.
    void SignalDemuxRoom();
    int32_t HandleDecodedFrame(const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame);
    void PushDecodedFrame(const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame);

    void MuxFunc();
    bool MuxReady(const MuxState& s);
    bool AudioReady();
    bool EncoderHasRoom() const;
    MuxStep MuxTurn(MuxState* s);
    int32_t WriteEncoded(zerivo::nerbo::VideoPacket* packet);

    void CallProgress(int64_t end_time);

    std::atomic<int32_t> state_{0};
    // Re-entered: Uninit and the destructor run Stop under it.
    std::recursive_mutex api_mutex_;
    std::unique_ptr<zerivo::nerbo::FFmpegDemuxer> demuxer_;
    std::unique_ptr<zerivo::nerbo::FFmpegMuxer> muxer_;
    std::unique_ptr<zerivo::nerbo::VideoDecoder> video_decoder_;
    std::unique_ptr<zerivo::nerbo::VideoDecoder> video_decoder2_;
    std::unique_ptr<zerivo::nerbo::TesqoH264Encoder> encoder_;
    std::unique_ptr<zerivo::nerbo::TesqoH264Encoder> encoder2_;
    MediaFilterPtr video_filter_;
    std::map<int32_t, MediaFilterPtr> audio_filters_;
    std::unique_ptr<VideoDecoderCallback> decoder_cb_;
    std::unique_ptr<VideoFilterCallback> video_filter_cb_;
    std::unique_ptr<VideoEncoderCallback> encoder_cb_;
    std::unique_ptr<AudioFilterCallback> audio_filter_cb_;

    std::thread demux_thread_;
    std::mutex demux_mutex_;
    std::thread mux_thread_;
    std::mutex mux_mutex_;
    std::mutex decode_mutex_;
    std::mutex encode_mutex_;
    std::mutex pause_mutex_;
    std::condition_variable demux_pause_;
    std::condition_variable mux_wake_;
    std::condition_variable decode_wake_;
    std::condition_variable encode_pause_;
    std::condition_variable demux_idle_;  // the demux thread left its turn or parked
    std::atomic<int32_t> run_flag_{0};    // 0 stop, 1 run, 2 pause
    // Pause waits until the demux thread is between turns or parked inside a decoder callback.
    bool demux_in_turn_ = false;  // under pause_mutex_
    bool demux_parked_ = false;   // under pause_mutex_

    TranscodeProperty property_;
    std::string input_path_;
    std::string output_path_;
    VideoEncodeParam encode_param_;
    bool has_video_ = false;
    bool has_audio_ = false;
    int64_t duration_ = -1;
    std::atomic<int64_t> actual_start_{-1};
    std::atomic<int64_t> actual_end_{-1};
    PictureGate picture_gate_;  // under decode_mutex_
    int64_t retry_wait_ = 0;    // demux thread: ms the held packet has waited
    // Bumped under pause_mutex_ by SignalDemuxRoom; the demux thread waits for it to change.
    std::atomic<uint64_t> demux_room_{0};
    MillisClock retry_clock_;
    VideoDecoderMaker decoder_maker_;
    std::chrono::milliseconds busy_recheck_{1000};
    std::mutex error_mutex_;
    bool error_reported_ = false;
    ExcludeTimeline timeline_;
    // Every kept stream reached its end marker: a Stop after this keeps the file.
    std::atomic<bool> finished_{false};
    std::atomic<bool> exit_called_{false};
    std::atomic<std::thread::id> demux_thread_id_{};
    std::atomic<std::thread::id> mux_thread_id_{};
};

}  // namespace Ob
