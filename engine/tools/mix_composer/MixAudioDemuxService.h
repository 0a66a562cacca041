#pragma once
// MixAudioDemuxService: copies the audio of one mix track into the mix's muxer. A thread of its
// own reads the audio packets of the track's first stream (a chain of parts through the joined
// reader) and sends them to the muxer as they are; audio that is not AAC goes through an
// Ob::AudioFilterTranscode (AAC at the source's rate and channels). It keeps at most 100 ms ahead
// of the mix's reference time, and when the source ends before the mix duration it sends silent
// AAC packets from an EmptyAudioPacketMaker (one configuration packet in all) up to the first
// packet later than the mix duration.
//
// Status: 0 idle, 2 started, 3 playing, 4 paused, 5 stopping. Order of use: Init, Start (probes,
// starts the thread, which waits for Play), Play / Pause, Stop (no more pacing: sends the rest up
// to the mix duration, then joins), UnInit. The destructor stops and uninitialises.
// Start answers 0, -20003005 for a track without a stream, the demuxer's code for a file that
// does not open, the transcoder's code when it cannot be set up or started, -4 when called twice.
// Thread contract: Init, Start, Play, Pause, Stop and UnInit from the mix service's queue;
// SetReferenceTime from any thread (the muxer clock's). The packets reach the muxer's queue
// through MicroCoreHandler::SendData. Times are microseconds.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/core/media/Packet.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/tools/mix_composer/EmptyAudioPacketMaker.h"
#include "engine/tools/mix_composer/Track.h"
#include "engine/tools/transcode/IMediaFilter.h"

namespace zerivo {
class PluginInterface;
}

namespace zerivo::nerbo {

// No stream to copy the audio of.
inline constexpr int32_t kMixAudioErrorNoStream = -20003005;

class MixAudioDemuxService {
  public:
    static constexpr int32_t kStatusIdle = 0;
    static constexpr int32_t kStatusStarted = 2;
    static constexpr int32_t kStatusPlaying = 3;
    static constexpr int32_t kStatusPaused = 4;
    static constexpr int32_t kStatusStopping = 5;
    // How far the sent audio may run ahead of the reference time, and the longest pacing wait.
    static constexpr int64_t kLeadUs = 100000;
    static constexpr int64_t kPaceWaitMs = 50;

    MixAudioDemuxService();
    ~MixAudioDemuxService();
    MixAudioDemuxService(const MixAudioDemuxService&) = delete;
    MixAudioDemuxService& operator=(const MixAudioDemuxService&) = delete;

    // Keeps a copy of the track, the core (borrowed: it outlives this service) and the muxer. 0.
    int32_t Init(const Track& track, zerivo::MicroCoreHandler* handler,
                 std::shared_ptr<zerivo::PluginInterface> muxer);
    int32_t Start(int64_t mixDurationUs);
    int32_t Play();
    int32_t Pause();
    int32_t Stop();
    int32_t UnInit();
    void SetReferenceTime(int64_t timeUs);

    int32_t status();
    // Time of the last packet sent.
    int64_t currentDurationUs();
    bool transcoding() const { return transcode_; }

  private:
    // What the thread knows between steps.
    struct LoopFlags {
        bool sourceEnded = false;
        bool transcoderFinished = false;
        bool supplementBegun = false;
        bool endSent = false;  // the EndFrame went to the transcoder
    };
    enum class StepResult { kGoOn, kEnd, kEndKeepStatus };

    void Run();
    // Paces, then moves at most one packet along.
    StepResult Step(LoopFlags* flags);
    // Sends silence after the source, up to the first packet later than the mix duration.
    StepResult FillSilence(LoopFlags* flags);
    bool OpenDemuxer();
    // The next packet of the stream's stretch of file at its timeline time; null at its end.
    std::shared_ptr<AudioPacket> ReadSourcePacket(bool* sourceEnded);
    void Send(const std::shared_ptr<AudioPacket>& packet);

    std::mutex mutex_;
    std::condition_variable cond_;
    int32_t status_ = kStatusIdle;
    std::atomic<int64_t> referenceTime_{0};
    int64_t mCurrentDurationUs = 0;
    std::unique_ptr<FFmpegDemuxer> demuxer_;  // the thread's while it runs
    int64_t fileStart_ = 0;                   // the stream's stretch of file and its place
    int64_t fileEnd_ = 0;
    int64_t timelineStart_ = 0;
    std::thread thread_;
    std::optional<Track> track_;
    int64_t mixDuration_ = 0;
    int64_t mDuration = 0;
    Ob::MediaFilterPtr transcoder_;
    bool transcode_ = false;
    std::unique_ptr<EmptyAudioPacketMaker> maker_;  // the thread's while it runs
    int32_t channels_ = 1;
    int32_t sampleRate_ = 44100;
    zerivo::MicroCoreHandler* handler_ = nullptr;
    std::shared_ptr<zerivo::PluginInterface> muxer_;
};

}  // namespace zerivo::nerbo
