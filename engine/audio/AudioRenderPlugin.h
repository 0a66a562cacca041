#pragma once
// AudioRenderPlugin: plays the mixed PCM that arrives on its audio link through a Speaker and
// turns what the speaker has consumed into media time: every advance of the speaker's position
// is added to the plugin's Clock, so in preview the audio drives the other plugins. A pump on the
// plugin's queue writes queued frames into the speaker (at most 30 blocks): on every frame
// arrival, at once after each frame the speaker took whole, and otherwise from a one-shot 10 ms
// timer that each run re-arms. A frame the speaker refuses stays current as a private copy of its
// rest. The plugin plays frames in the format it was initialised with; it does not convert.
// Priming: on play, and again after a flush while playing, the speaker is filled before it is
// told to play, so that its unit never starts pulling on a block or two and renders silence
// behind them: the speaker plays once it holds kAudioRenderPrimeUs or refuses a block (full).
// Until then the unit renders nothing of the queue and the position, hence the Clock, holds.
//
// Identity: id 8000 + an index of the audio render id pool, "audio_render_plugin",
// "audio_render_p", its own queue. Codes: -4 frame while paused, -10010001 speaker init failed,
// -10010002 no speaker, -10010003 mute without speaker.
// Thread contract: everything runs on the plugin's queue; the speaker's render callback runs on
// the unit's thread and meets the plugin only through the speaker. Ownership: held by
// std::shared_ptr; owns its speaker, which the destructor stops and releases if StopRender was
// not called.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "engine/audio/Speaker.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/PluginIdPool.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace avbase {
class TimerHandle;
}

namespace zerivo::nerbo {

inline constexpr int32_t kAudioRenderSpeakerInitFailed = -10010001;
inline constexpr int32_t kAudioRenderNoSpeaker = -10010002;
inline constexpr int32_t kAudioRenderMuteWithoutSpeaker = -10010003;
// Audio the speaker holds before its unit starts pulling: two 23 ms hardware buffers with room.
inline constexpr int64_t kAudioRenderPrimeUs = 50000;

struct AudioRenderInitConfig {
    int32_t format = 1;
    int32_t sampleCount = 441;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    uint8_t voiceProcessing = 0;
};

class AudioRenderInitReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioRenderInitReq)
    explicit AudioRenderInitReq(const AudioRenderInitConfig& c) : PluginMsg(s_type_id), config(c) {}
    const AudioRenderInitConfig config;
};
class AudioRenderFlushReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioRenderFlushReq)
    AudioRenderFlushReq() : PluginMsg(s_type_id) {}
};
class AudioRenderMuteReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioRenderMuteReq)
    explicit AudioRenderMuteReq(uint8_t m) : PluginMsg(s_type_id), mute(m) {}
    const uint8_t mute;
};
class AudioRenderUnInitReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioRenderUnInitReq)
    explicit AudioRenderUnInitReq(uint8_t v = 0) : PluginMsg(s_type_id), value(v) {}
    const uint8_t value;
};
ZERIVO_TYPE_ID_INITIALIZER(AudioRenderInitReq, ::zerivo::type_id::kAudioRenderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioRenderFlushReq, ::zerivo::type_id::kAudioRenderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioRenderMuteReq, ::zerivo::type_id::kAudioRenderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioRenderUnInitReq, ::zerivo::type_id::kAudioRenderMsgs)
// Drops the speaker's queued audio (the recorder's name for the flush request).
using AudioRenderFlushMsg = AudioRenderFlushReq;

struct AudioRenderIdHolder {
    PluginIdLease lease{PluginIdPool::AudioRender()};
};

class AudioRenderPlugin : private AudioRenderIdHolder, public TesqoPlugin {
  public:
    explicit AudioRenderPlugin(MicroCoreHandler* core);
    ~AudioRenderPlugin() override;

    int32_t Init(const AudioRenderInitConfig& config);  // stores the speaker format; 0
    int32_t UnInit() override;                          // 0
    int32_t StartRender();
    int32_t StopRender();
    // The factory StartRender makes its speaker with (CreateSpeaker unless replaced, e.g. by a
    // test); call before StartRender.
    void SetSpeakerFactory(std::function<SpeakerPtr(int32_t kind)> factory);
    // One of the plugin's messages handled on its queue, with the handler's answer (the plugin
    // base's message path answers 0 whatever the handler said).
    int32_t HandleMsg(const std::shared_ptr<PluginMsg>& msg);

    int32_t OnData(const std::shared_ptr<PluginData>& data,
                   const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;

    // For tests, read on the plugin's queue: the speaker (null when none), the frames waiting,
    // whether a refused rest is held, and the last speaker position.
    Speaker* speaker();
    size_t PendingFrames();
    bool HoldsCopy();
    int64_t LastPosition();

  protected:
    using TesqoPlugin::Init;
    int32_t OnOtherMsg(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    int32_t OnAudioFrame(const std::shared_ptr<AudioFrame>& frame);
    void OnIdle(bool fromTimer);
    void UpdateRenderPos();
    void StartTimerTask();
    void StopTimerTask();
    void PostIdle();
    // Tells the speaker to play once it is primed (or its queue refused a block).
    void PlayWhenPrimed(bool refused);
    int32_t DoStopRender();

    std::shared_ptr<PluginLinkInfo> outputLink_;
    SpeakerPtr speaker_;
    std::deque<std::shared_ptr<AudioFrame>> frames_;
    bool paused_ = true;
    bool speakerPlaying_ = false;  // the speaker was told to play since the last prime began
    AudioRenderInitConfig format_{-1, 1024, 44100, 1, 0};
    std::shared_ptr<AudioFrame> current_;
    bool currentIsCopy_ = false;
    int64_t lastPosition_ = 0;
    std::shared_ptr<avbase::TimerHandle> timer_;
    std::function<SpeakerPtr(int32_t)> factory_ = &CreateSpeaker;
};

}  // namespace zerivo::nerbo
