#pragma once
// The drafts of one manager id (ZanfoDraftUtils: the manager's folder and its "draft.plist"):
// lists, adds, saves, deletes and copies them. initWithId refuses ids ZanfoDraftUtils refuses.
//
// The list holds at most one draft per task path (plain string equality). save orders it by
// modified time, newest first (time texts compared as strings; equal times keep their order), and
// writes the task paths; every change ends with save and then tells the delegate (held weakly).
// A listed path whose folder exists but whose project does not open (a newer version, a damaged
// file) is not listed but stays in the list file, after the drafts; a path whose folder vanished
// is dropped at the next save. A task folder is removed only where ZanfoDraftUtils allows it.
//
// copyDraft onto a listed draft builds the copy in a fresh folder beside the destination and swaps
// it in only once it loads and saves; on any failure the listed draft keeps its folder and project.
// Resource paths are moved from the source folder to the destination by whole components.
//
// Synchronous on the caller's thread, one thread at a time, no lock; two managers of one id share
// the file and each save writes its own whole list. Held by std::shared_ptr. The download is
// defined with the transfers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/project/ZanfoDraft.h"
#include "api/project/ZanfoDraftManagerDelegate.h"
#include "api/project/ZanfoEditorBaseProject.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

class ZanfoEditorProject;

class ZanfoDraftManager : public std::enable_shared_from_this<ZanfoDraftManager> {
    struct Token {};

  public:
    ZanfoDraftManager(Token, std::string identifier);

    // Reads the list (readAllDrafts); none, logged, for a refused id.
    static std::shared_ptr<ZanfoDraftManager> initWithId(const std::string& identifier);

    // Replaces the list with the drafts of the list file that open, in file order; the others
    // are logged. The file is not rewritten and the delegate is not told.
    void readAllDrafts();
    // Sorts the list and writes it; false when the write failed.
    bool save();
    // A new, empty task folder in the manager's folder; no draft is added.
    std::string createTaskPath();
    void onListDidChange();

    std::shared_ptr<ZanfoDraft> findDraftWithTaskPath(const std::string& taskPath) const;
    // A listed draft of the same task path takes the draft's project and keeps its place;
    // otherwise the draft is appended.
    void addDraft(const std::shared_ptr<ZanfoDraft>& draft);
    // The listed draft of the path takes the project, or a new draft of it is listed; the
    // project file is not written. Answers the listed draft.
    std::shared_ptr<ZanfoDraft> saveProject(std::shared_ptr<ZanfoEditorBaseProject> project,
                                            const std::string& taskPath);
    // Removes the listed draft that is `draft` or has its task path, with its task folder;
    // none, with nothing changed, when none is listed.
    std::shared_ptr<ZanfoDraft> deleteDraft(const std::shared_ptr<ZanfoDraft>& draft);
    // Copies the draft's files to `path`, lists the copy with the title (id and times kept) and
    // answers it; none, logged, on failure.
    std::shared_ptr<ZanfoDraft> copyDraft(const std::shared_ptr<ZanfoDraft>& draft,
                                          const std::string& path, const std::string& title);

    void downloadDraftWithProjectFile(
        const std::string& projectFile, ZanfoDraftResourceLoader resourceDownloader,
        std::function<void(std::shared_ptr<ZanfoDraft> draft, std::optional<ZanfoError> error)>
            completion);

    const std::string& identifier() const { return identifier_; }
    // A copy of the list.
    std::vector<std::shared_ptr<ZanfoDraft>> draftList() const { return innerDraftList_; }
    std::vector<std::string> draftTaskPaths() const;
    std::vector<std::shared_ptr<ZanfoDraft>>& innerDraftList() { return innerDraftList_; }
    void setInnerDraftList(std::vector<std::shared_ptr<ZanfoDraft>> list) {
        innerDraftList_ = std::move(list);
    }
    std::shared_ptr<ZanfoDraftManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZanfoDraftManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

  private:
    // Copy onto the listed draft `listed` through a fresh folder; see the header's contract.
    std::shared_ptr<ZanfoDraft> copyOntoListedDraft(const std::string& source,
                                                    const std::shared_ptr<ZanfoDraft>& listed,
                                                    const std::string& title);
    // Points the project's resources below `from` to the same place below `to`, sets the title
    // and saves it to `projectFile` keeping its modified time.
    static bool RetargetAndSave(ZanfoEditorProject& project, const std::string& from,
                                const std::string& to, const std::string& title,
                                const std::string& projectFile);

    std::string identifier_;
    std::vector<std::shared_ptr<ZanfoDraft>> innerDraftList_;
    // Listed in the file but not opened; kept in the file while their folders exist.
    std::vector<std::string> unopenedTaskPaths_;
    std::weak_ptr<ZanfoDraftManagerDelegate> delegate_;
};

}  // namespace zanfo
