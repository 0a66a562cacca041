// The editor's handlers behind the native callback: which application object a callback goes
// to, which callbacks move to the main queue, the capability flags, export progress and the
// export's end report.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorSlot.h"
#include "api/edit/ZanfoEditorValues.h"
#include "api/edit/ZanfoGLContextGuard.h"
#include "api/edit/ZanfoNativeEditorCallback.h"
#include "engine/core/task/MainQueue.h"
#include "sdk/public/ZanfoEventManager.h"

namespace zanfo {
namespace {

// Microseconds in 32 bits, saturated: a figure past 35 minutes keeps the largest value.
int32_t SaturatedMicros(double seconds) {
    return detail::SizeToInt(seconds * ZanfoEditor::TimeScale());
}

// Locks each weak pointer in turn and returns a strong one, so the target stays alive through the
// caller's call even if its owner drops it meanwhile. The choice is made per selector: if the
// first object is alive but does not answer this selector, the second gets it. Null comes back
// when neither answers, so callers must test the result.
template <typename Callback, typename Selector>
std::shared_ptr<Callback> FirstResponder(const std::weak_ptr<Callback>& first,
                                         const std::weak_ptr<Callback>& second, Selector selector) {
    if (auto target = first.lock(); target && target->respondsTo(selector)) return target;
    if (auto target = second.lock(); target && target->respondsTo(selector)) return target;
    return nullptr;
}

}  // namespace

// Replaces any earlier callback object. The editor must already be owned by a shared_ptr, because
// weak_from_this gives an empty pointer otherwise. The flags and streamExport are worked out from
// the responders registered at this moment, so one registered later does not change the values
// stored here.
void ZanfoEditor::setupEditorCallback() {
    destoryEditorCallback();
    auto callback = std::make_unique<ZanfoNativeEditorCallback>(weak_from_this());
    int32_t flags = 0;
    // Either form of a render hook sets its bit, with or without a pts. A responder for custom
    // render alone gives 1, one for texture render alone gives 2, both give 3, and none leaves 0.
    if (impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kCustomRenderPts) ||
        impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kCustomRender)) {
        flags |= 1;
    }
    if (impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kTextureRenderPts) ||
        impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kTextureRender)) {
        flags |= 2;
    }
    callback->renderFlags = flags;
    const auto stream = streamExporterCallback();
    // Stream export needs one object that answers both selectors. A responder that can write
    // packets but cannot seek leaves this false.
    callback->streamExport =
        stream && stream->respondsTo(ZanfoIStreamExporterCallback::kOnStreamExporterWritePacket) &&
        stream->respondsTo(ZanfoIStreamExporterCallback::kOnStreamExporterSeek);
    nativeEditorCallback_ = std::move(callback);
}

// Detaches the editor before the object is given up, so the order of these steps matters. Both
// paths leave nativeEditorCallback_ empty, which makes a repeated call return at the first line.
void ZanfoEditor::destoryEditorCallback() {
    if (!nativeEditorCallback_) return;
    nativeEditorCallback_->releaseEditor();
    if (!detail::EditorSlotScope::Active()) {
        nativeEditorCallback_.reset();
        return;
    }
    // Released from inside one of its own slots: the engine tears the native editor down once
    // the slot returned and may still call the object then. The main queue frees it after every
    // such teardown ended; a queue that is gone (process exit) frees it here.
    std::shared_ptr<ZanfoNativeEditorCallback> callback(std::move(nativeEditorCallback_));
    const int32_t posted = avbase::MainQueue::Async(AVBASE_FROM_HERE, [callback]() mutable {
        nerbo_editor_wait_releases();
        callback.reset();
    });
    // If the post is refused, the local shared_ptr is still an owner, so the object lives until
    // this function returns.
    if (posted != avbase::kTaskOk) {
        ZANFO_EDITOR_LOGW("native callback freed inside its own slot: the main queue is gone");
    }
}

// The mutex covers the choice of the target, including its respondsTo, but is released before the
// caller invokes the target's method. A target may therefore call back into the editor without
// callbackMutex_ being held on its behalf. The exporter and render lookups follow the same
// pattern.
std::shared_ptr<ZanfoIPlayerCallback> ZanfoEditor::impl_ZanfoIPlayerCallback(
    ZanfoIPlayerCallback::Selector selector) const {
    platform::MutexLock lock(callbackMutex_);
    return FirstResponder(playerCallback_, delegatePlayer_, selector);
}

