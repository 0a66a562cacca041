/*
 * Builds video sources from a probed file or from a width and height given by the application.
 * Each source pairs a core, which holds id, type and file info, with a video info, and setId hands
 * the recorder's id to both.
 */
#include "engine/model/media_source/VideoSource.h"

#include "engine/model/media_source/FileProbe.h"

namespace zerivo::nerbo::media_source {

std::shared_ptr<protocol::IVideoSource> VideoSource::CreateWithFile(const std::string& path) {
    std::optional<FileProbe> probe = FileProbe::Run(path);
    if (!probe) return nullptr;
    auto core = std::make_shared<SourceCore>(protocol::kSourceTypeFile, protocol::kMediaTypeVideo,
                                             probe->MakeFileInfo());
    auto video = std::make_shared<VideoSourceInfo>();
    probe->ApplyTo(*video);
    return std::make_shared<VideoSource>(std::move(core), std::move(video));
}

std::shared_ptr<protocol::IVideoSource> VideoSource::CreateWithInfo(uint32_t width,
                                                                    uint32_t height) {
    // No file info is given to the core, so getFileInfo answers null for such a source.
    auto core = std::make_shared<SourceCore>(protocol::kSourceTypeApplication,
                                             protocol::kMediaTypeVideo, nullptr);
    return std::make_shared<VideoSource>(std::move(core),
                                         std::make_shared<VideoSourceInfo>(width, height));
}

VideoSource::VideoSource(std::shared_ptr<SourceCore> core, std::shared_ptr<VideoSourceInfo> video)
    : core_(std::move(core)), video_(std::move(video)) {}

void* VideoSource::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : IVideoSource::RTTI_CastTo(clsId);
}

void VideoSource::setId(uint64_t id) {
    // The core passes the id to the file info only when it changes; the video info receives it on
    // every call.
    core_->setId(id);
    video_->setSourceId(id);
}

}  // namespace zerivo::nerbo::media_source
