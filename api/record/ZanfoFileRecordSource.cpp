/*
 * Makes a recorder input from a media file: the requested range is checked, the track ends are
 * read, and the range is cut to what the tracks hold before an object is built. The audio and
 * audio-video factories only fix the media bits and pass through initWithFilePath; the private
 * Token keeps outside code from calling the constructor directly. The object then describes a
 * fixed range, and the media bits left after trimming decide its controller class.
 */
#include "api/record/ZanfoFileRecordSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "api/record/ZanfoAVFileRecordControllerImpl.h"
#include "api/record/ZanfoAudioRecordControllerImpl.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "engine/media/container/MediaAsset.h"

namespace zanfo {

namespace file_source_detail {

// stat follows links, so a link to a regular file passes, while a folder or a dangling link does
// not.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace file_source_detail

ZanfoFileRecordSource::Range ZanfoFileRecordSource::Trim(ZanfoRecordMediaType mediaType,
                                                         double startTime, double duration,
                                                         double audioEnd, double videoEnd) {
    Range range;
    range.mediaType = mediaType;
    // A start beyond both tracks is pulled back to the later end, where nothing remains: both
    // media bits fall away and the duration becomes 0.
    range.startTime = std::min(startTime, std::max(audioEnd, videoEnd));
    double remaining = 0;
    if ((mediaType & ZanfoRecordMediaTypeAudio) != 0) {
        remaining = audioEnd - range.startTime;
        if (!(remaining > 0)) {
            range.mediaType &= ~ZanfoRecordMediaTypeAudio;
            remaining = 0;
        }
    }
    if ((mediaType & ZanfoRecordMediaTypeVideo) != 0) {
        const double video = videoEnd - range.startTime;
        if (!(video > 0)) {
            range.mediaType &= ~ZanfoRecordMediaTypeVideo;
        } else {
            // The longer track sets the length. With audio to 10 s, video to 6 s and 5 s
            // requested, a start of 2 leaves 8 and 4, so the duration is min(8, 5) = 5. A start of
            // 7 leaves 3 s of audio and no video: the video bit goes and the duration is 3.
            remaining = std::max(remaining, video);
        }
    }
    range.duration = std::min(remaining, duration);
    return range;
}

std::shared_ptr<ZanfoFileRecordSource> ZanfoFileRecordSource::initWithFilePath(
    const std::string& filePath, ZanfoRecordMediaType mediaType, double startTime,
    double duration) {
    // An infinite duration is let through: the min in Trim then cuts it to what the tracks have
    // left, so it means "to the end".
    if (!std::isfinite(startTime) || startTime < 0 || std::isnan(duration) || duration < 0) {
        ZANFO_RECORD_LOGE("file source %s: unusable range (start %f, length %f)", filePath.c_str(),
                          startTime, duration);
        return nullptr;
    }
    if (!ZANFO_RECORD_ASSERT(file_source_detail::IsRegularFile(filePath), "file must exist")) {
        return nullptr;
    }
    const zerivo::nerbo::MediaAsset asset(filePath);
    const double audioEnd = asset.zanfoAudioDuration();
    const double videoEnd = asset.zanfoVideoDuration();
    const Range range = Trim(mediaType, startTime, duration, audioEnd, videoEnd);
    // Besides a start past the tracks, this catches a requested duration of 0 and a media type
    // with neither the audio nor the video bit, for which Trim leaves nothing.
    if (!(range.duration > 0)) {
        ZANFO_RECORD_LOGW(
            "file source %s: nothing to play (media %llu from %f for %f; audio %f, video %f)",
            filePath.c_str(), static_cast<unsigned long long>(mediaType), startTime, duration,
            audioEnd, videoEnd);
        return nullptr;
    }
    // The untrimmed track ends go along with the range, so the origin durations still give a
    // track's end when its media bit was dropped.
    return std::make_shared<ZanfoFileRecordSource>(Token{}, filePath, range, audioEnd, videoEnd);
}

std::shared_ptr<ZanfoFileRecordSource> ZanfoFileRecordSource::initWithAudioFilePath(
    const std::string& filePath, double startTime, double duration) {
    return initWithFilePath(filePath, ZanfoRecordMediaTypeAudio, startTime, duration);
}

std::shared_ptr<ZanfoFileRecordSource> ZanfoFileRecordSource::initWithAVFilePath(
    const std::string& filePath, double startTime, double duration) {
    return initWithFilePath(filePath, ZanfoRecordMediaTypeAudioVideo, startTime, duration);
}

ZanfoFileRecordSource::ZanfoFileRecordSource(Token, std::string filePath, const Range& range,
                                             double originAudioDuration, double originVideoDuration)
    : filePath_(std::move(filePath)),
      startTime_(range.startTime),
      duration_(range.duration),
      mediaType_(range.mediaType),
      originAudioDuration_(originAudioDuration),
      originVideoDuration_(originVideoDuration) {}

ZanfoRecordControllerClass ZanfoFileRecordSource::SourceSpecifyController() const {
    // Looks at the trimmed bits: an audio-video request that starts past the end of the video has
    // become audio only and gets the audio controller.
    if (mediaType_ == ZanfoRecordMediaTypeAudio) {
        return ZanfoRecordControllerClassOf<ZanfoAudioRecordControllerImpl>();
    }
    return ZanfoRecordControllerClassOf<ZanfoAVFileRecordControllerImpl>();
}

}  // namespace zanfo
