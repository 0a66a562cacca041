/*
 * Keeps one manager's drafts in memory and their task paths in a list file. The changing
 * operations edit innerDraftList_ first, then call save, which sorts and writes, and then
 * onListDidChange, so the delegate is handed the sorted list. Paths that could not be opened
 * travel beside the drafts in unopenedTaskPaths_ and are written back with them. A copy takes one
 * of two routes: straight into the given path, or, when a listed draft is already there, through a
 * temporary folder that is swapped in by renames.
 */
#include "api/project/ZanfoDraftManager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "api/project/KTPFileSystem.h"
#include "api/project/ZanfoDraftUtils.h"
#include "api/project/ZanfoEditorProject.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKPath.h"

namespace zanfo {
namespace {

constexpr const char* kDraftManagerTag = "ZanfoDraftManager";

namespace fs = std::filesystem;

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as no folder.
bool DraftManagerIsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Gives paths one form for prefix comparison: "/d/a//" becomes "/d/a", while a lone "/" stays.
std::string DraftManagerTrimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void DraftManagerRemoveAll(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace

ZanfoDraftManager::ZanfoDraftManager(Token, std::string identifier)
    : identifier_(std::move(identifier)) {}

std::shared_ptr<ZanfoDraftManager> ZanfoDraftManager::initWithId(const std::string& identifier) {
    if (!ZanfoDraftUtils::IsValidId(identifier)) {
        UMB_LOGW(kDraftManagerTag, "draft manager id \"%s\" refused", identifier.c_str());
        return nullptr;
    }
    auto manager = std::make_shared<ZanfoDraftManager>(Token{}, identifier);
    manager->readAllDrafts();
    return manager;
}

void ZanfoDraftManager::readAllDrafts() {
    innerDraftList_.clear();
    unopenedTaskPaths_.clear();
    for (const std::string& path : ZanfoDraftUtils::ReadListWitId(identifier_)) {
        // Checks both lists, so a path that stands twice in the file is taken over once, whether
        // it opened or not.
        if (findDraftWithTaskPath(path) ||
            std::find(unopenedTaskPaths_.begin(), unopenedTaskPaths_.end(), path) !=
                unopenedTaskPaths_.end())
            continue;
        if (std::shared_ptr<ZanfoDraft> draft = ZanfoDraft::initWithTaskPath(path)) {
            innerDraftList_.push_back(std::move(draft));
            continue;
        }
        UMB_LOGW(kDraftManagerTag, "read draft in %s fail", path.c_str());
        if (DraftManagerIsFolder(path)) unopenedTaskPaths_.push_back(path);
    }
}

std::vector<std::string> ZanfoDraftManager::draftTaskPaths() const {
    std::vector<std::string> paths;
    paths.reserve(innerDraftList_.size());
    for (const auto& draft : innerDraftList_) paths.push_back(draft->taskPath());
    return paths;
}

bool ZanfoDraftManager::save() {
    std::stable_sort(
        innerDraftList_.begin(), innerDraftList_.end(),
        [](const std::shared_ptr<ZanfoDraft>& a, const std::shared_ptr<ZanfoDraft>& b) {
            // A draft without a modified time compares as empty text, which is greater than
            // nothing, so it lands at the end.
            return a->modifiedTime().value_or("") > b->modifiedTime().value_or("");
        });
    std::vector<std::string> paths = draftTaskPaths();
    // Drops a path that a draft has meanwhile taken over as well; otherwise it would be written
    // twice, once from each list.
    std::erase_if(unopenedTaskPaths_, [this](const std::string& path) {
        return !DraftManagerIsFolder(path) || findDraftWithTaskPath(path) != nullptr;
    });
    paths.insert(paths.end(), unopenedTaskPaths_.begin(), unopenedTaskPaths_.end());
    return ZanfoDraftUtils::WriteList(paths, identifier_);
}

std::string ZanfoDraftManager::createTaskPath() {
    return ZanfoDraftUtils::CreateTaskWithId(identifier_);
}

void ZanfoDraftManager::onListDidChange() {
    if (std::shared_ptr<ZanfoDraftManagerDelegate> delegate = delegate_.lock())
        delegate->onZanfoDraftManager(*this, draftList());
}

std::shared_ptr<ZanfoDraft> ZanfoDraftManager::findDraftWithTaskPath(
    const std::string& taskPath) const {
    for (const auto& draft : innerDraftList_)
        if (draft->taskPath() == taskPath) return draft;
    return nullptr;
}

void ZanfoDraftManager::addDraft(const std::shared_ptr<ZanfoDraft>& draft) {
    if (!draft) return;
    if (std::shared_ptr<ZanfoDraft> listed = findDraftWithTaskPath(draft->taskPath())) {
        // When the very same object is added again there is nothing to take over, but the save
        // below still sorts the list anew.
        if (listed != draft) listed->reloadWithProject(draft->project());
    } else {
        innerDraftList_.push_back(draft);
    }
    save();
    onListDidChange();
}

std::shared_ptr<ZanfoDraft> ZanfoDraftManager::saveProject(
    std::shared_ptr<ZanfoEditorBaseProject> project, const std::string& taskPath) {
    std::shared_ptr<ZanfoDraft> listed = findDraftWithTaskPath(taskPath);
    if (listed) {
        listed->reloadWithProject(std::move(project));
    } else {
        listed = ZanfoDraft::initWithTaskPath(taskPath, std::move(project));
        innerDraftList_.push_back(listed);
    }
    save();
    onListDidChange();
    return listed;
}

std::shared_ptr<ZanfoDraft> ZanfoDraftManager::deleteDraft(
    const std::shared_ptr<ZanfoDraft>& draft) {
    if (!draft) return nullptr;
    const auto at =
        std::find_if(innerDraftList_.begin(), innerDraftList_.end(),
                     [&](const std::shared_ptr<ZanfoDraft>& listed) {
                         return listed == draft || listed->taskPath() == draft->taskPath();
                     });
    if (at == innerDraftList_.end()) return nullptr;
    // Holds its own reference, since erase invalidates the iterator and the draft is still needed
    // for the return value.
    std::shared_ptr<ZanfoDraft> listed = *at;
    // This decides only about the folder; the entry leaves the list in either case.
    if (ZanfoDraftUtils::CanRemoveTaskPath(listed->taskPath())) {
        KTPFileSystem::RemoveTaskPath(listed->taskPath());
    } else {
        UMB_LOGW(kDraftManagerTag, "draft folder %s kept: not a removable task folder",
                 listed->taskPath().c_str());
    }
    innerDraftList_.erase(at);
    save();
    onListDidChange();
    return listed;
}

bool ZanfoDraftManager::RetargetAndSave(ZanfoEditorProject& project, const std::string& from,
                                        const std::string& to, const std::string& title,
                                        const std::string& projectFile) {
    for (const std::shared_ptr<KTPResourceModel>& resource : project.allResources()) {
        const std::shared_ptr<KTPSource>& source = resource ? resource->source() : nullptr;
        if (!source || !source->path()) continue;
        const std::string& path = *source->path();
        // The character after the prefix must be a slash, so whole folder names are matched. From
        // "/d/a" to "/d/b", "/d/a/x.png" becomes "/d/b/x.png", while "/d/ab/x.png" is left alone.
        // The size test comes first and keeps the index inside the text.
        if (path == from || (path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
                             path[from.size()] == '/'))
            source->setPath(to + path.substr(from.size()));
    }
    project.setTitle(title);
    return project.saveWithoutChange(projectFile);
}

std::shared_ptr<ZanfoDraft> ZanfoDraftManager::copyDraft(const std::shared_ptr<ZanfoDraft>& draft,
                                                         const std::string& path,
                                                         const std::string& title) {
    if (!draft) return nullptr;
    // RetargetAndSave expects both folders without a trailing slash: with "/d/a/" the character
    // after the prefix would be the first letter of a file name and nothing below the folder would
    // match. The list lookups below use the path as given.
    const std::string source = DraftManagerTrimmed(draft->taskPath());
    const std::string destination = DraftManagerTrimmed(path);
    if (std::shared_ptr<ZanfoDraft> listed = findDraftWithTaskPath(path))
        return copyOntoListedDraft(source, listed, title);
    // A draft that did not open still owns its folder, so the copy is refused before any file is
    // written there.
    if (std::find(unopenedTaskPaths_.begin(), unopenedTaskPaths_.end(), path) !=
        unopenedTaskPaths_.end()) {
        UMB_LOGE(kDraftManagerTag, "copy draft from %s to %s error : a listed draft is there",
                 source.c_str(), path.c_str());
        return nullptr;
    }
    if (std::optional<ZanfoError> error = KTPFileSystem(source).copyAllResourcesTo(path)) {
        UMB_LOGE(kDraftManagerTag, "copy draft from %s to %s error : %s", source.c_str(),
                 path.c_str(), error->description.c_str());
        return nullptr;
    }
    std::shared_ptr<ZanfoDraft> copy = ZanfoDraft::initWithTaskPath(path);
    if (!copy) {
        UMB_LOGE(kDraftManagerTag, "create draft error when copy from %s to %s", source.c_str(),
                 path.c_str());
        return nullptr;
    }
    auto project = std::make_shared<ZanfoEditorProject>();
    if (!project->load(copy->projectFilePath())) {
        UMB_LOGE(kDraftManagerTag, "load draft timeline error");
        return nullptr;
    }
    copy->reloadWithProject(project);
    innerDraftList_.push_back(copy);
    if (!RetargetAndSave(*project, source, destination, title, copy->projectFilePath()))
        UMB_LOGE(kDraftManagerTag, "copied draft %s not saved", path.c_str());
    save();
    // The project has changed since the first reload: RetargetAndSave gave it the new title and
    // resource paths.
    copy->reloadWithProject(project);
    onListDidChange();
    return copy;
}

std::shared_ptr<ZanfoDraft> ZanfoDraftManager::copyOntoListedDraft(
    const std::string& source, const std::shared_ptr<ZanfoDraft>& listed,
    const std::string& title) {
    const std::string destination = DraftManagerTrimmed(listed->taskPath());
    const fs::path target(destination);
    // Both temporary folders are hidden siblings of the destination: for "/d/b" their names start
    // with "/d/.b". Sharing the parent lets the swap work by rename, which generally cannot move a
    // folder to another file system; the random endings keep them apart from leftovers of other
    // runs.
    const std::string stem = target.parent_path().string() + "/." + target.filename().string();
    const std::string fresh = stem + ".copy-" + pemrik_randomString();
    const std::string aside = stem + ".old-" + pemrik_randomString();
    // Shared exit for the steps up to the swap: it discards the half-made copy and leaves the list
    // and the listed draft object untouched.
    const auto fail = [&](const char* what) -> std::shared_ptr<ZanfoDraft> {
        UMB_LOGE(kDraftManagerTag, "copy draft from %s to %s error : %s", source.c_str(),
                 destination.c_str(), what);
        DraftManagerRemoveAll(fresh);
        return nullptr;
    };
    if (std::optional<ZanfoError> error = KTPFileSystem(source).copyAllResourcesTo(fresh))
        return fail(error->description.c_str());
    auto project = std::make_shared<ZanfoEditorProject>();
    if (!project->load(KTPFileSystem::ProjectFilePath(fresh))) {
        UMB_LOGE(kDraftManagerTag, "load project file error");
        return fail("the copied project does not load");
    }
    // The file is written inside the fresh folder but its paths already name the destination,
    // because that is where the folder will be after the swap.
    if (!RetargetAndSave(*project, source, destination, title,
                         KTPFileSystem::ProjectFilePath(fresh)))
        return fail("the copied project was not saved");
    // Swap the folders; the listed draft's folder comes back when the second move fails.
    std::error_code ec;
    // The old folder has to make way first, since a rename does not replace a folder that still
    // has content.
    fs::rename(destination, aside, ec);
    if (ec) return fail(ec.message().c_str());
    fs::rename(fresh, destination, ec);
    if (ec) {
        // A separate code for the move back, so that the message reported is still that of the
        // failed second move.
        std::error_code back;
        fs::rename(aside, destination, back);
        return fail(ec.message().c_str());
    }
    // Files of the old folder that the copy does not replace stay in the folder.
    for (fs::directory_iterator it(aside, ec), end; !ec && it != end; it.increment(ec)) {
        // Compares names at the top level only. If the old folder holds a.png and c.png and the
        // copy has a.png, c.png is moved over and the old a.png goes with the aside folder.
        const fs::path kept = target / it->path().filename();
        std::error_code moved;
        // symlink_status looks at the link itself, so a link whose target is missing still counts
        // as present and is not replaced.
        if (!fs::exists(fs::symlink_status(kept, moved))) fs::rename(it->path(), kept, moved);
    }
    // Must follow the loop above, which still takes files from this folder; after it the old
    // content cannot be restored.
    DraftManagerRemoveAll(aside);
    // The listed object stays the same one and only takes the new project, so callers already
    // holding it keep a valid draft.
    listed->reloadWithProject(project);
    save();
    onListDidChange();
    return listed;
}

}  // namespace zanfo