std::shared_ptr<ZanfoIExporterCallback> ZanfoEditor::impl_ZanfoIExporterCallback(
    ZanfoIExporterCallback::Selector selector) const {
    platform::MutexLock lock(callbackMutex_);
    return FirstResponder(exporterCallback_, delegateExporter_, selector);
}

std::shared_ptr<ZanfoIRenderCallback> ZanfoEditor::impl_ZanfoIRenderCallback(
    ZanfoIRenderCallback::Selector selector) const {
    platform::MutexLock lock(callbackMutex_);
    return FirstResponder(renderCallback_, delegateRender_, selector);
}

// ---- Slot handlers (engine threads) ----

void ZanfoEditor::impl_onEditorDidPrepared() {
    // The export's start is told by startExport once the engine has truly started it.
}

void ZanfoEditor::impl_onEditorDidSeekDone() {
    impl_onSeekDidEnd();
}

// The engine's end signal does not say whether it was a preview or an export. Both handlers are
// called and each tests mode_, so the one for the other mode returns without effect. Errors and
// progress are split the same way.
void ZanfoEditor::impl_onEditorDidEnd(int32_t value) {
    (void)value;
    impl_onPlayerDidEnd();
    impl_onExporterDidEnd();
}

void ZanfoEditor::impl_onEditorDidError(int32_t code) {
    impl_onPlayError(code);
    impl_onExportError(code);
}

void ZanfoEditor::impl_onEditorProgress(int64_t playedUs, int64_t streamPlayedUs) {
    impl_onPlayProgress(static_cast<double>(playedUs) / TimeScale(),
                        static_cast<double>(streamPlayedUs) / TimeScale());
    // Play progress has already been handed on by now; the export fraction additionally needs a
    // live editor handle and a known duration.
    if (editorHandle_ == 0) return;
    // The duration of this preparation; without one there is no fraction to report.
    const int64_t duration = preparedDurationUs_;
    if (duration <= 0) return;
    // The cast to double avoids an integer division that would give 0 until the end. With a
    // duration of 10000000, a position of 2500000 gives 0.25, a negative one gives 0, and 10050000
    // is cut to 1 on the next line.
    const double fraction = std::max(0.0, static_cast<double>(playedUs) / duration);
    impl_onExportProgress(static_cast<float>(std::min(1.0, fraction)));
}

void ZanfoEditor::impl_onEditorWritePacket(const uint8_t* bytes, int32_t size) {
    // A negative size becomes 0; a bare cast would turn -1 into 4294967295 bytes. The seek offset
    // below is treated likewise.
    impl_onExporterCustomWritePacket(bytes, size < 0 ? 0u : static_cast<uint32_t>(size));
}

void ZanfoEditor::impl_onEditorWritePacketSeek(int64_t offset) {
    impl_onExporterCustomSeek(offset < 0 ? 0u : static_cast<uint64_t>(offset));
}

// ---- Player handlers ----

void ZanfoEditor::impl_onPlayerDidStart() {
    // The mode is tested on the calling thread when the event arrives, while the target is looked
    // up later in the posted task. A responder replaced in between thus gets the call instead of
    // the old one.
    if (mode_ != kModePreview) return;
    postToMain([](ZanfoEditor& editor) {
        if (auto target = editor.impl_ZanfoIPlayerCallback(ZanfoIPlayerCallback::kPlayerDidStart)) {
            target->playerDidStart();
        }
    });
}

void ZanfoEditor::impl_onPlayerDidEnd() {
    if (mode_ != kModePreview) return;
    // Set before the post, so the state already reads stopped when playerDidEnd runs.
    playState_ = kPlayStateStopped;
    postToMain([](ZanfoEditor& editor) {
        if (auto target = editor.impl_ZanfoIPlayerCallback(ZanfoIPlayerCallback::kPlayerDidEnd)) {
            target->playerDidEnd();
        }
    });
}

