// Lifecycle and preview of the editor: creation from a task folder, the native editor's set-up,
// start and end of editing, release, display size and mode, and the application's state.

#include "api/edit/ZanfoEditor.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorSlot.h"
#include "api/edit/ZanfoEditorValues.h"
#include "api/edit/ZanfoNativeEditorCallback.h"
#include "engine/core/task/MainQueue.h"
#include "engine/media/codec/AppStateNotificationHandler.h"

namespace zanfo {

// Hands the application's resign and become-active notifications to the editor on the main
// queue. Registered while the editor lives; called on the posting thread under the handler's lock,
// so it only posts.
class ZanfoEditorAppStateObserver : public zerivo::nerbo::AppStateObserver {
  public:
    explicit ZanfoEditorAppStateObserver(std::weak_ptr<ZanfoEditor> editor)
        : editor_(std::move(editor)) {}

    void appWillResignActive() override {
        // The task holds a copy of the weak pointer rather than `this`, because the observer may
        // be destroyed before the task runs; if the editor is gone by then, the task does nothing.
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak = editor_] {
            if (auto editor = weak.lock()) editor->applicationWillResignActive();
        });
    }
    void appDidBecomeActive() override {
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak = editor_] {
            if (auto editor = weak.lock()) editor->applicationDidBecomeActive();
        });
    }

  private:
    const std::weak_ptr<ZanfoEditor> editor_;
};

