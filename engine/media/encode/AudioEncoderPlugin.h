#pragma once
// AudioEncoderPlugin: PCM frames (AddAudioFrameData, or an AudioFrame as link data) in on its
// input link, AAC packets (RcPluginData<AudioPacket>) out on its output link, with the encoder
// that Init makes through CreateAudioEncoder. Input and output progress
// (AudioEncodeProgressMsg) and failures (AudioEncoderPluginStateRsp with the code) go to the
// event address. The first packet out is the codec configuration.
//
// Calling order: construct, CommonInit, SetEventAddr, link, Init; frames as data tasks;
// UnInit (optionally draining the encoder) and CommonUninit at release.
// Results: 0 or the codes of AudioEncoder.h; an encoder result other than 0 (also an engine's
// positive code) is a failure: logged, sent as a state and answered.
// Thread contract: Init and UnInit run as tasks on the plugin's queue and wait; frames, the
// encoder's callbacks and sending on the link run on that queue, so the encoder and the link
// need no lock. Ownership: held by std::shared_ptr like every plugin; owns its encoder.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/encode/AudioEncodeConfig.h"
#include "engine/media/encode/AudioEncoder.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"

namespace zerivo::nerbo {

class AudioEncoderPlugin : public TesqoPlugin, public AudioEncoderCallback {
  public:
    static constexpr int32_t kDefaultId = 5;

    explicit AudioEncoderPlugin(MicroCoreHandler* core, int32_t id = kDefaultId);
    ~AudioEncoderPlugin() override;

    // Makes the encoder: 0, kAudioEncInitTwice, kAudioEncCreateFailed, kAudioEncFormatRefused,
    // kAudioEncStreamTypeRefused (the encoder is released on the last two).
    int32_t Init(const AudioEncodeConfig& config);
    // Drains the encoder when asked, then releases it. 0, or the drain's failure (the encoder is
    // released either way).
    int32_t UnInit(const AudioEncoderPluginUnInitReq& req);

    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

    // AudioEncoderCallback, on the plugin's queue inside the encoder's calls.
    int32_t OnEncoded(const std::shared_ptr<AudioPacket>& packet) override;
    int32_t OnEncoderEvent(int32_t code) override;

    AudioEncodeConfig config() const { return config_; }

  protected:
    using TesqoPlugin::Init;
    // The release hook of CommonUninit: releases the encoder without draining it.
    int32_t UnInit() override;

  private:
    int32_t DoInit(const AudioEncodeConfig& config);
    int32_t DoUnInit(bool flush);
    int32_t OnFrameData(const std::shared_ptr<zerivo::PluginData>& data);
    void SendState(int32_t code);

    std::shared_ptr<zerivo::PluginLinkInfo> output_link_;
    AudioEncoderPtr encoder_;
    // Set once a flushing UnInit closed the encoder: later frames are past the end.
    std::atomic<bool> flushed_{false};
    AudioEncodeConfig config_;
};

}  // namespace zerivo::nerbo
