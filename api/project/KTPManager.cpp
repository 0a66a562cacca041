/*
 * Opens a project from its task folder, migrates the older format when needed, and gates writes to
 * the project file. The state that matters most is updateCount_: save writes only at zero, while
 * beginUpdate raises it and commitUpdate lowers it before trying to save. Migration relies on the
 * same counter to hold back writes until the whole replay has succeeded. The size and parameter
 * edits change the project's config first and then call save, so they join an open batch.
 */
#include "api/project/KTPManager.h"

#include <filesystem>
#include <system_error>

#include "api/project/ZanfoEditorProjectMigration.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKLogger.h"

namespace zanfo {
namespace {

constexpr const char* kManagerTag = "KTPManager";

// The opening's two messages go through the SDK's shared logger, named by their operation.
void ManagerSDKLog(uint64_t level, int32_t line, const char* function, const std::string& msg) {
    // The line number is a parameter because __LINE__ written here would name this helper instead
    // of the place that logs.
    ZanfoSDKLogger::SharedLogger().logWithLevel(level, ZanfoSDKLogger::FileName(__FILE__), line,
                                                function, msg);
}

}  // namespace

std::shared_ptr<KTPManager> KTPManager::initWithTaskPath(const std::string& taskPath,
                                                         bool loadProject) {
    auto manager = std::make_shared<KTPManager>();
    manager->debugClipIndex_ = 0;
    manager->fileSystem_ = std::make_shared<KTPFileSystem>(taskPath);
    manager->project_ = std::make_shared<ZanfoEditorProject>();
    if (!loadProject) return manager;
    // The existence of the new file alone decides the route: loadOldProject is tried only when
    // there is no project file.
    if (manager->fileSystem_->isProjectFileExist()) {
        // A project file that does not load is kept as it is: no migration writes over it.
        if (!manager->load()) {
            ManagerSDKLog(6, __LINE__, "initWithTaskPath",
                          "load project error!! (" + manager->projectFile() + " does not load)");
            return nullptr;
        }
        return manager;
    }
    if (!manager->loadOldProject()) {
        ManagerSDKLog(6, __LINE__, "initWithTaskPath", "load project error!! (" + taskPath + ")");
        return nullptr;
    }
    return manager;
}

bool KTPManager::load() {
    if (!fileSystem_ || !fileSystem_->isProjectFileExist()) return false;
    return project_->load(projectFile());
}

bool KTPManager::loadOldProject() {
    std::error_code error;
    if (!fileSystem_ ||
        !std::filesystem::is_regular_file(fileSystem_->oldProjectFilePath(), error)) {
        ManagerSDKLog(5, __LINE__, "loadOldProject", "old project.json not exist");
        return false;
    }
    // A fresh project, so nothing a failed load left behind (its version) is carried over; the
    // whole replay is one batch, written once at its end.
    std::shared_ptr<ZanfoEditorProject> previous = std::move(project_);
    // Must be in place before the migration starts, since that works through this manager and so
    // changes whatever project_ holds.
    project_ = std::make_shared<ZanfoEditorProject>();
    const int32_t outerCount = updateCount_;
    // With the counter at least 1, any save made during the replay returns false without writing.
    // From 0 it goes to 1, and a nested batch moves it to 2 and back to 1.
    beginUpdate();
    const bool migrated =
        ZanfoEditorProjectMigration::initWithMgr(*this)->migrateWithFilePath(taskPath());
    // The counter is put back directly because commitUpdate would also save, even after a failed
    // migration. This also evens out any batch the replay left open.
    updateCount_ = outerCount;
    if (!migrated) {
        project_ = std::move(previous);
        UMB_LOGW(kManagerTag, "loadOldProject: %s holds no older project; it is left as it is",
                 fileSystem_->oldProjectFilePath().c_str());
        return false;
    }
    // Inside an outer batch the first test fails and save is not called; the write is left to the
    // commit that closes that batch.
    if (outerCount == 0 && !save()) {
        UMB_LOGE(kManagerTag, "loadOldProject: %s could not be written; project.json stays",
                 projectFile().c_str());
        return false;
    }
    const std::string backup = KTPFileSystem::OldProjectBackupFilePath(taskPath());
    // The error_code overload reports failure without throwing. A failed rename is only logged and
    // the result is still true, as the migrated project is already in place.
    std::filesystem::rename(fileSystem_->oldProjectFilePath(), backup, error);
    if (error)
        UMB_LOGW(kManagerTag, "loadOldProject: project.json not kept as %s: %s", backup.c_str(),
                 error.message().c_str());
    return true;
}

bool KTPManager::save() {
    // False here means postponed, not failed; callers that need to tell them apart must look at
    // updateCount().
    if (updateCount_ > 0) return false;
    const bool written = project_->save(projectFile());
    // The observer runs only after a successful write, so it never reacts to a postponed or failed
    // one.
    if (written && saveObserver_) saveObserver_();
    return written;
}

bool KTPManager::saveWithoutChange() {
    const bool written = project_->saveWithoutChange(projectFile());
    if (written && saveObserver_) saveObserver_();
    return written;
}

std::optional<ZanfoError> KTPManager::saveTo(const std::string& destinationTaskPath) {
    // Calls the project directly instead of save(), which an open batch would block. The save
    // observer is therefore not called, and the copy that follows takes the current state.
    if (!project_->save(projectFile())) {
        UMB_LOGE(kManagerTag, "saveTo: %s could not be written", projectFile().c_str());
        return ZanfoError{kZanfoNerboErrorDomain, -1,
                          "the project file could not be written: " + projectFile()};
    }
    if (!fileSystem_) return ZanfoError{kZanfoNerboErrorDomain, -1, "no task folder"};
    return fileSystem_->copyAllResourcesTo(destinationTaskPath);
}

void KTPManager::beginUpdate() {
    ++updateCount_;
}

void KTPManager::commitUpdate() {
    // Going from 2 to 1 leaves the save below blocked; going from 1 to 0 lets it write. At 0 the
    // counter stays put and the save still runs.
    if (updateCount_ > 0) --updateCount_;
    save();
}

std::string KTPManager::taskPath() const {
    return fileSystem_ ? fileSystem_->taskPath() : std::string();
}
std::string KTPManager::videoDir() const {
    return fileSystem_ ? fileSystem_->videoDirPath() : std::string();
}
std::string KTPManager::photoDir() const {
    return fileSystem_ ? fileSystem_->photoDirPath() : std::string();
}
std::string KTPManager::projectFile() const {
    return fileSystem_ ? fileSystem_->projectFilePath() : std::string();
}

void KTPManager::updateVideoSize(ZanfoSize size) {
    // Out of 1..INT32_MAX (NaN included) a side would truncate to 0 or overflow: the geometry of
    // every clip and sticker is stored relative to it.
    constexpr double kLargestSide = 2147483647.0;
    // Comparisons with NaN are false, so NaN is refused without a separate test. A side of 0.5 is
    // refused too, as it would be stored as 0.
    auto usable = [](double side) { return side >= 1.0 && side <= kLargestSide; };
    if (!usable(size.width) || !usable(size.height)) {
        UMB_LOGE(kManagerTag, "updateVideoSize: unusable size %g x %g; the output size stays",
                 size.width, size.height);
        return;
    }
    const std::shared_ptr<KTPConfig>& config = project_->config();
    // The stored integers are compared with the untruncated size. With 1280 stored, a width of
    // 1280.5 counts as different, so 1280 is stored again and a save follows.
    if (static_cast<double>(config->outputWidth()) == size.width &&
        static_cast<double>(config->outputHeight()) == size.height)
        return;
    config->setOutputWidth(static_cast<int32_t>(size.width));
    config->setOutputHeight(static_cast<int32_t>(size.height));
    save();
}

// Unlike updateVideoSize, this makes no comparison first, so every call asks for a save.
void KTPManager::updateWithVideoParam(const ZanfoVideoParam& param) {
    project_->config()->updateWithVideoParam(param);
    save();
}

}  // namespace zanfo
