#pragma once
// AVSource: an audio and video source (media type 3), from a file or fed by the application.
// Made with CreateWithInfo its audio info is unset (0 channels, rate 0, no format) until the
// application fills it.
// Thread contract: no lock of its own; its infos lock per access.

#include <memory>
#include <string>

#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/model/media_source/SourceCore.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "engine/model/media_source/protocol/IAVSource.h"

namespace zerivo::nerbo::media_source {

class AVSource : public protocol::IAVSource {
  public:
    AVBASE_RTTI_CLASS_ID(AVSource)

    // Null when the file cannot be opened or probed.
    static std::shared_ptr<protocol::IAVSource> CreateWithFile(const std::string& path);
    static std::shared_ptr<protocol::IAVSource> CreateWithInfo(uint32_t width, uint32_t height);

    AVSource(std::shared_ptr<SourceCore> core, std::shared_ptr<AudioSourceInfo> audio,
             std::shared_ptr<VideoSourceInfo> video);

    void* RTTI_CastTo(uint64_t clsId) override;
    uint64_t getId() const override { return core_->id.load(); }
    uint32_t getType() const override { return core_->type; }
    uint16_t getMediaType() const override { return core_->mediaType; }
    std::shared_ptr<protocol::IFileInfo> getFileInfo() const override { return core_->fileInfo; }
    void setId(uint64_t id) override;
    std::shared_ptr<protocol::IAudioInfo> getAudioInfo() const override { return audio_; }
    std::shared_ptr<protocol::IVideoInfo> getVideoInfo() const override { return video_; }

  private:
    const std::shared_ptr<SourceCore> core_;
    const std::shared_ptr<AudioSourceInfo> audio_;
    const std::shared_ptr<VideoSourceInfo> video_;
};

}  // namespace zerivo::nerbo::media_source