void ZanfoEditor::impl_onPlayProgress(double played, double streamPlayed) {
    if (mode_ != kModePreview) return;
    postToMain([played, streamPlayed](ZanfoEditor& editor) {
        // The stream form wins across both registered objects: if playerCallback_ answers only
        // kPlayProgress and delegatePlayer_ answers kPlayProgressStream, the delegate is called
        // and playerCallback_ is not.
        if (auto target =
                editor.impl_ZanfoIPlayerCallback(ZanfoIPlayerCallback::kPlayProgressStream)) {
            target->playProgressStream(played, streamPlayed);
        } else if (auto shortTarget =
                       editor.impl_ZanfoIPlayerCallback(ZanfoIPlayerCallback::kPlayProgress)) {
            shortTarget->playProgress(played);
        }
    });
}

void ZanfoEditor::impl_onPlayError(int32_t code) {
    if (mode_ != kModePreview) return;
    postToMain([code](ZanfoEditor& editor) {
        // Changed inside the task, ahead of the event and the target's call, so both see the error
        // state.
        editor.playState_ = kPlayStateError;
        editor.mirdle_sendEventErrCode(kEventPlayError, "PlayError", code);
        if (auto target = editor.impl_ZanfoIPlayerCallback(ZanfoIPlayerCallback::kPlayError)) {
            target->playError(code);
        }
    });
}

void ZanfoEditor::impl_onSeekDidEnd() {
    if (mode_ != kModePreview) return;
    postToMain([](ZanfoEditor& editor) {
        if (auto target = editor.impl_ZanfoIPlayerCallback(ZanfoIPlayerCallback::kSeekDidEnd)) {
            target->seekDidEnd();
        }
    });
}

// ---- Export handlers ----

void ZanfoEditor::impl_onExporterDidStart() {
    if (mode_ != kModeExport) return;
    postToMain([](ZanfoEditor& editor) {
        if (auto target =
                editor.impl_ZanfoIExporterCallback(ZanfoIExporterCallback::kExporterDidStart)) {
            target->exporterDidStart();
        }
    });
}

void ZanfoEditor::impl_onExportProgress(float progress) {
    if (mode_ != kModeExport) return;
    // Never falling: a value below the last one handed on repeats the last one.
    float last = lastExportProgress_.load();
    // A failed exchange reloads last, and the test then runs again. With 0.4 stored, 0.35 skips
    // the loop and 0.4 is sent; 0.5 is stored and sent; if another thread stores 0.6 first, the
    // loop ends and 0.6 is sent.
    while (progress > last && !lastExportProgress_.compare_exchange_weak(last, progress)) {
    }
    const float value = std::max(progress, last);
    postToMain([value](ZanfoEditor& editor) {
        if (auto target =
                editor.impl_ZanfoIExporterCallback(ZanfoIExporterCallback::kExportProgress)) {
            target->exportProgress(value);
        }
    });
}

void ZanfoEditor::impl_onExportError(int32_t code) {
    if (mode_ != kModeExport) return;
    exportRunning_ = false;
    // Reported on the main queue: the report reads the replay state, which lives there.
    postToMain([code](ZanfoEditor& editor) {
        editor.mirdle_sendEventErrCode(kEventExportError, "ExportError", code);
        if (auto target =
                editor.impl_ZanfoIExporterCallback(ZanfoIExporterCallback::kExportError)) {
            target->exportError(code);
        }
    });
}

void ZanfoEditor::impl_onExporterDidCancel() {
    if (mode_ != kModeExport) return;
    postToMain([](ZanfoEditor& editor) {
        if (auto target =
                editor.impl_ZanfoIExporterCallback(ZanfoIExporterCallback::kExporterDidCancel)) {
            target->exporterDidCancel();
        }
    });
}