namespace {

// A task folder the editor can keep its project in: an existing, writable folder.
bool IsWritableFolder(const std::string& path) {
    // The error_code overload keeps is_directory from throwing: a path that cannot be queried
    // counts as no folder.
    std::error_code error;
    return std::filesystem::is_directory(path, error) && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

// Returns null on the two early exits. The editor object exists by then, so its destructor still
// runs and has to cope with members that were not filled in yet.
std::shared_ptr<ZanfoEditor> ZanfoEditor::initWithPath(
    const std::string& path, std::shared_ptr<platform::OffscreenView> preview) {
    const std::string taskPath = path.empty() ? KTPFileSystem::TaskPathWithModule("editor") : path;
    // A shared_ptr has to own the editor before the set-up steps below, because addNotifications
    // takes weak_from_this().
    auto editor = std::make_shared<ZanfoEditor>(PrivateTag{}, taskPath, std::move(preview));

    // A folder without a project file or an older project.json is a new task: its project starts
    // empty. A project file that does not load is never replaced.
    std::error_code error;
    const bool hasProject =
        std::filesystem::exists(KTPFileSystem::ProjectFilePath(taskPath), error) ||
        std::filesystem::exists(KTPFileSystem::OldProjectFilePath(taskPath), error);
    editor->projectManager_ = KTPManager::initWithTaskPath(taskPath, hasProject);
    if (!editor->projectManager_) {
        ZANFO_EDITOR_LOGE("init ktp manager fail for taskPath : %s", taskPath.c_str());
        return nullptr;
    }
    if (!IsWritableFolder(taskPath)) {
        ZANFO_EDITOR_LOGE("init ktp manager fail for taskPath : %s (not a writable folder)",
                          taskPath.c_str());
        editor->projectManager_.reset();  // nothing to save on release
        return nullptr;
    }
    editor->clipConstructor_ = std::make_shared<ZanfoClipConstructor>();
    editor->clipConstructor_->setProjectManager(editor->projectManager_);

    const auto config = editor->projectManager_->project()->config();
    if (config) {
        editor->outputSize_ = {double(config->outputWidth()), double(config->outputHeight())};
    }
    // The remainders are added, so one odd side is enough: 1080 x 1921 gives 0 + 1 = 1 and warns,
    // 1080 x 1920 gives 0 and does not. The editor is made either way.
    if ((detail::SizeToInt(editor->outputSize_.width) % 2) +
            (detail::SizeToInt(editor->outputSize_.height) % 2) >
        0) {
        ZANFO_EDITOR_LOGW("编辑导出分辨率参数非法: 编辑导出分辨率必须是偶数，不能使用屏幕分辨率。");
    }
    // Assigned directly instead of through setCurDisplaySize: no sticker, paster or
    // picture-in-picture manager exists yet that would need to be told.
    editor->curDisplaySize_ = editor->outputSize_;
    editor->glViewWrapper_ = std::make_shared<ZanfoEditorRenderWrapper>(editor->outputSize_);
    editor->shouldLoadCommands_ = true;
    editor->setupMirdle();
    editor->addNotifications();
    editor->setupAnimation();
    return editor;
}

ZanfoEditor::ZanfoEditor(PrivateTag, std::string taskPath,
                         std::shared_ptr<platform::OffscreenView> preview)
    : taskPath_(std::move(taskPath)), preview_(std::move(preview)) {}

// The order matters. The observer goes first, so that no further application notification is
// taken. The project is saved after editing has ended, and the wrapper lets go of the GL view
// before the view is dropped. The reporter goes last because stopEdit still reports its own call.
ZanfoEditor::~ZanfoEditor() {
    removeNotifications();
    destoryAnimation();
    // Both failing returns of stopEdit come before its own call of releaseNativeEditor, so the
    // fallback below does not release anything a second time.
    if (stopEdit() != 0) {
        // The stop failed: the native editor is released all the same, or it would leak.
        ZANFO_EDITOR_LOGW("stop failed at release; the native editor is released anyway");
        releaseNativeEditor();
        mode_ = kModeNone;
    }
    if (projectManager_) projectManager_->saveWithoutChange();
    if (glViewWrapper_) glViewWrapper_->setContentView(nullptr, nullptr);
    glView_.reset();
    destoryMirdle();
}

void ZanfoEditor::releaseNativeEditor() {
    // The exchange takes the handle and leaves 0 in one step, so a second call finds 0 and skips
    // the engine's release, and other code already sees no engine.
    const int64_t handle = editorHandle_.exchange(0);
    if (handle != 0) nerbo_editor_release(handle);
    // Must follow the engine's release: setup gave nerbo_editor_init a raw pointer to this
    // callback object, which the engine may use until it is gone.
    destoryEditorCallback();
    destoryStickerRender();
    releaseStickerManager();
    destoryFilterRender();
    releaseFilterManager();
    releasePipManager();
    releaseRollCaptionComposer();
}

std::shared_ptr<ZanfoEditorProject> ZanfoEditor::getEditorProject() const {
    return projectManager_ ? projectManager_->project() : nullptr;
}

int32_t ZanfoEditor::setup() {
    const int64_t handle = nerbo_editor_create();
    // Stored before the steps below because they, and setScaleMode further down, work on
    // editorHandle_; with 0 there setScaleMode would skip the engine.
    editorHandle_ = handle;
    setupEditorCallback();
    setupStickerRender();
    setupFilterRender();
    if (rollCaptionComposer_) rollCaptionComposer_->setHandle(handle);

    // The engine is initialised in pixels. The output size is in pixels already, while the
    // preview's bounds are multiplied by the screen scale: 360 x 640 at scale 3 becomes 1080 x
    // 1920.
    ZanfoSize pixels = outputSize_;
    if (preview_) {
        const float scale = static_cast<float>(platform::MainScreenNativeScale());
        pixels = {preview_->BoundsWidth() * scale, preview_->BoundsHeight() * scale};
    }
    // The GL view outlives the native editor: stopEdit leaves it in place, so a later setup uses
    // the same view again. Its frame takes the preview's bounds unscaled.
    if (!glView_) {
        platform::Rect frame;
        if (preview_) frame.size = {preview_->BoundsWidth(), preview_->BoundsHeight()};
        glView_ = std::make_shared<ZanfoNewGLView>(frame);
        glView_->setDelegate(weak_from_this());
        glViewWrapper_->setContentView(glView_, preview_);
    }
    int32_t result =
        nerbo_editor_init(handle, detail::SizeToInt(pixels.width), detail::SizeToInt(pixels.height),
                          nullptr, mirdleReportId(), nativeEditorCallback_.get());
    if (result != 0) {
        ZANFO_EDITOR_LOGE("native editor init failed: %d (%d x %d)", result,
                          detail::SizeToInt(pixels.width), detail::SizeToInt(pixels.height));
        return result;
    }
    result = nerbo_editor_set_max_cache_size(handle, cacheSize_);
    if (result != 0) return result;
    const auto config = projectManager_->project()->config();
    result = setScaleMode(config ? config->displayMode() : 0);
    if (result != 0) return result;
    result = proj_loadTimelineMainStream();
    // Only a negative value means failure here; a positive one is turned into 0 so that it cannot
    // be taken for an error code.
    return result < 0 ? result : 0;
}

int32_t ZanfoEditor::startEdit() {
    mirdle_sendCommonInterface("-[ZanfoEditor startEdit]");
    const int32_t w = detail::SizeToInt(outputSize_.width);
    const int32_t h = detail::SizeToInt(outputSize_.height);
    // The size is checked before setup, so a refused size creates no native editor.
    if (w < 1 || h < 1) {
        ZANFO_EDITOR_LOGE("Invalid output size, width[%d], height[%d]", w, h);
        return -2;
    }
    if (w % 2 != 0 || h % 2 != 0) {
        ZANFO_EDITOR_LOGE("Output size must be even number, width[%d], height[%d]", w, h);
        return -2;
    }
    // A native editor that exists already is kept, so calling startEdit again does not create a
    // second one.
    if (editorHandle_ == 0) {
        const int32_t result = setup();
        if (result < 0) return result;
    }
    if (mode_ != kModeExport && preview_) {
        const int32_t r = refreshEditorMode(kModePreview);
        ZanfoSize size = getPreviewRenderSize();
        // Without a GL view, or with one that has no size yet, getPreviewRenderSize gives 0 x 0;
        // the output size is used instead.
        if (size.width == 0 && size.height == 0) size = outputSize_;
        refreshDisplaySize(size);
        if (r != 0) return r;
        int32_t result = nerbo_editor_set_glView(editorHandle_, glView_->layer());
        if (result != 0) return result;
        result = impl_prepare();
        if (result != 0) return result;
        // The answer is not used: a project part that fails to replay does not make startEdit
        // fail.
        proj_loadAllCommands();
        asyncUpdateCover();
    } else {
        // Replayed now, before the application's edits reach this native editor: a replay at
        // the export's start would add those edits a second time.
        proj_loadAllCommands();
    }
    // Reached only when every checked step succeeded; an early return leaves the editing flag as
    // it was and the delegate uncalled.
    setIsEditing(true);
    return 0;
}

int32_t ZanfoEditor::startEditForExport() {
    // Set before startEdit, which reads it to choose the branch without preview and prepare. The
    // engine is not told of the mode here.
    mode_ = kModeExport;
    return startEdit();
}

int32_t ZanfoEditor::stopEdit() {
    mirdle_sendCommonInterface("-[ZanfoEditor stopEdit]");
    if (detail::EditorSlotScope::Active()) {
        // The native editor cannot be released from inside one of its own callbacks.
        ZANFO_EDITOR_LOGE("stopEdit called from an engine callback; call it on the main queue");
        return -4;
    }
    shouldLoadCommands_ = true;
    // Only a prepared (2) or playing (4) engine has to be stopped; one that is merely initialised
    // (1) goes straight to its release.
    if (checkServiceState()) {
        const int32_t result = impl_stop();
        if (result != 0) return result;
    }
    releaseNativeEditor();
    mode_ = kModeNone;
    // Comes last because it may call the delegate, which then finds the handle cleared and the
    // mode back at none.
    setIsEditing(false);
    return 0;
}

int32_t ZanfoEditor::setScaleMode(int64_t mode) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor setScaleMode:]", {{"mode", mode}});
    // The engine is asked first, so a mode it refuses is not recorded in the project. Without an
    // engine the mode is only recorded.
    if (editorHandle_ != 0) {
        const int32_t result =
            nerbo_editor_set_display_mode(editorHandle_, detail::ClampToInt32(mode));
        if (result != 0) return result;
    }
    proj_setDisplayMode(mode);
    return 0;
}

