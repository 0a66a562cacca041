// The editor's calls of the earlier interface: cache size, clip adding with fades, still
// pictures, and watermarks placed by a frame; several only report themselves.

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorPicture.h"
#include "platform/image/RgbaImageFile.h"
#include "sdk/ZanfoSDKPath.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace zanfo {
namespace {

// Serves the older calls by checking their arguments, turning seconds into engine time and frames
// into fractions of the display, and passing the result to the engine or to a newer overload.
// Stills and watermarks are recorded in the project after the engine has accepted them; a still is
// also recorded when there is no engine yet. The view id returned by the engine is stored on the
// still or tail object, and removeStaticImage needs it to find the view again. Refused arguments
// give -2, and a missing engine gives 0 or -4 depending on the call.
constexpr int32_t kOlderStillViewType = 1;
constexpr int32_t kOlderStillRemovalViewType = 3;

// Writes the picture as a PNG beside `path`, then renames it over `path`.
bool OlderWritePngAtomically(const platform::RgbaImageRef& image, const std::string& path) {
    // The temporary file lies in the same folder, so the rename stays within one file system;
    // across two it would fail. For "tail.png" it is "tail.png.part".
    const std::string aside = path + ".part";
    std::error_code error;
    if (!platform::SaveRgbaImagePng(image, aside)) {
        // A failed save may leave a partial file behind. Its removal is best effort: the error
        // code overload doesn't throw, and its outcome is ignored.
        std::filesystem::remove(aside, error);
        ZANFO_EDITOR_LOGE("tail picture %s not written", path.c_str());
        return false;
    }
    // The rename replaces an older picture in one step, so a reader finds the old file or the
    // complete new one, not a half-written one.
    std::filesystem::rename(aside, path, error);
    if (error) {
        std::filesystem::remove(aside, error);
        ZANFO_EDITOR_LOGE("tail picture %s not moved into place", path.c_str());
        return false;
    }
    return true;
}

bool OlderFiniteFrame(const ZanfoRect& frame) {
    // The finite tests are needed beside the size tests because infinity is greater than 0. A
    // negative origin is allowed, so a frame may begin outside the picture.
    return std::isfinite(frame.origin.x) && std::isfinite(frame.origin.y) &&
           std::isfinite(frame.size.width) && std::isfinite(frame.size.height) &&
           frame.size.width > 0 && frame.size.height > 0;
}

}  // namespace

std::string ZanfoEditor::getRequestId() const {
    const auto project = getEditorProject();
    return project && project->projectId() ? *project->projectId() : std::string();
}

std::string ZanfoEditor::version() {
    return ZanfoVideoSDKInfo::version();
}

int32_t ZanfoEditor::setMaxCacheSize(int32_t bytes) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Deprecated) setMaxCacheSize:]",
                                     {{"size", bytes}});
    if (bytes <= 0) {
        // The engine's set-up refuses a size of 0 or less, which would fail the next start.
        ZANFO_EDITOR_LOGE("setMaxCacheSize: %d is refused", bytes);
        return -2;
    }
    // The size is just stored here; an engine that is already set up isn't told by this call.
    cacheSize_ = bytes;
    return 0;
}

int64_t ZanfoEditor::getMaxEstimatedCacheSize(const std::string& path) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) getMaxEstimatedCacheSize:]");
    const int64_t handle = editorHandle();
    // A result of 0 can mean that there is no engine yet, not that the estimate is 0.
    if (handle == 0) return 0;
    return nerbo_editor_get_max_estimated_cache_size(handle, path.c_str());
}

int32_t ZanfoEditor::prepare(int64_t) {
    // Reports the call and returns 0; the argument is ignored and no preparation takes place here.
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) prepare:]");
    return 0;
}

int32_t ZanfoEditor::setClipFadeDuration(float, float, float, int32_t) {
    // The durations and the index are ignored, so clips keep the fades they have.
    mirdle_sendCommonInterface(
        "-[ZanfoEditor(Deprecated) setClipFadeDuration:inDuration:outDuration:atIndex:]");
    return 0;
}

std::vector<std::string> ZanfoEditor::getVideoUrls() const {
    return projectManager_ ? projectManager_->videoUrls() : std::vector<std::string>();
}

std::vector<std::shared_ptr<ZanfoClip>> ZanfoEditor::getMediaClips() const {
    return projectManager_ ? projectManager_->videoClips()
                           : std::vector<std::shared_ptr<ZanfoClip>>();
}

