/*
 * Supplies the clip-adding steps that do not depend on how an implementer stores its list: each
 * builds a ZanfoClip record and hands it to the virtual addMediaClip. The photo step first checks
 * the pixels, picks a free file name and writes the JPEG, so its clip is added only after the
 * write has succeeded.
 */
#include "api/project/ZanfoIClipConstructor.h"

#include <filesystem>
#include <system_error>

#include "engine/core/log/UmbLog.h"
#include "platform/image/JpegFile.h"

namespace zanfo {
namespace {

constexpr const char* kIClipConstructorTag = "ZanfoIClipConstructor";

// The first "<n>.jpg" of the folder that is not taken, n starting at the folder's entry count.
std::string IClipConstructorPhotoPath(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // With only 1.jpg and 2.jpg in the folder the count is 2, 2.jpg is taken, and 3.jpg is
    // returned. A folder that cannot be opened leaves the count at 0.
    uint64_t number = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++number;
    for (;; ++number) {
        const std::string path = (fs::path(folder) / (std::to_string(number) + ".jpg")).string();
        // symlink_status does not follow links, so a dangling link also counts as taken.
        if (!fs::exists(fs::symlink_status(path, error))) return path;
    }
}

}  // namespace

void ZanfoIClipConstructor::addVideoWithPath(const std::string& path, double animDuration) {
    addMediaClip(ZanfoClip::initWithVideoPath(path, animDuration));
}

void ZanfoIClipConstructor::addVideoWithPath(const std::string& path, double startTime,
                                             double duration, double animDuration) {
    addMediaClip(ZanfoClip::initWithVideoPath(path, startTime, duration, animDuration));
}

std::optional<std::string> ZanfoIClipConstructor::addPhotoClip(const ZanfoTextImage& image,
                                                               const std::string& folder,
                                                               double duration,
                                                               double animDuration) {
    // Dividing the size avoids an overflow in width * height * 4. A 100 x 50 picture needs 20000
    // bytes; 19999 gives 4999 pixels, then 49 rows, and is refused.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() / 4 / image.width < image.height) {
        UMB_LOGW(kIClipConstructorTag, "addImage: %zu x %zu picture with %zu bytes; nothing added",
                 image.width, image.height, image.rgba.size());
        return std::nullopt;
    }
    const std::string path = IClipConstructorPhotoPath(folder);
    const platform::JpegWriteStatus status = platform::WriteJpegRgba(
        path, image.width, image.height, image.rgba.data(), image.width * 4, kPhotoQuality);
    if (status != platform::JpegWriteStatus::kOk) {
        UMB_LOGW(kIClipConstructorTag, "addImage: %s not written (%s); nothing added", path.c_str(),
                 platform::JpegWriteStatusText(status));
        return std::nullopt;
    }
    addMediaClip(ZanfoClip::initWithImagePath(path, duration, animDuration));
    return path;
}

}  // namespace zanfo
