/*
 * Derives the folders and list files of drafts from a manager id, reads and writes those lists,
 * and decides which task folders may be deleted. The path functions build on each other:
 * DraftRootWithId is the one place that refuses an id, and its empty answer passes up through the
 * task and list functions. Reading turns failures into an empty list, while writing reports them
 * as false. The removal check works from a path instead of an id and shares only the root folder
 * with the rest.
 */
#include "api/project/ZanfoDraftUtils.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "api/project/KTPFileSystem.h"
#include "engine/base/FileUtils.h"
#include "engine/core/log/UmbLog.h"
#include "platform/PropertyList.h"
#include "sdk/ZanfoSDKFileManager.h"
#include "sdk/ZanfoSDKPath.h"

namespace zanfo {
namespace {

constexpr const char* kDraftUtilsTag = "ZanfoDraftUtils";

// Compares whole names between slashes: "/a/../b" is split into "", "a" and "..", and the last one
// answers true, while "/a/..b" passes because "..b" is an ordinary name.
bool DraftUtilsHasDotComponent(const std::string& path) {
    size_t at = 0;
    // The bound includes path.size() so that an empty name after a closing slash is handled like
    // the others: for "a/", at goes 0, 2, 3 and the loop ends.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string_view name(path.data() + at, end - at);
        if (name == "." || name == "..") return true;
        at = end + 1;
    }
    return false;
}

// Whether `path` is `root` or lies below it, by whole components, both with links resolved.
bool DraftUtilsIsBelow(const std::string& path, const std::string& root) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and normalizes the rest, so a
    // folder that is already gone can still be judged.
    const std::string p = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) return false;
    const std::string r = std::filesystem::weakly_canonical(root, ec).string();
    // An empty root would count as a prefix of any path, so it is refused.
    if (ec || r.empty()) return false;
    // The root itself does not pass, as the path must be longer. The slash test keeps neighbours
    // out: with root "/x/draft", "/x/draft/a" passes and "/x/draft2" does not.
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

}  // namespace

bool ZanfoDraftUtils::IsValidId(const std::string& identifier) {
    // ".." is refused anywhere in the id, so "a..b" fails while "a.b" passes. A NUL byte would cut
    // the path short once it is handed to the system as a C string.
    return !identifier.empty() && identifier != "." && identifier.find('/') == std::string::npos &&
           identifier.find("..") == std::string::npos && identifier.find('\0') == std::string::npos;
}

std::string ZanfoDraftUtils::RootDir() {
    const std::string root = pemrik_zanfoSDKRootDir() + "/draft";
    // The folder is made on each call, so even the question CanRemoveTaskPath asks creates the
    // root as a side effect.
    zanfo_makeDirExist(root);
    return root;
}

std::string ZanfoDraftUtils::DraftRootWithId(const std::string& identifier) {
    // The id is tested before a path is built from it, so a refused id leaves no folder behind.
    if (!IsValidId(identifier)) {
        UMB_LOGW(kDraftUtilsTag, "draft manager id \"%s\" refused", identifier.c_str());
        return "";
    }
    const std::string folder = RootDir() + "/" + identifier;
    zanfo_makeDirExist(folder);
    return folder;
}

std::string ZanfoDraftUtils::CreateTaskWithId(const std::string& identifier) {
    const std::string folder = DraftRootWithId(identifier);
    if (folder.empty()) return "";
    const std::string task = folder + "/" + pemrik_randomString();
    zanfo_makeDirExist(task);
    return task;
}

std::string ZanfoDraftUtils::InfoListWithId(const std::string& identifier) {
    const std::string folder = DraftRootWithId(identifier);
    return folder.empty() ? "" : folder + "/draft.plist";
}

std::vector<std::string> ZanfoDraftUtils::ReadListWitId(const std::string& identifier) {
    const std::string file = InfoListWithId(identifier);
    std::vector<std::string> paths;
    std::error_code ec;
    // A manager that has never written a list has no file, so this case is not logged. An error
    // from exists() also answers false and ends here.
    if (file.empty() || !std::filesystem::exists(file, ec)) return paths;
    const avbase::util::CappedRead read = avbase::util::ReadFile(file, kMaxListFileBytes);
    if (read.status != avbase::util::CappedRead::Status::kOk) {
        UMB_LOGW(kDraftUtilsTag, "draft list %s not read (%s); taken as empty", file.c_str(),
                 read.status == avbase::util::CappedRead::Status::kTooLarge ? "too large"
                                                                            : "not opened");
        return paths;
    }
    std::string reason;
    std::optional<std::vector<std::string>> strings =
        platform::ReadStringArrayPropertyList(read.text, &reason);
    if (!strings) {
        UMB_LOGW(kDraftUtilsTag, "draft list %s is no string array (%s); taken as empty",
                 file.c_str(), reason.c_str());
        return paths;
    }
    paths.reserve(strings->size());
    for (const std::string& s : *strings) paths.push_back(KTPFileSystem::DecodePath(s));
    return paths;
}

bool ZanfoDraftUtils::WriteList(const std::vector<std::string>& taskPaths,
                                const std::string& identifier) {
    const std::string file = InfoListWithId(identifier);
    if (file.empty()) return false;
    std::vector<std::string> encoded;
    encoded.reserve(taskPaths.size());
    // The counterpart of DecodePath in ReadListWitId; both must stay in step, or written lists
    // come back with other paths. Order and duplicates are kept.
    for (const std::string& path : taskPaths) encoded.push_back(KTPFileSystem::EncodePath(path));
    std::string reason;
    const std::optional<std::string> text =
        platform::WriteStringArrayPropertyList(encoded, &reason);
    // The whole text is built before the file is touched, so a path that has no XML form leaves
    // the old list as it was.
    if (!text) {
        UMB_LOGW(kDraftUtilsTag, "draft list %s not written: %s", file.c_str(), reason.c_str());
        return false;
    }
    if (!avbase::util::WriteFile(file, text->data(), text->size(), false)) {
        UMB_LOGW(kDraftUtilsTag, "draft list %s not written", file.c_str());
        return false;
    }
    return true;
}

bool ZanfoDraftUtils::CanRemoveTaskPath(const std::string& taskPath) {
    // ".." has to be looked for in the text as given, because resolving the path in
    // DraftUtilsIsBelow would fold it away.
    if (taskPath.empty() || taskPath[0] != '/' || DraftUtilsHasDotComponent(taskPath)) return false;
    // Below the root no project file is needed, so the folder of a download that never produced a
    // draft can be removed too.
    if (DraftUtilsIsBelow(taskPath, RootDir())) return true;
    std::error_code ec;
    return std::filesystem::is_regular_file(KTPFileSystem::ProjectFilePath(taskPath), ec);
}

}  // namespace zanfo
