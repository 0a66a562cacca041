#pragma once
// FrameCachePlugin: holds the recorder's audio frames until the recording clock, divided by the
// tempo, reaches them, then delivers them re-timed so that the part's audio starts at 0. It reports
// the delivered output time (progress) as FrameCacheProgressReq, pads a stopping part with
// silence in the part's own format when asked, and sends RecorderTaskDoneReq once the audio of a
// stopping part is complete.
//
// Release rule: with origin = end (pts + duration) of the first frame delivered since OnPlay, a
// frame is delivered with pts = its end - origin once that value is at most
// (clock - first clock since play) / tempo. Only delivered audio counts: a frame that cannot be
// delivered is dropped and the origin moves by its duration, so the output stays gapless and the
// progress never covers audio nobody received.
//
// Identity: type 9 as both services create it, "frame_cache_plugin", "frame_cache_p", own queue.
// Inputs: AddAudioFrameData (data type 2), the recording time (reference-time hook),
// FrameCacheFlushReq, RecorderStopAudioSourceReq, RecorderTempoReq.
// Codes: 0; -1 null frame; -2 bad value (foreign data, frame without audio, backward pts, unusable
// tempo; nothing changed).
// Thread contract: everything runs on the plugin's own queue; no field is shared.
// Ownership: held by std::shared_ptr; holds queued frames by shared pointer and re-times them in
// place when they are delivered.

#include <cstdint>
#include <deque>
#include <memory>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class FrameCacheFlushReq;
class RecorderStopAudioSourceReq;
class RecorderTempoReq;

inline constexpr int32_t kFrameCacheNullFrame = -1;
inline constexpr int32_t kFrameCacheBadValue = -2;

class FrameCachePlugin : public TesqoPlugin {
  public:
    static constexpr int32_t kDefaultType = 9;
    static constexpr int32_t kSilenceSamples = 1024;

    enum Mode : int32_t { kModeRunning = 0, kModeStopping = 1, kModeHolding = 2 };

    explicit FrameCachePlugin(MicroCoreHandler* core, int32_t type = kDefaultType);
    ~FrameCachePlugin() override;

    int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;

  protected:
    void OnNotifyReferenceTime(int64_t timeUs) override;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    int32_t OnAudioFrame(const std::shared_ptr<PluginData>& data);
    int32_t OnFlush(const std::shared_ptr<FrameCacheFlushReq>& msg);
    int32_t OnStopAudioSource(const std::shared_ptr<RecorderStopAudioSourceReq>& msg);
    int32_t OnTempo(const std::shared_ptr<RecorderTempoReq>& msg);

    int64_t Limit() const;
    int64_t Progress() const;
    void Release(int64_t limit);
    void FillSilence(int64_t target);
    // Hands the frame to the output link's destination; false when there is none or it refused.
    bool Deliver(const std::shared_ptr<AudioFrame>& frame);
    std::shared_ptr<PluginLinkInfo> OutputLink() const;

    // Own queue only.
    double tempo_ = 1.0;
    int64_t audio_duration_ = -1;
    std::deque<std::shared_ptr<AudioFrame>> frames_;
    int64_t time_offset_ = -1;    // mAudioTimeOffset
    int64_t last_sent_end_ = -1;  // mAudioLastSendPts
    int64_t clock_time_ = -1;
    int64_t clock_start_ = -1;
    int64_t last_input_pts_ = -1;  // of the last frame accepted since play or flush
    int32_t mode_ = kModeHolding;
    // The part's audio format, from the last frame accepted (silence is made in it).
    int32_t part_rate_ = 44100;
    int32_t part_channels_ = 1;
    int32_t part_format_ = kSoundFormatS16;

    mutable platform::Mutex link_mutex_;
    std::shared_ptr<PluginLinkInfo> output_link_ GUARDED_BY(link_mutex_);
};

}  // namespace zerivo::nerbo
