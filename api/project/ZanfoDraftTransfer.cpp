// Draft transfers through the application's blocks: a draft's upload and load (ZanfoDraft) and
// a draft made from a downloaded project file (ZanfoDraftManager). Each runs its project's
// resources through ZanfoDraftLoadTask::LoadResources, saves the project file without a new
// modified time whatever the outcome, and calls its completion once, on the thread of the report
// that ended the resource phase (or inside the call when it fails before any task is made). The
// one exception: an upload whose project file does not load completes on the library's main queue.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "api/project/KTPFileSystem.h"
#include "api/project/ZanfoDraft.h"
#include "api/project/ZanfoDraftLoadTask.h"
#include "api/project/ZanfoDraftManager.h"
#include "api/project/ZanfoDraftProjectUploadTask.h"
#include "api/project/ZanfoDraftUtils.h"
#include "api/project/ZanfoEditorProject.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/task/MainQueue.h"

namespace zanfo {
namespace {

constexpr const char* kDraftTransferTag = "ZanfoDraftTransfer";

// The removal block of a transfer: the project's timeline drops what uses the resource.
ZanfoDraftLoadTask::RemoveBlock DraftTransferRemoval(std::shared_ptr<ZanfoEditorProject> project) {
    // The block shares ownership of the project, so the timeline it edits stays alive for as long
    // as the load task keeps the block. A null resource is passed over.
    return [project = std::move(project)](const std::shared_ptr<KTPResourceModel>& resource) {
        if (resource) project->removeNodeWithResource(*resource);
    };
}

// Saves the project to the draft's file; the resource phase's error wins over a failed save.
std::optional<ZanfoError> DraftTransferSave(const ZanfoDraft& draft, ZanfoEditorProject& project,
                                            std::optional<ZanfoError> error) {
    // Four outcomes: saved without a resource error gives nothing, which callers read as success;
    // a resource error comes back whether or not the save worked; a failed save alone gives
    // kSaveDraftFailed.
    if (project.saveWithoutChange(draft.projectFilePath())) return error;
    UMB_LOGE(kDraftTransferTag, "the draft's project file %s was not saved",
             draft.projectFilePath().c_str());
    if (error) return error;
    return ZanfoDraftError(ZanfoDraftErrorText::kSaveDraftFailed);
}

// Removes a download's fresh task folder: the task's own files first, then whatever the
// application's downloads left in it; only where drafts may remove folders.
void DraftTransferRemoveFolder(const std::string& taskPath) {
    // This check has to come before anything is removed: for a folder outside the draft root, the
    // answer depends on its project file still being there.
    if (!ZanfoDraftUtils::CanRemoveTaskPath(taskPath)) {
        UMB_LOGW(kDraftTransferTag, "%s is not a draft folder; left as it is", taskPath.c_str());
        return;
    }
    KTPFileSystem::RemoveTaskPath(taskPath);
    std::error_code ignored;
    // Both calls take an error_code, so a filesystem failure does not throw out of the transfer's
    // callback; what cannot be removed is left behind without a log line.
    if (!taskPath.empty() && std::filesystem::is_directory(taskPath, ignored))
        std::filesystem::remove_all(taskPath, ignored);
}

}  // namespace

// Uploads in two stages: the resources first, then the project file through projectUploader, which
// gets a task made only after the resources went through and the project was saved. A
// ZanfoEditorProject already in memory is uploaded in its current state; the file is read only
// when the draft has none, unlike in load, which reads it each time.
void ZanfoDraft::uploadWithResourceUploader(
    ZanfoDraftResourceLoader resourceUploader, ZanfoDraftProjectUploader projectUploader,
    std::function<void(std::optional<ZanfoError> error)> completion) {
    // Tested before any resource is sent, since the second stage could not run without it. The
    // completion is called inside this call.
    if (!projectUploader) {
        UMB_LOGE(kDraftTransferTag, "upload of %s: no project uploader; nothing is uploaded",
                 taskPath().c_str());
        if (completion) completion(ZanfoDraftError(ZanfoDraftErrorText::kNoProjectUploader));
        return;
    }
    // The cast also gives null for a project of another type. A ZanfoEditorProject is then read
    // from the file, because the resource list and the removal block need one.
    auto project = std::dynamic_pointer_cast<ZanfoEditorProject>(this->project());
    if (!project) {
        project = std::make_shared<ZanfoEditorProject>();
        if (!project->load(projectFilePath())) {
            UMB_LOGE(kDraftTransferTag, "upload of %s: the project file does not load",
                     projectFilePath().c_str());
            if (!completion) return;
            // The completion moves into a shared holder so that it can still be called here if the
            // queue refuses the lambda; a completion moved into the lambda itself would be out of
            // reach by then.
            auto shared = std::make_shared<std::function<void(std::optional<ZanfoError>)>>(
                std::move(completion));
            const int32_t status = avbase::MainQueue::Async(AVBASE_FROM_HERE, [shared] {
                (*shared)(ZanfoDraftError(ZanfoDraftErrorText::kListResourcesFailed));
            });
            if (status != avbase::kTaskOk) {
                UMB_LOGW(kDraftTransferTag, "main queue refused the failure (%d); reported here",
                         status);
                (*shared)(ZanfoDraftError(ZanfoDraftErrorText::kListResourcesFailed));
            }
            return;
        }
        // The draft takes the new project only after its file has loaded; the failure path above
        // returns without touching the draft's project.
        reloadWithProject(project);
    }
    // The callback below holds the draft and the project strongly, so both outlive the caller's
    // references until the resource phase has reported. shared_from_this needs the draft to be
    // held by a std::shared_ptr already and throws otherwise.
    std::shared_ptr<ZanfoDraft> draft = shared_from_this();
    ZanfoDraftLoadTask::LoadResources(
        project->allResources(), std::move(resourceUploader), DraftTransferRemoval(project),
        [draft, project, projectUploader = std::move(projectUploader),
         completion = std::move(completion)](const std::optional<ZanfoError>& resourceError) {
            // Saving comes before the error check, so nodes dropped by the removal block reach the
            // file even when the phase failed, and an upload starts only from a saved file.
            const std::optional<ZanfoError> error =
                DraftTransferSave(*draft, *project, resourceError);
            if (error) {
                if (completion) completion(error);
                return;
            }
            // From here on the completion depends on the upload task's report; nothing in this
            // function waits for it. The lambda's captures are const, so the completion is copied
            // into the task's callback, not moved.
            auto task = ZanfoDraftProjectUploadTask::initWithDraft(
                draft, [completion](const std::optional<ZanfoError>& uploadError) {
                    if (completion) completion(uploadError);
                });
            projectUploader(task);
        });
}

void ZanfoDraft::load(ZanfoDraftResourceLoader resourceDownloader,
                      std::function<void(std::optional<std::string> taskPath,
                                         std::shared_ptr<ZanfoEditorBaseProject> project,
                                         std::optional<ZanfoError> error)>
                          completion) {
    auto project = std::dynamic_pointer_cast<ZanfoEditorProject>(this->project());
    if (!project) project = std::make_shared<ZanfoEditorProject>();
    // The file is read even when the draft already has a project in memory. That object is then
    // loaded in place, so others who hold it see the file's content in place of their unsaved
    // changes.
    if (!project->load(projectFilePath())) {
        UMB_LOGE(kDraftTransferTag, "load of %s: the project file does not load",
                 projectFilePath().c_str());
        if (completion)
            completion(std::nullopt, nullptr,
                       ZanfoDraftError(ZanfoDraftErrorText::kLoadDraftFailed));
        return;
    }
    // Only a project made above has to be handed to the draft; one that was reloaded in place is
    // the draft's already.
    if (project != this->project()) reloadWithProject(project);
    std::shared_ptr<ZanfoDraft> draft = shared_from_this();
    ZanfoDraftLoadTask::LoadResources(
        project->allResources(), std::move(resourceDownloader), DraftTransferRemoval(project),
        [draft, project,
         completion = std::move(completion)](const std::optional<ZanfoError>& resourceError) {
            const std::optional<ZanfoError> error =
                DraftTransferSave(*draft, *project, resourceError);
            // Tested after the save, so a load started without a completion still updates the
            // project file.
            if (!completion) return;
            if (error) {
                completion(std::nullopt, nullptr, error);
            } else {
                completion(draft->taskPath(), project, std::nullopt);
            }
        });
}

// Makes a task folder, builds a draft in it from the project file and runs ZanfoDraft::load on
// that draft. The draft joins the manager's list only when the load succeeded; a failure at either
// step takes the new folder away again.
void ZanfoDraftManager::downloadDraftWithProjectFile(
    const std::string& projectFile, ZanfoDraftResourceLoader resourceDownloader,
    std::function<void(std::shared_ptr<ZanfoDraft> draft, std::optional<ZanfoError> error)>
        completion) {
    const std::string taskPath = createTaskPath();
    std::shared_ptr<ZanfoDraft> draft = ZanfoDraft::CreateWithProjectFile(projectFile, taskPath);
    if (!draft) {
        UMB_LOGE(kDraftTransferTag, "download: no draft from %s; %s removed", projectFile.c_str(),
                 taskPath.c_str());
        DraftTransferRemoveFolder(taskPath);
        if (completion)
            completion(nullptr, ZanfoDraftError(ZanfoDraftErrorText::kCreateLocalDraftFailed));
        return;
    }
    // The manager is held weakly, so a running download does not keep it alive. If it has gone by
    // the end, the draft stays on disk and still reaches the completion, but is added to no list.
    std::weak_ptr<ZanfoDraftManager> weak = weak_from_this();
    draft->load(std::move(resourceDownloader),
                [weak, draft, taskPath, completion = std::move(completion)](
                    std::optional<std::string>, std::shared_ptr<ZanfoEditorBaseProject>,
                    std::optional<ZanfoError> error) {
                    if (error) {
                        UMB_LOGW(kDraftTransferTag, "download into %s failed (%s); removed",
                                 taskPath.c_str(), error->description.c_str());
                        // The folder goes before the completion runs, so a caller that retries
                        // from its completion does not meet the remains of this attempt.
                        DraftTransferRemoveFolder(taskPath);
                        if (completion) completion(nullptr, std::move(error));
                        return;
                    }
                    if (std::shared_ptr<ZanfoDraftManager> manager = weak.lock()) {
                        manager->addDraft(draft);
                    }
                    if (completion) completion(draft, std::nullopt);
                });
}

}  // namespace zanfo
