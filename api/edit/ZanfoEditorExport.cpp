// Export of the edit: switching the native editor to export mode with the project's encoder
// settings, replaying the project when needed and starting; pause, resume and cancel; the encode
// mode and video parameters kept in the project.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorValues.h"
#include "api/edit/ZanfoNativeEditorCallback.h"

namespace zanfo {
namespace {

constexpr const char* kCodecNames[] = {"Auto", "Hardware", "FFmpeg", "Openh264", "Mix", "X264"};
constexpr const char* kQualityNames[] = {"SSD", "HD", "SD", "LD", "PD", "EPD"};

// A path that is no folder and whose parent folder exists.
bool IsWritableFilePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file(path);
    if (std::filesystem::is_directory(file, error)) return false;
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    return std::filesystem::is_directory(parent, error);
}

}  // namespace

std::optional<std::string> ZanfoEditor::VideoCodecStringValue(int64_t codec) {
    if (codec < 0 || codec > 5) return std::nullopt;
    return kCodecNames[codec];
}

std::optional<std::string> ZanfoEditor::QualityStringValue(int64_t quality) {
    if (quality < 0 || quality > 5) return std::nullopt;
    return kQualityNames[quality];
}

std::optional<int64_t> ZanfoEditor::SecondsToEngineTime(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double micros = std::trunc(seconds * TimeScale());
    // int64's ends as doubles: the upper one is 2^63, itself out of range.
    if (micros >= 9223372036854775808.0 || micros < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(micros);
}

int32_t ZanfoEditor::startExport(const std::string& path) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Exporter) startExport:]");
    const auto config = projectManager_->project()->config();
    KTPConfig defaults;
    const KTPConfig& c = config ? *config : defaults;
    // A codec or quality without a name is sent as an empty text; the export goes on.
    mirdle_sendEvent(kEventExportStart,
                     {{"bitrate", c.bitrate()},
                      {"fps", c.FPS()},
                      {"gop", c.GOP()},
                      {"outputPath", path},
                      {"videoCodec", VideoCodecStringValue(c.videoCodec()).value_or("")},
                      {"videoDisplayMode", c.displayMode()},
                      {"videoQuality", QualityStringValue(c.videoQuality()).value_or("")}});
    if (exportRunning_) {
        ZANFO_EDITOR_LOGE("startExport: an export is under way (%s); cancel it first",
                          outputPath_.c_str());
        return -4;
    }
    if (editorHandle_ == 0) {
        const int32_t result = setup();
        if (result != 0) return result;
    }
    const int64_t handle = editorHandle_;
    // A file export needs a path whose folder exists; a stream export writes no file.
    if (!(nativeEditorCallback_ && nativeEditorCallback_->streamExport) && !path.empty() &&
        !IsWritableFilePath(path)) {
        ZANFO_EDITOR_LOGE("startExport: no file can be written at %s", path.c_str());
        return -2;
    }
    const uint32_t state = playState_;
    if (!(mode_ == kModeExport && state != kPlayStatePrepared && state != kPlayStatePlaying)) {
        impl_stop();
    }
    nerbo_editor_set_display_size(handle, detail::SizeToInt(outputSize_.width),
                                  detail::SizeToInt(outputSize_.height));
    int32_t result = nerbo_editor_set_output_path(handle, path.c_str());
    if (result != 0) {
        ZANFO_EDITOR_LOGE("startExport: output path refused (%d): %s", result, path.c_str());
        return result;
    }
    result = nerbo_editor_set_param(
        handle, c.FPS(), c.bitrate(), c.GOP(), detail::ClampToInt32(c.videoCodec()),
        detail::ClampToInt32(c.videoQuality()), detail::ClampToInt32(c.audioChannel()),
        detail::ClampToInt32(c.audioSampleRate()));
    if (result != 0) {
        ZANFO_EDITOR_LOGE("startExport: encoder parameters refused (%d)", result);
        return result;
    }
    result = refreshEditorMode(kModeExport);
    if (result != 0) return result;
    result = impl_prepare();
    if (result != 0) return result;
    proj_loadAllCommands();
    // Set before the start: the engine may end a short export before the start call returns.
    startTimeInterval_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    outputPath_ = path;
    lastExportProgress_ = 0.0f;
    exportRunning_ = true;
    result = nerbo_editor_start(handle);
    if (result != 0) {
        exportRunning_ = false;
        ZANFO_EDITOR_LOGE("startExport: start refused (%d)", result);
        return result;
    }
    // Told only once the export truly started.
    impl_onExporterDidStart();
    return 0;
}

int32_t ZanfoEditor::pauseExport() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Exporter) pauseExport]");
    if (editorHandle_ == 0) return 0;
    return nerbo_editor_pause(editorHandle_);
}

int32_t ZanfoEditor::resumeExport() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Exporter) resumeExport]");
    if (editorHandle_ == 0) return 0;
    return nerbo_editor_start(editorHandle_);
}

int32_t ZanfoEditor::cancelExport() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Exporter) cancelExport]");
    mirdle_sendEvent(kEventExportCancel);
    if (editorHandle_ == 0) return 0;
    const int32_t result = impl_stop();
    if (result != 0) return result;
    exportRunning_ = false;
    impl_onExporterDidCancel();
    return 0;
}

void ZanfoEditor::setEncodeMode(int64_t mode) {
    const auto config = projectManager_->project()->config();
    if (!config) return;
    config->setVideoCodec(mode);
    projectManager_->saveWithoutChange();
}

void ZanfoEditor::setVideoParam(const ZanfoVideoParam& param) {
    projectManager_->updateWithVideoParam(param);
}

}  // namespace zanfo
