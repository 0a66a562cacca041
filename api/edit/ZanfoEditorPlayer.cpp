// Playback control of the editor: play, pause, resume, stop, seek, single-frame drawing, the
// durations and times, and the play state that the background handling and the callbacks read.

#include <cstdint>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "engine/media/codec/AppStateNotificationHandler.h"

namespace zanfo {
namespace {

bool ApplicationIsActive() {
    // Not known yet counts as active: only a posted resign makes the application inactive.
    return zerivo::nerbo::AppStateNotificationHandler::GetInstance().GetAppState() !=
           zerivo::nerbo::AppStateNotificationHandler::kStateInactive;
}

// An engine time in seconds; the engine's failure codes (negative) read as 0.
double EngineSeconds(int64_t value) {
    return value < 0 ? 0.0 : static_cast<double>(value) / ZanfoEditor::TimeScale();
}

}  // namespace

int32_t ZanfoEditor::impl_play() {
    const int64_t handle = editorHandle_;
    if (handle == 0 || isBackground_) return 0;
    if (nerbo_editor_get_state(handle) == kNativeStateInitialized) {
        if (mode_ != kModePreview) {
            const int32_t r = refreshEditorMode(kModePreview);
            refreshDisplaySize(getPreviewRenderSize());
            if (r != 0) return r;
        }
        impl_prepare();
    }
    if (!ApplicationIsActive()) {
        ZANFO_EDITOR_LOGW("editor play in background!");
        prePlayState_ = kPlayStatePlaying;
        deferredPlay_ = true;
        return 0;
    }
    const int32_t result = nerbo_editor_start(handle);
    if (result != 0) return result;
    playState_ = kPlayStatePlaying;
    deferredPlay_ = false;
    // Told when playback truly starts: a play refused in the background says nothing until the
    // application becomes active and the deferred start runs here.
    impl_onPlayerDidStart();
    return 0;
}

int32_t ZanfoEditor::impl_prepare() {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    const int32_t result = nerbo_editor_prepare(handle);
    // The export's progress divides by the duration of this preparation, read here once.
    preparedDurationUs_ = result == 0 ? nerbo_editor_get_duration(handle) : 0;
    impl_onEditorDidPrepared();
    if (result != 0) return result;
    playState_ = kPlayStatePrepared;
    return 0;
}

int32_t ZanfoEditor::impl_pause() {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    const int32_t result = nerbo_editor_pause(handle);
    if (result != 0) return result;
    playState_ = kPlayStatePrepared;
    return 0;
}

int32_t ZanfoEditor::impl_resume() {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    if (nerbo_editor_get_state(handle) == kNativeStateInitialized) return impl_play();
    const int32_t result = nerbo_editor_start(handle);
    if (result != 0) return result;
    playState_ = kPlayStatePlaying;
    if (deferredPlay_) {
        deferredPlay_ = false;
        impl_onPlayerDidStart();
    }
    return 0;
}

int32_t ZanfoEditor::impl_stop() {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    const int32_t result = nerbo_editor_stop(handle);
    if (result != 0) return result;
    playState_ = kPlayStateStopped;
    exportRunning_ = false;
    return 0;
}

int32_t ZanfoEditor::play() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Player) play]");
    return impl_play();
}

int32_t ZanfoEditor::seek(float seconds) {
    mirdle_sendCommonInterfaceTime("-[ZanfoEditor(Player) seek:]", seconds);
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    const auto time = SecondsToEngineTime(seconds);
    if (!time) {
        ZANFO_EDITOR_LOGE("seek: unusable time %f", static_cast<double>(seconds));
        return -2;
    }
    if (playState_ == kPlayStateStopped) {
        const int32_t result = impl_prepare();
        if (result != 0) return result;
    }
    impl_pause();
    return nerbo_editor_seek(handle, *time);
}

int32_t ZanfoEditor::draw(float seconds) {
    mirdle_sendCommonInterfaceTime("-[ZanfoEditor(Player) draw:]", seconds);
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    const auto time = SecondsToEngineTime(seconds);
    if (!time) {
        ZANFO_EDITOR_LOGE("draw: unusable time %f", static_cast<double>(seconds));
        return -2;
    }
    if (playState_ == kPlayStateStopped) {
        const int32_t result = impl_prepare();
        if (result != 0) return result;
    }
    return nerbo_editor_draw(handle, *time);
}

int32_t ZanfoEditor::pause() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Player) pause]");
    return impl_pause();
}

int32_t ZanfoEditor::resume() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Player) resume]");
    return impl_resume();
}

int32_t ZanfoEditor::stop() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Player) stop]");
    return impl_stop();
}

int32_t ZanfoEditor::replay() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Player) replay]");
    // Without a native editor nothing plays: the state stays.
    if (editorHandle_ == 0) return 0;
    const int32_t seeked = seek(0.0f);
    const int32_t resumed = impl_resume();
    // The first failure is answered: two codes combined bit by bit would name neither.
    if (seeked != 0) return seeked;
    if (resumed != 0) return resumed;
    playState_ = kPlayStatePlaying;
    return 0;
}

double ZanfoEditor::getDuration() {
    if (editorHandle_ != 0) {
        duration_ = static_cast<double>(nerbo_editor_get_duration(editorHandle_)) / TimeScale();
    }
    return duration_;
}

double ZanfoEditor::getStreamDuration() {
    if (editorHandle_ != 0) {
        streamDuration_ =
            static_cast<double>(nerbo_editor_get_stream_duration(editorHandle_)) / TimeScale();
    }
    return streamDuration_;
}

double ZanfoEditor::getCurrentTime() {
    if (editorHandle_ == 0) return 0.0;
    return EngineSeconds(nerbo_editor_get_play_time(editorHandle_));
}

double ZanfoEditor::getCurrentStreamTime() {
    if (editorHandle_ == 0) return 0.0;
    return EngineSeconds(nerbo_editor_get_stream_play_time(editorHandle_));
}

double ZanfoEditor::getClipStartTimeAtIndex(int32_t index) {
    if (editorHandle_ == 0) return 0.0;
    return EngineSeconds(nerbo_editor_get_clip_startTime_at_index(editorHandle_, index));
}

void ZanfoEditor::setRefreshFps(double fps) {
    if (editorHandle_ != 0) nerbo_editor_set_fps(editorHandle_, fps);
}

void ZanfoEditor::setActive(bool active) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Player) setActive:]", {{"active", active}});
}

}  // namespace zanfo