int32_t ZanfoEditor::refreshDisplaySize(ZanfoSize pixels) {
    // The handle is read once so that the begin and end of the batch go to the same engine. A
    // refused size returns before the batch begins and so leaves none open.
    const int64_t handle = editorHandle_;
    if (handle != 0) {
        const int32_t result = nerbo_editor_set_display_size(
            handle, detail::SizeToInt(pixels.width), detail::SizeToInt(pixels.height));
        if (result != 0) return result;
        nerbo_editor_begin_batch_operation(handle);
    }
    checkDisplaySizeChange();
    if (handle != 0) nerbo_editor_end_batch_operation(handle);
    return 0;
}

int32_t ZanfoEditor::refreshEditorMode(uint32_t mode) {
    if (editorHandle_ != 0) {
        const int32_t result = nerbo_editor_set_mode(editorHandle_, static_cast<int32_t>(mode));
        if (result != 0) return result;
    }
    // Stored only after the engine accepted the mode. The size check has to follow, since it reads
    // mode_ to choose between the view's frame and the output size.
    mode_ = mode;
    checkDisplaySizeChange();
    return 0;
}

bool ZanfoEditor::checkServiceState() const {
    const int64_t handle = editorHandle_;
    if (handle == 0) return false;
    const int64_t state = nerbo_editor_get_state(handle);
    return state == kNativeStatePrepared || state == kNativeStatePlaying;
}

