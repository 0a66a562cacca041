// Project replay: the loading depth and its notifications, the replay errors, the order of a full
// replay and the main track's clips. The loaders of the other parts of the project come later;
// their stubs keep the order in place.

#include <utility>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/KTPJSON.h"

namespace zanfo {
namespace {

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
    if (wasLoading == loading) return;
    if (loading) {
        loadingErrors_.emplace();
    } else {
        std::vector<ZanfoEditorLoadError> errors = std::move(*loadingErrors_);
        loadingErrors_.reset();
        if (!errors.empty()) {
            std::weak_ptr<ZanfoEditorDelegate> delegate = editorCallback();
            postToMain(
                [delegate = std::move(delegate), errors = std::move(errors)](ZanfoEditor& e) {
                    for (const auto& error : errors) {
                        auto callback = delegate.lock();
                        if (!callback) return;
                        if (callback->respondsTo(ZanfoEditorDelegate::kLoadError)) {
                            callback->onEditorLoadError(e, error);
                        }
                    }
                });
        }
    }
    if (auto callback = editorCallback();
        callback && callback->respondsTo(ZanfoEditorDelegate::kLoadingDidChange)) {
        callback->onEditorLoadingDidChange(*this, loading);
    }
}

void ZanfoEditor::collectLoadingErrorWithCode(int32_t code, const std::string& msg,
                                              const std::shared_ptr<KTPDataProtocol>& target,
                                              const std::string& subTarget) {
    if (code == 0) return;
    ZanfoEditorLoadError error;
    error.error = {kZanfoEditorProjectErrorDomain, code, msg.empty() ? std::to_string(code) : msg};
    error.target = target;
    error.targetText = RecordText(target);
    error.subTargetText = subTarget;
    ZANFO_EDITOR_LOGE("ZanfoEditor.Project Error: %d; %s; %s; %s", code,
                      error.error.description.c_str(), error.targetText.c_str(),
                      error.subTargetText.c_str());
    if (loadingErrors_) loadingErrors_->push_back(std::move(error));
}

bool ZanfoEditor::proj_loadAllCommands() {
    if (!shouldLoadCommands_) return true;
    if (impl_loadAllCommands()) {
        shouldLoadCommands_ = false;
        return true;
    }
    return false;
}

bool ZanfoEditor::impl_loadAllCommands() {
    if (isLoadingCommands()) return true;
    setLoadingCommandRefCount(loadingCommandRefCount_ + 1);
    impl_loadAllCommandForNativeBegin();
    proj_loadConfig();
    proj_loadTimelineMainStreamProperties();
    proj_loadTimlinePip();
    proj_loadTimelineAudio();
    proj_loadTimelineEffect();
    proj_loadTimelinePaster();
    proj_loadTimelineGlobal();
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
    int32_t result = 0;
    for (const auto& base : track->clipList()) {
        const auto clip = std::dynamic_pointer_cast<KTPVideoTrackClip>(base);
        if (!clip) continue;
        const auto& source = clip->source();
        const std::string path = source && source->path() ? *source->path() : "";
        if (!source || !source->isLocal()) {
            collectLoadingErrorWithCode(-2, "加载主流资源失败：" + path, clip);
            setLoadingCommandRefCount(loadingCommandRefCount_ - 1);
            return -2;
        }
        const auto transition = projectManager_->transitionEffect(clip);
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
        if (const auto& record = clip->editorClip()) record->setStreamId(result);
        clip->updateMediaId(result);
    }
    setLoadingCommandRefCount(loadingCommandRefCount_ - 1);
    return result;
}

// The loaders of the other parts replay configuration, clip properties, picture-in-picture
// tracks, audio, effects, stickers and global tracks once their objects exist; until then they
// add nothing, and a full replay covers the main track that setup added.
void ZanfoEditor::proj_loadConfig() {}
void ZanfoEditor::proj_loadTimelineMainStreamProperties() {}
void ZanfoEditor::proj_loadTimlinePip() {}
void ZanfoEditor::proj_loadTimelineAudio() {}
void ZanfoEditor::proj_loadTimelineEffect() {}
void ZanfoEditor::proj_loadTimelinePaster() {}
void ZanfoEditor::proj_loadTimelineGlobal() {}

}  // namespace zanfo
