/*
 * Narrows a source's declared media bits by its file's durations.
 */
#include "engine/model/media_source/protocol/ISource.h"

namespace zerivo::nerbo::media_source::protocol {

uint16_t ISource::getRealMediaType() const {
    uint16_t r = getMediaType();
    std::shared_ptr<IFileInfo> file = getFileInfo();
    if (!file) return r;
    const int64_t start = file->getStartTime();
    // At start 5, a video duration of 5 keeps its bit; an audio duration of 5 loses it.
    if ((r & kMediaTypeVideo) && file->getVideoDuration() < start) r &= ~kMediaTypeVideo;
    if ((r & kMediaTypeAudio) && file->getAudioDuration() <= start) r &= ~kMediaTypeAudio;
    return r;
}

}  // namespace zerivo::nerbo::media_source::protocol
