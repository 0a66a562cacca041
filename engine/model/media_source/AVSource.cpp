/*
 * Assembles an audio and video source from a shared core, an audio info and a video info. One
 * factory probes a file and fills both infos from the result; the other leaves the audio info at
 * its defaults and gives the video info the caller's size. The casts and the id setter then work
 * on those same shared parts.
 */
#include "engine/model/media_source/AVSource.h"

#include "engine/model/media_source/FileProbe.h"

namespace zerivo::nerbo::media_source {

std::shared_ptr<protocol::IAVSource> AVSource::CreateWithFile(const std::string& path) {
    std::optional<FileProbe> probe = FileProbe::Run(path);
    if (!probe) return nullptr;
    auto core = std::make_shared<SourceCore>(protocol::kSourceTypeFile,
                                             protocol::kMediaTypeVideo | protocol::kMediaTypeAudio,
                                             probe->MakeFileInfo());
    // Both infos are filled while still fresh, because the audio info's single setters refuse
    // changes once it is bound.
    auto audio = std::make_shared<AudioSourceInfo>();
    probe->ApplyTo(*audio);
    auto video = std::make_shared<VideoSourceInfo>();
    probe->ApplyTo(*video);
    return std::make_shared<AVSource>(std::move(core), std::move(audio), std::move(video));
}

std::shared_ptr<protocol::IAVSource> AVSource::CreateWithInfo(uint32_t width, uint32_t height) {
    // With a null file info, getFileInfo answers null for an application-fed source.
    auto core = std::make_shared<SourceCore>(protocol::kSourceTypeApplication,
                                             protocol::kMediaTypeVideo | protocol::kMediaTypeAudio,
                                             nullptr);
    return std::make_shared<AVSource>(std::move(core), std::make_shared<AudioSourceInfo>(),
                                      std::make_shared<VideoSourceInfo>(width, height));
}

AVSource::AVSource(std::shared_ptr<SourceCore> core, std::shared_ptr<AudioSourceInfo> audio,
                   std::shared_ptr<VideoSourceInfo> video)
    : core_(std::move(core)), audio_(std::move(audio)), video_(std::move(video)) {}

void* AVSource::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : IAVSource::RTTI_CastTo(clsId);
}

// The id is kept in three places, so a change must go through here to keep core and infos in step.
void AVSource::setId(uint64_t id) {
    core_->setId(id);
    audio_->setSourceId(id);
    video_->setSourceId(id);
}

}  // namespace zerivo::nerbo::media_source
