#include "api/project/ZanfoClipConstructor.h"

#include <filesystem>
#include <system_error>

#include "engine/core/log/UmbLog.h"
#include "platform/image/JpegFile.h"

namespace zanfo {
namespace {

constexpr const char* kClipConstructorTag = "ZanfoClipConstructor";

// "<n>.jpg" in the folder, n the number of its entries raised past every name already taken.
std::string ClipConstructorPhotoPath(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    uint64_t number = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++number;
    for (;; ++number) {
        const std::string path = folder + "/" + std::to_string(number) + ".jpg";
        if (!fs::exists(fs::symlink_status(path, error))) return path;
    }
}

}  // namespace

void ZanfoClipConstructor::addMediaClip(const std::shared_ptr<ZanfoClip>& clip) {
    if (projectManager_) projectManager_->addVideoClip(clip);
}

void ZanfoClipConstructor::addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    if (projectManager_) projectManager_->addVideoClip(clip, index);
}

void ZanfoClipConstructor::setMediaClips(const std::vector<std::shared_ptr<ZanfoClip>>& clips) {
    if (!projectManager_) return;
    projectManager_->beginUpdate();
    projectManager_->deleteAllVideoClips();
    for (const std::shared_ptr<ZanfoClip>& clip : clips) projectManager_->addVideoClip(clip);
    projectManager_->commitUpdate();
}

void ZanfoClipConstructor::updateMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    if (!projectManager_ || index < 0 || index >= projectManager_->videoClipCount()) return;
    projectManager_->beginUpdate();
    projectManager_->deleteVideoClipAtIndex(index);
    projectManager_->addVideoClip(clip, index);
    projectManager_->commitUpdate();
}

void ZanfoClipConstructor::deleteMediaClipAtIndex(int64_t index) {
    if (projectManager_) projectManager_->deleteVideoClipAtIndex(index);
}

void ZanfoClipConstructor::deleteAllMediaClips() {
    if (projectManager_) projectManager_->deleteAllVideoClips();
}

void ZanfoClipConstructor::deleteLastMediaClip() {
    if (!projectManager_) return;
    const int64_t count = projectManager_->videoClipCount();
    if (count > 0) deleteMediaClipAtIndex(count - 1);
}

std::vector<std::shared_ptr<ZanfoClip>> ZanfoClipConstructor::mediaClips() const {
    return projectManager_ ? projectManager_->videoClips()
                           : std::vector<std::shared_ptr<ZanfoClip>>();
}

std::shared_ptr<ZanfoClip> ZanfoClipConstructor::mediaClipAtIndex(int64_t index) const {
    std::vector<std::shared_ptr<ZanfoClip>> clips = mediaClips();
    if (index < 0 || static_cast<uint64_t>(index) >= clips.size()) return nullptr;
    return clips[static_cast<size_t>(index)];
}

void ZanfoClipConstructor::addVideoWithPath(const std::string& path, double animDuration) {
    addMediaClip(ZanfoClip::initWithVideoPath(path, animDuration));
}

void ZanfoClipConstructor::addVideoWithPath(const std::string& path, double startTime,
                                            double duration, double animDuration) {
    addMediaClip(ZanfoClip::initWithVideoPath(path, startTime, duration, animDuration));
}

std::optional<std::string> ZanfoClipConstructor::addImage(const ZanfoTextImage& image,
                                                          double duration, double animDuration) {
    if (!projectManager_) return std::nullopt;
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() / 4 / image.width < image.height) {
        UMB_LOGW(kClipConstructorTag, "addImage: %zu x %zu picture with %zu bytes; nothing added",
                 image.width, image.height, image.rgba.size());
        return std::nullopt;
    }
    const std::string path = ClipConstructorPhotoPath(projectManager_->photoDir());
    const platform::JpegWriteStatus status = platform::WriteJpegRgba(
        path, image.width, image.height, image.rgba.data(), image.width * 4, kPhotoQuality);
    if (status != platform::JpegWriteStatus::kOk) {
        UMB_LOGW(kClipConstructorTag, "addImage: %s not written (%s); nothing added", path.c_str(),
                 platform::JpegWriteStatusText(status));
        return std::nullopt;
    }
    addMediaClip(ZanfoClip::initWithImagePath(path, duration, animDuration));
    return path;
}

}  // namespace zanfo
