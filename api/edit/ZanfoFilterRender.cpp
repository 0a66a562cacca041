/*
 * Checks a filter's files and then passes the filter to the native editor, answering the first
 * code that is not 0. Adds and updates run CheckFilter before the engine call; removals skip it.
 * The checks go from cheap to costly and only give a verdict: what they read is dropped, and the
 * engine gets the path.
 */
#include "api/edit/ZanfoFilterRender.h"

#include <sys/stat.h>

#include <string>

#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoLutFilterController.h"
#include "api/edit/objects/ZanfoShaderFilterController.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/tools/ShaderEffectConfig.h"
#include "platform/image/ImageSize.h"
#include "renderer/rhi/Image.h"

namespace zanfo {
namespace {

using zerivo::nerbo::kEditorPackageUnreadable;
using zerivo::nerbo::kEditorPathMissing;

// stat follows symbolic links, so a link to a regular file counts as one, while a pipe or device
// does not.
bool IsKind(const struct stat& info, bool folder) {
    return folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

// The path names an existing regular file (or folder); else logged.
bool Exists(const std::string& path, bool folder, const char* what) {
    struct stat info {};
    // The order matters: info is read only after stat has filled it.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !IsKind(info, folder)) {
        ZANFO_EDITOR_LOGE("%s %s is missing or no %s", what, path.c_str(),
                          folder ? "folder" : "regular file");
        return false;
    }
    return true;
}

// 0, or the engine's code for a table it could not draw.
int32_t CheckLutTable(const std::string& path) {
    if (!Exists(path, false, "look-up table")) return kEditorPathMissing;
    platform::ImageSize size;
    if (!platform::ReadImageSize(path, &size)) {
        ZANFO_EDITOR_LOGE("look-up table %s is no picture", path.c_str());
        return kEditorPackageUnreadable;
    }
    // Both sides have to match: 512 x 256 is refused, and so is 1024 x 1024, before the cost of a
    // full decode.
    if (size.width != ZanfoFilterRender::kLutSide || size.height != ZanfoFilterRender::kLutSide) {
        ZANFO_EDITOR_LOGE("look-up table %s is %d x %d, not %d x %d", path.c_str(), size.width,
                          size.height, ZanfoFilterRender::kLutSide, ZanfoFilterRender::kLutSide);
        return kEditorPackageUnreadable;
    }
    // The whole picture, decoded as the engine decodes it: a cut or damaged file would leave the
    // picture unfiltered.
    if (!tolm::Image::Create(nullptr)->DecodeFile(path)) {
        ZANFO_EDITOR_LOGE("look-up table %s does not decode", path.c_str());
        return kEditorPackageUnreadable;
    }
    return 0;
}

// Tells a missing folder from an unreadable package by the code. The parsed configuration is not
// kept; only the parser's success counts.
int32_t CheckShaderPackage(const std::string& folder) {
    if (!Exists(folder, true, "shader package")) return kEditorPathMissing;
    zerivo::ShaderEffectConfig config;
    if (!zerivo::ParseShaderEffectConfig(folder.c_str(), config)) {
        ZANFO_EDITOR_LOGE("shader package %s is unreadable", folder.c_str());
        return kEditorPackageUnreadable;
    }
    return 0;
}

// Shared by add and update: both write the same slot over the same range, so an update sends the
// path again along with the new intensity. Call it after CheckFilter has passed, because an empty
// path is what render_removeFilter sends to clear the slot.
int32_t ApplyLut(int64_t handle, const ZanfoLutFilter& model) {
    const std::string path = model.path().value_or("");
    return nerbo_apply_lut_filter(
        handle, path.c_str(), model.intensity(), ZanfoFilterRender::kWholeTimelineStart,
        ZanfoFilterRender::kWholeTimelineDuration, ZanfoFilterRender::kLutSlot);
}

// The engine's refusal, logged.
int32_t Refused(const char* operation, int32_t result) {
    if (result != 0) ZANFO_EDITOR_LOGE("%s: the engine answered %d", operation, result);
    return result;
}

}  // namespace

// A null controller fails both casts, and one without a model falls out of its branch, so both end
// at the -1 below. A model without a path is checked as an empty path and gets the code for a
// missing file.
int32_t ZanfoFilterRender::CheckFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) {
    if (auto lut = std::dynamic_pointer_cast<ZanfoLutFilterController>(c)) {
        if (lut->model()) return CheckLutTable(lut->model()->path().value_or(""));
    } else if (auto shader = std::dynamic_pointer_cast<ZanfoShaderFilterController>(c)) {
        if (shader->model()) return CheckShaderPackage(shader->model()->path().value_or(""));
    }
    ZANFO_EDITOR_LOGE("no look-up-table or shader filter controller with a model");
    return -1;
}

int32_t ZanfoFilterRender::render_addFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) {
    if (editHandle_ == 0) return -1;
    // An answer of 0 also proves that the controller is of one of the two kinds and has a model,
    // so the code below uses the cast results and the model without testing them.
    if (const int32_t check = CheckFilter(c); check != 0) return check;
    if (auto lut = std::dynamic_pointer_cast<ZanfoLutFilterController>(c)) {
        return Refused(__func__, ApplyLut(editHandle_, *lut->model()));
    }
    auto shader = std::dynamic_pointer_cast<ZanfoShaderFilterController>(c);
    // Held in a local so that the characters outlive the engine call.
    const std::string folder = shader->model()->path().value_or("");
    return Refused(__func__, nerbo_apply_filter(editHandle_, folder.c_str(), kWholeTimelineStart,
                                                kWholeTimelineDuration));
}

int32_t ZanfoFilterRender::render_removeFilter(
    const std::shared_ptr<ZanfoBaseFilterController>& c) {
    // No file check here: a filter whose file was deleted after it was added can still be removed.
    if (editHandle_ == 0) return -1;
    if (std::dynamic_pointer_cast<ZanfoLutFilterController>(c)) {
        // A table is cleared with an empty path on its own slot, a shader package with a null
        // path, so removing one kind does not name the other.
        return Refused(__func__, nerbo_apply_lut_filter(editHandle_, "", 1.0f, kWholeTimelineStart,
                                                        kWholeTimelineDuration, kLutSlot));
    }
    if (std::dynamic_pointer_cast<ZanfoShaderFilterController>(c)) {
        return Refused(__func__, nerbo_apply_filter(editHandle_, nullptr, kWholeTimelineStart,
                                                    kWholeTimelineDuration));
    }
    // Reached by a null controller too, since both casts give null for it.
    return -1;
}

int32_t ZanfoFilterRender::render_updateFilter(
    const std::shared_ptr<ZanfoBaseFilterController>& c) {
    if (editHandle_ == 0) return -1;
    // A shader filter has nothing to change.
    auto lut = std::dynamic_pointer_cast<ZanfoLutFilterController>(c);
    // The manager takes this -1 as "not updated" and does not tell its delegate.
    if (!lut) return -1;
    // The file may have changed since the add, so it is checked again. Each update, even of the
    // intensity alone, therefore decodes the whole table once more.
    if (const int32_t check = CheckFilter(c); check != 0) return check;
    return Refused(__func__, ApplyLut(editHandle_, *lut->model()));
}

}  // namespace zanfo
