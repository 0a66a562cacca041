#pragma once
// The folders and list files of drafts: the draft root "<SDK root>/draft" (sdk/ZanfoSDKPath.h),
// one folder per manager id below it, the manager's list file "draft.plist" and new task folders
// named by fresh UUIDs in the manager's folder. Folders are created whenever their path is asked
// for; a failure to create one is ignored (a later write into it fails).
//
// Manager ids become one path component: an empty id, ".", or one holding "/", ".." or a NUL byte
// is refused (logged; paths answer "", the list reads empty and the write fails).
//
// The list file is the string-array property list (platform/PropertyList.h) of the drafts' task
// paths in KTPFileSystem's "$HOME"/"$APP" form, written atomically (avbase::util::WriteFile) and
// read whole. A missing file, a file larger than kMaxListFileBytes or one that is not of that
// form reads as an empty list (the last two logged).
//
// Synchronous on the caller's thread; nothing is locked.

#include <cstdint>
#include <string>
#include <vector>

namespace zanfo {

class ZanfoDraftUtils {
  public:
    static constexpr uint64_t kMaxListFileBytes = uint64_t{16} << 20;

    static bool IsValidId(const std::string& identifier);

    static std::string RootDir();
    static std::string DraftRootWithId(const std::string& identifier);
    // A new task folder in the manager's folder, created.
    static std::string CreateTaskWithId(const std::string& identifier);
    // The list file's path; the manager's folder is created, the file is not.
    static std::string InfoListWithId(const std::string& identifier);
    // Absolute task paths (KTPFileSystem::DecodePath of each element), in file order.
    static std::vector<std::string> ReadListWitId(const std::string& identifier);
    // Encodes the paths in order and replaces the list file; false (logged) when the id is
    // refused, a path cannot be written as XML text or the write fails: the old file stays.
    static bool WriteList(const std::vector<std::string>& taskPaths, const std::string& identifier);

    // Whether a task folder may be removed: an absolute path without "." or ".." components that
    // lies below the draft root, or anywhere else when a project file is there.
    static bool CanRemoveTaskPath(const std::string& taskPath);
};

}  // namespace zanfo
