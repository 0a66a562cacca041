/*
 * Pairs a task folder's project file with a project object and copies of its descriptive
 * properties. Opening by path and creating from a file both load the project, then hand it to
 * reloadWithProject, which fills the copies. Edits change the project, write it to
 * projectFilePath_ and bring the affected copies along. Without a project nothing is written,
 * though renameTitle and changeProjectId still alter the draft's own copy.
 */
#include "api/project/ZanfoDraft.h"

#include <filesystem>
#include <system_error>

#include "api/project/KTPFileSystem.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKFileManager.h"

namespace zanfo {
namespace {

constexpr const char* kDraftTag = "ZanfoDraft";

}  // namespace

// The file path is built from the member because the parameter has already been moved from; this
// relies on taskPath_ being declared before projectFilePath_ in the class.
ZanfoDraft::ZanfoDraft(Token, std::string taskPath)
    : taskPath_(std::move(taskPath)), projectFilePath_(KTPFileSystem::ProjectFilePath(taskPath_)) {}

std::shared_ptr<ZanfoDraft> ZanfoDraft::initWithTaskPath(const std::string& taskPath) {
    const std::string file = KTPFileSystem::ProjectFilePath(taskPath);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    auto project = std::make_shared<ZanfoEditorBaseProject>();
    if (!project->load(file)) return nullptr;
    return initWithTaskPath(taskPath, std::move(project));
}

// A null project is accepted: the draft then has its paths but empty properties, and save returns
// false.
std::shared_ptr<ZanfoDraft> ZanfoDraft::initWithTaskPath(
    const std::string& taskPath, std::shared_ptr<ZanfoEditorBaseProject> project) {
    auto draft = std::make_shared<ZanfoDraft>(Token{}, taskPath);
    draft->reloadWithProject(std::move(project));
    return draft;
}

std::shared_ptr<ZanfoDraft> ZanfoDraft::CreateWithProjectFile(const std::string& projectFile,
                                                              const std::string& taskPath) {
    std::error_code ec;
    // Must be read before the KTPFileSystem object below prepares the folder; afterwards the
    // folder would look as if it had been there all along.
    const bool existed = std::filesystem::exists(taskPath, ec);
    const KTPFileSystem folder(taskPath);
    const std::string target = folder.projectFilePath();
    // With copy_options::none an existing target is reported as an error through ec, so that case
    // takes the failure branch too.
    std::filesystem::copy_file(projectFile, target, std::filesystem::copy_options::none, ec);
    if (ec) {
        UMB_LOGW(kDraftTag, "create draft fail cause copy project file error from %s to %s : %s",
                 projectFile.c_str(), target.c_str(), ec.message().c_str());
        // A folder that was there before keeps what it held.
        if (!existed) KTPFileSystem::RemoveTaskPath(taskPath);
        return nullptr;
    }
    return initWithTaskPath(taskPath);
}

void ZanfoDraft::reloadWithProject(std::shared_ptr<ZanfoEditorBaseProject> project) {
    project_ = std::move(project);
    // A null project detaches the old one but leaves the properties copied from it in place.
    if (!project_) return;
    projectId_ = project_->projectId();
    title_ = project_->title();
    createTime_ = project_->createTime();
    modifiedTime_ = project_->modifiedTime();
    duration_ = project_->duration();
    size_ = project_->resourceSize();
    cover_ = project_->cover();
    templateSource_ = project_->templateSource();
}

bool ZanfoDraft::renameTitle(const std::string& title) {
    title_ = title;
    if (!project_) return false;
    project_->setTitle(title);
    // Calls the project's own save rather than the draft's, which would keep the old modified
    // time.
    const bool saved = project_->save(projectFilePath_);
    modifiedTime_ = project_->modifiedTime();
    return saved;
}

bool ZanfoDraft::changeProjectId(const std::string& projectId) {
    projectId_ = projectId;
    if (!project_) return false;
    project_->setProjectId(projectId);
    return save();
}

void ZanfoDraft::updateCover(const ZanfoTextImage* image) {
    if (!project_) return;
    project_->updateCover(image, taskPath_);
    // Read back after the call so the draft shows the cover the project holds now.
    cover_ = project_->cover();
}

bool ZanfoDraft::updateCoverPath(const std::string& path) {
    std::error_code ec;
    if (!project_ || !std::filesystem::is_regular_file(path, ec)) return false;
    const std::string target = KTPFileSystem::CoverFilePath(taskPath_);
    // The text comparison settles the plain case; equivalent also catches another spelling of, or
    // a link to, the same file. When no cover exists yet it yields false, so the copy goes ahead.
    if (path != target && !std::filesystem::equivalent(path, target, ec)) {
        // Replaces an existing cover; a failed copy puts the old one back.
        if (const std::optional<ZanfoError> error = zanfo_coverCopyFileFrom(path, target)) {
            UMB_LOGW(kDraftTag, "copy cover fail from %s to %s : %s", path.c_str(), target.c_str(),
                     error->description.c_str());
            return false;
        }
    }
    project_->cover()->setPath(target);
    cover_ = project_->cover();
    return save();
}

bool ZanfoDraft::save() {
    if (!project_) return false;
    // Failure is logged here, so changeProjectId and updateCoverPath just pass the result on.
    if (!project_->saveWithoutChange(projectFilePath_)) {
        UMB_LOGW(kDraftTag, "draft %s not saved", taskPath_.c_str());
        return false;
    }
    return true;
}

}  // namespace zanfo
