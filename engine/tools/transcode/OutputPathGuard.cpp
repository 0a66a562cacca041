/*
 * Records at construction what is missing on the output path, then uses that record to undo a
 * failed open. It must therefore be constructed before anything creates the file or its folders.
 */
#include "engine/tools/transcode/OutputPathGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "engine/core/log/UmbLog.h"

namespace Ob {

namespace {

constexpr const char* kOutputPathGuardTag = "transcode2";

bool OutputPathGuardExists(const std::string& path, struct stat* st) {
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), st) == 0;
}

}  // namespace

OutputPathGuard::OutputPathGuard(std::string path) : path_(std::move(path)) {
    struct stat st {};
    existed_ = OutputPathGuardExists(path_, &st);
    if (existed_) return;
    // The folders that do not exist yet, from the outermost one down to the file's own.
    std::string folder = path_;
    std::vector<std::string> missing;
    while (true) {
        // For /a/b/c/o.mp4 with only /a present, this collects /a/b/c and /a/b, then stops at /a.
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        folder.resize(slash);
        if (OutputPathGuardExists(folder, &st)) break;
        missing.push_back(folder);
    }
    missing_folders_.assign(missing.rbegin(), missing.rend());
}

void OutputPathGuard::RemoveMade() const {
    if (existed_) return;
    struct stat st {};
    if (OutputPathGuardExists(path_, &st) && S_ISREG(st.st_mode) && ::unlink(path_.c_str()) == 0)
        UMB_LOGI(kOutputPathGuardTag, "removed the unfinished output %s", path_.c_str());
    for (auto it = missing_folders_.rbegin(); it != missing_folders_.rend(); ++it) {
        // rmdir refuses a folder that is not empty, so one holding other files stays.
        if (::rmdir(it->c_str()) == 0)
            UMB_LOGI(kOutputPathGuardTag, "removed the folder %s made for the output", it->c_str());
    }
}

}  // namespace Ob
