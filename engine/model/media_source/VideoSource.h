#pragma once
// VideoSource: a video-only source (media type 1), from a file or fed by the application.
// Thread contract: no lock of its own; its infos lock per access.

#include <memory>
#include <string>

#include "engine/model/media_source/SourceCore.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "engine/model/media_source/protocol/IVideoSource.h"

namespace zerivo::nerbo::media_source {

class VideoSource : public protocol::IVideoSource {
  public:
    AVBASE_RTTI_CLASS_ID(VideoSource)

    // Null when the file cannot be opened or probed.
    static std::shared_ptr<protocol::IVideoSource> CreateWithFile(const std::string& path);
    static std::shared_ptr<protocol::IVideoSource> CreateWithInfo(uint32_t width, uint32_t height);

    VideoSource(std::shared_ptr<SourceCore> core, std::shared_ptr<VideoSourceInfo> video);

    void* RTTI_CastTo(uint64_t clsId) override;
    uint64_t getId() const override { return core_->id.load(); }
    uint32_t getType() const override { return core_->type; }
    uint16_t getMediaType() const override { return core_->mediaType; }
    std::shared_ptr<protocol::IFileInfo> getFileInfo() const override { return core_->fileInfo; }
    void setId(uint64_t id) override;
    std::shared_ptr<protocol::IVideoInfo> getVideoInfo() const override { return video_; }

  private:
    const std::shared_ptr<SourceCore> core_;
    const std::shared_ptr<VideoSourceInfo> video_;
};

}  // namespace zerivo::nerbo::media_source