int32_t ZanfoEditor::addPath(const std::string& path, float startTime, float duration,
                             float fadeDuration, float, float, int64_t) {
    mirdle_sendCommonInterface(
        "-[ZanfoEditor(Deprecated) "
        "addPath:startTime:duration:fadeDuration:inDuration:outDruation:mode:]");
    if (editorHandle() == 0) return 0;
    // NaN compares false with 0, so the sign test alone would let it through. A fade of 0 is
    // accepted.
    if (!std::isfinite(fadeDuration) || fadeDuration < 0) {
        ZANFO_EDITOR_LOGE("addPath: fade of %f s is refused", fadeDuration);
        return -2;
    }
    // The fade becomes an overlap effect, and the overload taking an effect does the adding. The
    // two durations after the fade and the mode are ignored.
    return addPath(path, startTime, duration,
                   KTPManager::fadeEffectWithOverlapDuration(fadeDuration));
}

int32_t ZanfoEditor::addImagePath(const std::string& path, float duration, float fadeDuration,
                                  float, float, int64_t) {
    mirdle_sendCommonInterface(
        "-[ZanfoEditor(Deprecated) "
        "addImagePath:duration:fadeDuration:inAnimateDuration:outAnimateDuration:mode:]");
    const int64_t handle = editorHandle();
    if (handle == 0) return 0;
    const std::optional<int64_t> length = SecondsToEngineTime(duration);
    const std::optional<int64_t> fade = SecondsToEngineTime(fadeDuration);
    // An empty optional means the seconds were not finite or too large for the engine's 64-bit
    // time, so both optionals are tested before they are read.
    if (path.empty() || !length || !fade || *length < 0 || *fade < 0) {
        ZANFO_EDITOR_LOGE("addImagePath: path \"%s\", %f s with a fade of %f s is refused",
                          path.c_str(), duration, fadeDuration);
        return -2;
    }
    // The one fade fills all three of the last arguments; the caller's in and out animation
    // durations are not used.
    return nerbo_editor_add_image_element(handle, path.c_str(), *length, *fade, *fade, *fade);
}

int32_t ZanfoEditor::applyStaticImage(const std::shared_ptr<ZanfoEffectStaticImage>& image) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) applyStaticImage:]");
    if (!image) {
        ZANFO_EDITOR_LOGE("applyStaticImage: no image");
        return -2;
    }
    // Fills in the current display size on the caller's own object, and just when both sides are
    // 0. With a single side at 0 the size is kept and refused below.
    if (image->displaySize().width == 0 && image->displaySize().height == 0) {
        image->setDisplaySize(curDisplaySize_);
    }
    const ZanfoSize display = image->displaySize();
    const std::optional<int64_t> start = SecondsToEngineTime(image->startTime());
    // The engine takes a start and a length, so an end before the start shows up as a negative
    // length and is refused.
    const std::optional<int64_t> length =
        SecondsToEngineTime(image->endTime() - image->startTime());
    // Position and size become fractions of the display, and the rotation is passed unchanged. On
    // a 720 x 1280 display, position (360, 640) gives 0.5 and 0.5, and size 180 x 128 gives 0.25
    // and 0.1. A display side of 0 yields infinity or NaN here, which the checks below refuse
    // before the engine sees it.
    const float box[] = {float(image->position().x / display.width),
                         float(image->position().y / display.height),
                         float(image->size().width / display.width),
                         float(image->size().height / display.height), float(image->rotate())};
    bool good =
        display.width >= 1 && display.height >= 1 && start && length && *start >= 0 && *length >= 0;
    for (float v : box) good = good && std::isfinite(v);
    if (!good) {
        ZANFO_EDITOR_LOGE("applyStaticImage: a display of %f x %f, span %f..%f or box refused",
                          display.width, display.height, image->startTime(), image->endTime());
        return -2;
    }
    const int64_t handle = editorHandle();
    // Without an engine the still skips this block and is just recorded in the project, with its
    // effect id untouched.
    if (handle != 0) {
        const std::string path = image->path().value_or("");
        const int32_t id =
            nerbo_editor_add_img_view(handle, path.c_str(), box[0], box[1], box[2], box[3], box[4],
                                      *start, *length, kOlderStillViewType);
        // Returning here keeps a still that the engine refused out of the project. An id of 0
        // counts as accepted.
        if (id < 0) {
            ZANFO_EDITOR_LOGE("applyStaticImage: %s refused by the engine: %d", path.c_str(), id);
            return id;
        }
        image->setEffectVid(id);
    }
    proj_addStaticImage(image);
    return 0;
}

