#pragma once
// AudioSource: an audio-only source (media type 2), from a file or fed by the application.
// Thread contract: no lock of its own; its infos lock per access.

#include <memory>
#include <string>

#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/model/media_source/SourceCore.h"
#include "engine/model/media_source/protocol/IAudioSource.h"

namespace zerivo::nerbo::media_source {

class AudioSource : public protocol::IAudioSource {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSource)

    // Null when the file cannot be opened or probed.
    static std::shared_ptr<protocol::IAudioSource> CreateWithFile(const std::string& path);
    static std::shared_ptr<protocol::IAudioSource> CreateWithInfo(int32_t channels,
                                                                  int32_t sampleRate,
                                                                  SoundFormat format);

    AudioSource(std::shared_ptr<SourceCore> core, std::shared_ptr<AudioSourceInfo> audio);

    void* RTTI_CastTo(uint64_t clsId) override;
    uint64_t getId() const override { return core_->id.load(); }
    uint32_t getType() const override { return core_->type; }
    uint16_t getMediaType() const override { return core_->mediaType; }
    std::shared_ptr<protocol::IFileInfo> getFileInfo() const override { return core_->fileInfo; }
    void setId(uint64_t id) override;
    std::shared_ptr<protocol::IAudioInfo> getAudioInfo() const override { return audio_; }

  private:
    const std::shared_ptr<SourceCore> core_;
    const std::shared_ptr<AudioSourceInfo> audio_;
};

}  // namespace zerivo::nerbo::media_source
