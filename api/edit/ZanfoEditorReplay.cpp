// Project replay: the loading depth and its notifications, the replay errors, the order of a full
// replay, the main track's clips, the configuration and the main clips' properties. The other
// parts' loaders are in ZanfoEditorReplayTracks.cpp and ZanfoEditorReplayStickers.cpp.

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPRunningDisplayEffect.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

// Gives the JSON text of a record for error reports. A null record, one that saves no dictionary
// and one that fails to serialise all give an empty string, so reporting an error cannot itself
// fail.
std::string RecordText(const std::shared_ptr<KTPDataProtocol>& record) {
    if (!record) return "";
    const auto dictionary = record->saveToDictionary();
    if (!dictionary) return "";
    return KTPJSONString(KTPValue(dictionary), false).value_or("");
}

}  // namespace

void ZanfoEditor::setLoadingCommandRefCount(int32_t count) {
    if (count == loadingCommandRefCount_) return;
    const bool wasLoading = isLoadingCommands();
    loadingCommandRefCount_ = count;
    const bool loading = isLoadingCommands();
    // A nested load changes the count but not the loading state, so it keeps the outer load's
    // error list and sends no notification.
    if (wasLoading == loading) return;
    if (loading) {
        // The list exists only while loading: it is created on entry and reset on exit, and
        // collectLoadingErrorWithCode uses its presence to decide whether to store an error.
        loadingErrors_.emplace();
    } else {
        // The errors are moved out before the reset, so the delegate can be told after this load's
        // state is gone.
        std::vector<ZanfoEditorLoadError> errors = std::move(*loadingErrors_);
        loadingErrors_.reset();
        if (!errors.empty()) {
            // The delegate is taken now but held weakly: the posted task reports to the one that
            // was set when loading ended and does not keep it alive.
            std::weak_ptr<ZanfoEditorDelegate> delegate = editorCallback();
            postToMain(
                [delegate = std::move(delegate), errors = std::move(errors)](ZanfoEditor& e) {
                    for (const auto& error : errors) {
                        // Locked anew for each error, because a callback may release the delegate;
                        // the remaining errors are then dropped.
                        auto callback = delegate.lock();
                        if (!callback) return;
                        if (callback->respondsTo(ZanfoEditorDelegate::kLoadError)) {
                            callback->onEditorLoadError(e, error);
                        }
                    }
                });
        }
    }
    // Called directly, once the count and the list are settled, so isLoadingCommands() already
    // gives the new state inside the callback.
    if (auto callback = editorCallback();
        callback && callback->respondsTo(ZanfoEditorDelegate::kLoadingDidChange)) {
        callback->onEditorLoadingDidChange(*this, loading);
    }
}

void ZanfoEditor::collectLoadingErrorWithCode(int32_t code, const std::string& msg,
                                              const std::shared_ptr<KTPDataProtocol>& target,
                                              const std::string& subTarget) {
    // Zero means success, which lets the loaders pass a setter's result straight in without
    // testing it.
    if (code == 0) return;
    ZanfoEditorLoadError error;
    // An empty message is replaced by the code, so code -2 without a text is described as "-2".
    error.error = {kZanfoEditorProjectErrorDomain, code, msg.empty() ? std::to_string(code) : msg};
    error.target = target;
    // The record's text is taken now, so the report shows the record as it was at the failure even
    // if it changes before delivery.
    error.targetText = RecordText(target);
    error.subTargetText = subTarget;
    ZANFO_EDITOR_LOGE("ZanfoEditor.Project Error: %d; %s; %s; %s", code,
                      error.error.description.c_str(), error.targetText.c_str(),
                      error.subTargetText.c_str());
    // Outside a load the error is only logged. The move has to follow the log line, which reads
    // the same fields.
    if (loadingErrors_) loadingErrors_->push_back(std::move(error));
}

void ZanfoEditor::collectLoadingErrorWithCode(int32_t code, const std::string& msg,
                                              const std::shared_ptr<KTPDataProtocol>& target,
                                              const std::shared_ptr<KTPDataProtocol>& subTarget) {
    // Tested here as well as in the overload below, so a success does not cost a serialisation of
    // the sub-record.
    if (code == 0) return;
    collectLoadingErrorWithCode(code, msg, target, RecordText(subTarget));
}

bool ZanfoEditor::proj_loadAllCommands() {
    // True here means that nothing is waiting to be replayed.
    if (!shouldLoadCommands_) return true;
    const bool clean = impl_loadAllCommands();
    // The native editor now holds every record that replayed: a second replay onto it would add
    // them twice. Records that failed are tried again by the next native editor (stopEdit sets
    // shouldLoadCommands again).
    if (clean || editorHandle_ != 0) shouldLoadCommands_ = false;
    // After a failed replay without a native editor the flag is still set, so the next call
    // replays again.
    return clean;
}