ZanfoSize ZanfoEditor::getPreviewRenderSize() const {
    if (!glView_) return {};
    const double scale = platform::MainScreenNativeScale();
    const platform::Rect frame = glView_->frame();
    return {frame.size.width * scale, frame.size.height * scale};
}

void ZanfoEditor::setIsEditing(bool editing) {
    if (editing == isEditing_) return;
    // Set before the delegate is called, so that isEditing() already gives the new value inside
    // the callback.
    isEditing_ = editing;
    if (auto callback = editorCallback();
        callback && callback->respondsTo(ZanfoEditorDelegate::kEditingDidChange)) {
        callback->onEditorEditingDidChange(*this, editing);
    }
}

void ZanfoEditor::setCurDisplaySize(ZanfoSize size) {
    // An unchanged size stops here and spares the managers an update. The roll-caption composer is
    // not told below because it asks for the size through rollCaptiongetDisplaySize.
    if (size == curDisplaySize_) return;
    curDisplaySize_ = size;
    if (stickerManager_) stickerManager_->setDisplaySize(size);
    if (pasterManager_) pasterManager_->setDisplaySize(size);
    if (pipManager_) pipManager_->setDisplaySize(size);
}

void ZanfoEditor::checkDisplaySizeChange() {
    if (mode_ != kModeExport && glView_) {
        const platform::Rect frame = glView_->frame();
        // This size is the unscaled frame, unlike the pixels sent to the engine: a view 360 wide
        // on a scale 3 screen gives 360 here and 1080 in zanfoGLViewLayout.
        setCurDisplaySize({frame.size.width, frame.size.height});
    } else {
        setCurDisplaySize(outputSize_);
    }
}

void ZanfoEditor::zanfoGLViewLayout(const platform::Rect& frame) {
    if (glViewWrapper_) glViewWrapper_->onFrameUpdate();
    if (mode_ == kModeExport) return;
    const double scale = platform::MainScreenNativeScale();
    refreshDisplaySize({frame.size.width * scale, frame.size.height * scale});
}

void ZanfoEditor::addNotifications() {
    if (appStateObserver_) return;
    // The handler is given a raw pointer, so the observer must stay alive until
    // removeNotifications has taken it off the handler, and only then be reset.
    appStateObserver_ = std::make_unique<ZanfoEditorAppStateObserver>(weak_from_this());
    zerivo::nerbo::AppStateNotificationHandler::GetInstance().RegisterNotiObserver(
        appStateObserver_.get());
}

void ZanfoEditor::removeNotifications() {
    if (!appStateObserver_) return;
    zerivo::nerbo::AppStateNotificationHandler::GetInstance().RemoveNotiObserver(
        appStateObserver_.get());
    appStateObserver_.reset();
}

void ZanfoEditor::applicationWillResignActive() {
    isBackground_ = true;
    // Saved before impl_pause can change the play state; applicationDidBecomeActive reads it to
    // decide whether to resume.
    prePlayState_ = playState_;
    if (mode_ == kModePreview) {
        impl_pause();
    } else if (mode_ == kModeExport) {
        if (innerCancelExportInResignActive_) {
            getExporter()->cancelExport();
            impl_onExportError(kErrorExportCancelledInBackground);
        } else {
            impl_pause();
        }
    }
}

void ZanfoEditor::applicationDidBecomeActive() {
    isBackground_ = false;
    if (mode_ == kModePreview) {
        // A preview that was not playing when the application resigned stays as it was.
        if (prePlayState_ == kPlayStatePlaying) impl_resume();
    } else if (mode_ == kModeExport) {
        // With the cancel option on, the export was already cancelled on resigning, so there is
        // nothing to resume.
        if (!innerCancelExportInResignActive_) impl_resume();
    }
}

void ZanfoEditor::postToMain(std::function<void(ZanfoEditor&)> task) {
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak = weak_from_this(), task = std::move(task)] {
        // The locked pointer keeps the editor alive while the task runs. If it turns out to be the
        // last reference, the editor is destroyed here, on the main queue.
        if (auto editor = weak.lock()) task(*editor);
    });
}

}  // namespace zanfo