int32_t ZanfoEditor::removeStaticImage(const std::shared_ptr<ZanfoEffectStaticImage>& image) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) removeStaticImage:]");
    if (!image) {
        ZANFO_EDITOR_LOGE("removeStaticImage: no image");
        return -2;
    }
    // The project record goes first, by the origin id, so it is removed even when the call then
    // returns -4 for want of an engine. The engine's view is deleted by the effect id, the one
    // applyStaticImage stored.
    proj_removeSticker(image->originVid());
    const int64_t handle = editorHandle();
    if (handle == 0) return -4;
    return nerbo_editor_delete_view(handle, image->effectVid(), kOlderStillRemovalViewType);
}

int32_t ZanfoEditor::setWaterMark(const std::string& path, const ZanfoRect& frame) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) setWaterMark:frame:]");
    if (!checkServiceState()) {
        ZANFO_EDITOR_LOGE("setWaterMark:frame: the editor is not prepared");
        return -4;
    }
    if (path.empty()) {
        ZANFO_EDITOR_LOGE("setWaterMark:frame: no path");
        return -2;
    }
    auto image = ZanfoEffectImage::initWithFile(path);
    image->setFrame(frame);
    // Makes the output size the reference for the frame, so callers give the frame in output
    // pixels.
    image->setDisplaySize(outputSize_);
    const int32_t id = impl_addWatermarkView(image);
    // The id is also the result: 0 or more is a placed view and gets recorded, while a negative
    // value is the failure passed on to the caller.
    if (id >= 0) proj_applyWatermark(image);
    return id;
}

int32_t ZanfoEditor::setTailWaterMark(const platform::RgbaImageRef& image, const ZanfoRect& frame,
                                      float duration) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) setTailWaterMark:frame:duration:]");
    if (!checkServiceState()) {
        ZANFO_EDITOR_LOGE("setTailWaterMark:frame:duration: the editor is not prepared");
        return -4;
    }
    const std::optional<int64_t> length = SecondsToEngineTime(duration);
    const ZanfoSize output = outputSize_;
    // These checks come before the file is written, so refused arguments leave an earlier tail
    // picture in place. Output sides of at least 1 also keep the divisions below from dividing by
    // 0.
    if (!image || !OlderFiniteFrame(frame) || !length || *length < 0 || output.width < 1 ||
        output.height < 1) {
        ZANFO_EDITOR_LOGE("setTailWaterMark:frame:duration: %s is refused",
                          image ? "the frame or duration" : "no image");
        return -2;
    }
    // The engine takes the tail as a file path while the caller gives pixels, so the picture has
    // to be on disk before nerbo_editor_set_tail is called.
    const std::string path = pemrik_tailWaterMarkPath();
    if (!OlderWritePngAtomically(image, path)) return -2;
    auto tail = ZanfoEffectImage::initWithFile(path);
    tail->setFrame(frame);
    tail->setStartTime(0);
    tail->setEndTime(duration);
    tail->setDisplaySize(output);
    // The engine gets width, height and then the centre, whereas the frame holds its corner; hence
    // half the size is added. In a 720 x 1280 output, a frame at (540, 0) of 180 x 128 gives 0.25,
    // 0.1, (540 + 90) / 720 = 0.875 and 64 / 1280 = 0.05.
    const int32_t result = nerbo_editor_set_tail(
        editorHandle(), path.c_str(), float(frame.size.width / output.width),
        float(frame.size.height / output.height),
        float((frame.origin.x + frame.size.width / 2) / output.width),
        float((frame.origin.y + frame.size.height / 2) / output.height), *length);
    // A refused tail isn't recorded in the project, though the picture file has already been
    // replaced by then.
    if (result < 0) {
        ZANFO_EDITOR_LOGE("tail %s refused by the engine: %d", path.c_str(), result);
        return result;
    }
    tail->setEffectVid(result);
    proj_applyTailWatermark(tail);
    return result;
}

int32_t ZanfoEditor::applyPaint(const std::shared_ptr<ZanfoEffectImage>& paint) {
    // Passes an empty second argument to the other overload, so both forms share its checks and
    // results.
    return applyPaint(paint, {});
}

}  // namespace zanfo