bool ZanfoEditor::impl_loadAllCommands() {
    // A replay asked for while one is running is answered as a success and does nothing, so
    // records are not added twice.
    if (isLoadingCommands()) return true;
    setLoadingCommandRefCount(loadingCommandRefCount_ + 1);
    // Opened after the loading state is raised and closed after it is lowered, so the loading
    // delegate is called outside the batch on entry but inside it on exit.
    impl_loadAllCommandForNativeBegin();
    proj_loadConfig();
    // The main clips are not added by this sequence. The property loader addresses them by the
    // media ids that proj_loadTimelineMainStream stored, so that must have run before.
    proj_loadTimelineMainStreamProperties();
    proj_loadTimlinePip();
    proj_loadTimelineAudio();
    proj_loadTimelineEffect();
    proj_loadTimelinePaster();
    proj_loadTimelineGlobal();
    // Read before the depth is lowered, because lowering it to the end of loading resets the list.
    const bool clean = loadingErrors_ && loadingErrors_->empty();
    setLoadingCommandRefCount(loadingCommandRefCount_ - 1);
    impl_loadAllCommandForNativeEnd();
    return clean;
}

void ZanfoEditor::impl_loadAllCommandForNativeBegin() {
    if (editorHandle_ != 0) nerbo_editor_begin_batch_operation(editorHandle_);
}

void ZanfoEditor::impl_loadAllCommandForNativeEnd() {
    if (editorHandle_ != 0) nerbo_editor_end_batch_operation(editorHandle_);
}

int32_t ZanfoEditor::proj_loadTimelineMainStream() {
    // Each return below must lower the count again, or the editor would stay in the loading state.
    setLoadingCommandRefCount(loadingCommandRefCount_ + 1);
    projectManager_->syncClips();
    const auto timeline = projectManager_->project()->timeline();
    const auto track = timeline ? timeline->mainVideoTrack() : nullptr;
    if (!track) {
        // A project without a main track has nothing to edit or export: an error, not a crash.
        collectLoadingErrorWithCode(-2, "主流不能为空", nullptr);
        setLoadingCommandRefCount(loadingCommandRefCount_ - 1);
        return -2;
    }
    // An empty track returns 0; otherwise the result is the stream id of the last clip added, or a
    // negative error.
    int32_t result = 0;
    for (const auto& base : track->clipList()) {
        const auto clip = std::dynamic_pointer_cast<KTPVideoTrackClip>(base);
        if (!clip) continue;
        const auto& source = clip->source();
        const std::string path = source && source->path() ? *source->path() : "";
        // The first source that is missing or not local ends the load. Clips added before it stay
        // in the native editor, and later ones are not tried.
        if (!source || !source->isLocal()) {
            collectLoadingErrorWithCode(-2, "加载主流资源失败：" + path, clip);
            setLoadingCommandRefCount(loadingCommandRefCount_ - 1);
            return -2;
        }
        const auto transition = projectManager_->transitionEffect(clip);
        // A picture has no in point, so only its duration is passed; a video also passes where it
        // starts in its source.
        if (clip->type() == KTPBaseVideoTrackClip::kClipTypeImage) {
            result = addImagePath(path, static_cast<float>(clip->duration()), transition);
        } else {
            result = addPath(path, static_cast<float>(clip->clipIn()),
                             static_cast<float>(clip->duration()), transition);
        }
        if (result < 0) {
            collectLoadingErrorWithCode(result, "添加主流失败", clip);
            setLoadingCommandRefCount(loadingCommandRefCount_ - 1);
            return result;
        }
        // The native editor numbers streams anew on each load. Both the editor's clip and the
        // project's record take the new id, which the property loader then reads as mediaId.
        if (const auto& record = clip->editorClip()) record->setStreamId(result);
        clip->updateMediaId(result);
    }
    setLoadingCommandRefCount(loadingCommandRefCount_ - 1);
    return result;
}

void ZanfoEditor::proj_loadConfig() {
    const auto config = projectManager_ ? projectManager_->project()->config() : nullptr;
    if (!config) return;
    // A project without a recorded colour leaves the editor's background as it is.
    if (const auto& color = config->backgroundColor()) {
        const int32_t result = setRenderBackgroundColor(color);
        // A 64-bit value has at most 20 decimal digits, so 32 bytes hold it with its terminator.
        char text[32];
        std::snprintf(text, sizeof text, "%" PRIu64, pemrik_colorToDecimal(color));
        collectLoadingErrorWithCode(result, "设置背景颜色失败", config, text);
    }
    setScaleMode(config->displayMode());
    collectLoadingErrorWithCode(setVolume(config->volume()), "设置音量失败", config,
                                std::to_string(config->volume()));
    collectLoadingErrorWithCode(setMute(config->mute()), "设置静音失败", config,
                                std::to_string(config->mute() ? 1 : 0));
}