void ZanfoEditor::impl_onExporterDidEnd() {
    if (mode_ != kModeExport) return;
    exportRunning_ = false;
    // The last progress may stop short of the duration by a frame: the end completes it.
    const bool complete = lastExportProgress_.exchange(1.0f) < 1.0f;
    postToMain([complete](ZanfoEditor& editor) {
        // True if the stored progress was below 1 when the end arrived. A last value of 0.98 leads
        // to one extra call with 1, while an export that already reached 1 gets no duplicate.
        if (complete) {
            if (auto target =
                    editor.impl_ZanfoIExporterCallback(ZanfoIExporterCallback::kExportProgress)) {
                target->exportProgress(1.0f);
            }
        }
        // Copied before the target runs, so the report below uses the same path even if the target
        // sets a new output path.
        const std::string path = editor.outputPath_;
        if (auto target = editor.impl_ZanfoIExporterCallback(
                ZanfoIExporterCallback::kExporterDidEndWithPath)) {
            target->exporterDidEndWithPath(path);
        } else if (auto plain = editor.impl_ZanfoIExporterCallback(
                       ZanfoIExporterCallback::kExporterDidEnd)) {
            plain->exporterDidEnd();
        }
        editor.mirdle_sendCommonInterface("ExporterDidEnd");
        // The file is read after the target has returned. If the target moved or deleted it, stat
        // fails and the size is reported as 0.
        const ZanfoVideoEventInfo info = ZanfoEventManager::videoInfoWithPath(path);
        struct stat status {};
        const int64_t size = ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
        // Seconds since the system clock's epoch; startTimeInterval_ must use the same base for
        // composeTime to be a length of time. A difference of 12.5 seconds is reported as
        // 12500000.
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        editor.mirdle_sendEvent(
            kEventExportEnd, {{"videoDuration", info.videoDuration},
                              {"audioDuration", info.audioDuration},
                              {"duration", SaturatedMicros(editor.getDuration())},
                              {"width", editor.outputSize_.width},
                              {"height", editor.outputSize_.height},
                              {"fps", info.fps},
                              {"bitrate", info.bitrate},
                              {"size", size},
                              {"composeTime", SaturatedMicros(now - editor.startTimeInterval_)}});
    });
}

// Runs directly on the calling thread instead of being posted. The bytes are passed on without a
// copy, and packets and seeks reach the target in the order the engine issued them, which a file
// writer depends on.
void ZanfoEditor::impl_onExporterCustomWritePacket(const uint8_t* bytes, uint32_t size) {
    if (mode_ != kModeExport) return;
    const auto target = streamExporterCallback();
    if (target && target->respondsTo(ZanfoIStreamExporterCallback::kOnStreamExporterWritePacket)) {
        target->onStreamExporterWritePacket(bytes, size);
    }
}

void ZanfoEditor::impl_onExporterCustomSeek(uint64_t offset) {
    if (mode_ != kModeExport) return;
    const auto target = streamExporterCallback();
    if (target && target->respondsTo(ZanfoIStreamExporterCallback::kOnStreamExporterSeek)) {
        target->onStreamExporterSeek(offset);
    }
}

// ---- Render handlers (render thread) ----

void ZanfoEditor::impl_onRenderSetup() {
    // The guard is created only when there is a target and lasts until the target's call has
    // returned.
    if (auto target = impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kRenderSetup)) {
        ZanfoGLContextGuard guard;
        target->renderSetup();
    }
}

void ZanfoEditor::impl_onRenderDestroy() {
    if (auto target = impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kRenderDestroy)) {
        ZanfoGLContextGuard guard;
        target->renderDestroy();
    }
}

// The form with pts is preferred, and the result is the texture the target returns. The responder
// is looked up again on each call, so if it has gone since the flags were set, the input texture
// passes through unchanged. There is no mode test: preview and export both come through here.
uint32_t ZanfoEditor::impl_onCustomRender(uint32_t texture, ZanfoSize size, int64_t pts) {
    if (auto target = impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kCustomRenderPts)) {
        ZanfoGLContextGuard guard;
        return target->customRenderPts(texture, size, pts);
    }
    if (auto target = impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kCustomRender)) {
        ZanfoGLContextGuard guard;
        return target->customRender(texture, size);
    }
    return texture;
}

// Counterpart of impl_onCustomRender for the hook behind flag 2, with the same preference and the
// same fallback to the input texture.
uint32_t ZanfoEditor::impl_onTextureRender(uint32_t texture, ZanfoSize size, int64_t pts) {
    if (auto target = impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kTextureRenderPts)) {
        ZanfoGLContextGuard guard;
        return target->textureRenderPts(texture, size, pts);
    }
    if (auto target = impl_ZanfoIRenderCallback(ZanfoIRenderCallback::kTextureRender)) {
        ZanfoGLContextGuard guard;
        return target->textureRender(texture, size);
    }
    return texture;
}

}  // namespace zanfo
