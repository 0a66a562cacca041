/*
 * Assembles an audio-only source from a shared core and an audio info. The file factory takes the
 * format from a probe, while the other takes it from its arguments and has no file info. Setting
 * the id afterwards updates both parts.
 */
#include "engine/model/media_source/AudioSource.h"

#include "engine/model/media_source/FileProbe.h"

namespace zerivo::nerbo::media_source {

std::shared_ptr<protocol::IAudioSource> AudioSource::CreateWithFile(const std::string& path) {
    std::optional<FileProbe> probe = FileProbe::Run(path);
    // A failed probe ends the call before any part is built, so callers must check for null.
    if (!probe) return nullptr;
    auto core = std::make_shared<SourceCore>(protocol::kSourceTypeFile, protocol::kMediaTypeAudio,
                                             probe->MakeFileInfo());
    auto audio = std::make_shared<AudioSourceInfo>();
    probe->ApplyTo(*audio);
    return std::make_shared<AudioSource>(std::move(core), std::move(audio));
}

std::shared_ptr<protocol::IAudioSource> AudioSource::CreateWithInfo(int32_t channels,
                                                                    int32_t sampleRate,
                                                                    SoundFormat format) {
    auto core = std::make_shared<SourceCore>(protocol::kSourceTypeApplication,
                                             protocol::kMediaTypeAudio, nullptr);
    auto audio = std::make_shared<AudioSourceInfo>();
    // Writes channels, rate and format in one step; unlike the single setters, reset has no bound
    // check and no result to test.
    audio->reset(channels, sampleRate, format);
    return std::make_shared<AudioSource>(std::move(core), std::move(audio));
}

AudioSource::AudioSource(std::shared_ptr<SourceCore> core, std::shared_ptr<AudioSourceInfo> audio)
    : core_(std::move(core)), audio_(std::move(audio)) {}

void* AudioSource::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : IAudioSource::RTTI_CastTo(clsId);
}

// The info holds its own copy of the source id, so both are set together.
void AudioSource::setId(uint64_t id) {
    core_->setId(id);
    audio_->setSourceId(id);
}

}  // namespace zerivo::nerbo::media_source