void ZanfoEditor::proj_loadTimelineMainStreamProperties() {
    const auto timeline = projectManager_ ? projectManager_->project()->timeline() : nullptr;
    const auto track = timeline ? timeline->mainVideoTrack() : nullptr;
    if (!track) return;
    struct Augmentation {
        int32_t kind;
        float (KTPBaseVideoTrackClip::*value)() const;
        const char* message;
    };
    // Each row ties the number the native call takes to the getter that supplies the value and the
    // message for its failure. Row 2, for example, sends saturationValue() as kind 2.
    static constexpr Augmentation kAugmentations[] = {
        {0, &KTPBaseVideoTrackClip::brightnessValue, "设置视频亮度失败"},
        {1, &KTPBaseVideoTrackClip::contrastValue, "设置视频对比对失败"},
        {2, &KTPBaseVideoTrackClip::saturationValue, "设置视频饱和度失败"},
        {3, &KTPBaseVideoTrackClip::sharpnessValue, "设置视频锐度失败"},
        {4, &KTPBaseVideoTrackClip::vignetteValue, "设置视频暗角失败"},
    };
    for (const auto& base : track->clipList()) {
        const auto clip = std::dynamic_pointer_cast<KTPVideoTrackClip>(base);
        if (!clip) continue;
        // The id given to this clip by the main stream load; the setters below address the clip by
        // it.
        const int32_t s = clip->mediaId();
        // A failure is collected and the walk goes on, so one refused value does not cost the clip
        // its other properties.
        for (const Augmentation& a : kAugmentations) {
            const float value = ((*clip).*(a.value))();
            collectLoadingErrorWithCode(setVideoAugmentation(a.kind, value, s), a.message, clip,
                                        std::to_string(value));
        }
        collectLoadingErrorWithCode(setVideoHorizontalFlip(clip->horizontalFlip(), s, true),
                                    "设置视频翻转失败", clip,
                                    std::to_string(clip->horizontalFlip() ? 1 : 0));
        collectLoadingErrorWithCode(setAudioWeight(clip->mixWeight(), s), "设置视频混音失败", clip,
                                    std::to_string(clip->mixWeight()));
        collectLoadingErrorWithCode(setAudioDenoiseWeight(clip->denoiseWeight(), s),
                                    "设置视频降噪失败", clip,
                                    std::to_string(clip->denoiseWeight()));

        // A copy: the operations below may record into the clip's lists (never during replay,
        // but the walk must not depend on that).
        const auto effects = clip->internalEffects();
        for (const auto& effect : effects) {
            if (const auto blur = std::dynamic_pointer_cast<KTPBlurBackgroundEffect>(effect)) {
                const auto native = blur->editorEffect();
                if (!native) {
                    collectLoadingErrorWithCode(-2, "设置视频模糊背景失败", clip, effect);
                    continue;
                }
                // The record may still name a stream of an earlier native editor, so it is aimed
                // at the current one before it is applied.
                native->setTargetStreamId(s);
                const int32_t result = applyBlurBackgroundPlay(native);
                collectLoadingErrorWithCode(result, "设置视频模糊背景失败", clip, effect);
                // The new id is stored only on success. proj_deleteBlurBackground compares against
                // this id, so a stale one would make it refuse the delete.
                if (result == 0) blur->updateEffectId(native->effectVid());
            } else if (const auto running =
                           std::dynamic_pointer_cast<KTPRunningDisplayEffect>(effect)) {
                const auto native = running->editorEffect();
                if (!native) continue;
                native->setTargetStreamId(s);
                applyRunningDisplayMode(native);
                // The id is read after the mode is applied, for proj_deleteRunningDisplayMode to
                // find the record by.
                running->updateEffectId(native->effectVid());
            } else if (const auto voice = std::dynamic_pointer_cast<KTPAudioEffect>(effect)) {
                collectLoadingErrorWithCode(
                    setAudioEffect(voice->effectType(), voice->effectParam(), s),
                    "设置视频美声失败", clip, effect);
            } else if (const auto fade = std::dynamic_pointer_cast<KTPAudioFadeEffect>(effect)) {
                const auto duration = static_cast<float>(fade->duration());
                // One record type serves both ends of the clip; the flag picks the call, while
                // shape and duration are read alike.
                if (fade->fadeIn()) {
                    collectLoadingErrorWithCode(setAudioFadeInShape(fade->shapeType(), duration, s),
                                                "设置视频音效淡入效果失败", clip, effect);
                } else {
                    collectLoadingErrorWithCode(
                        setAudioFadeOutShape(fade->shapeType(), duration, s),
                        "设置视频音效淡出效果失败", clip, effect);
                }
            }
        }

        // A copy for the same reason as the effects above.
        const auto actions = clip->internalActions();
        for (const auto& action : actions) {
            if (!action) continue;
            const auto native = action->editorAction();
            // A missing action becomes -2, which reports the error and also keeps the success
            // branch from reading a null action.
            const int32_t result = native ? add(clip->editorClip(), native) : -2;
            collectLoadingErrorWithCode(result, "添加视频动画失败", clip, action);
            if (result == 0) action->updateActionId(native->actionID());
        }
    }
}

}  // namespace zanfo
