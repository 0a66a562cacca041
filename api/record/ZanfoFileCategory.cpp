/*
 * Makes folders and tests paths through the error_code forms of std::filesystem, so a failed
 * lookup or creation ends in a log line or false, not an exception.
 */
#include "api/record/ZanfoFileCategory.h"

#include <filesystem>
#include <system_error>

#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

void zanfo_mkdir(const std::string& path) {
    if (path.empty()) {
        ZANFO_RECORD_LOGW("no folder made: empty path");
        return;
    }
    std::error_code error;
    // An error from this test is not acted on: create_directories sets or clears the same variable
    // anew.
    if (std::filesystem::is_directory(path, error)) return;
    std::filesystem::create_directories(path, error);
    if (error) {
        ZANFO_RECORD_LOGW("cannot make folder %s: %s", path.c_str(), error.message().c_str());
    }
}

bool zanfo_isFileExist(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    std::error_code error;
    // Links are followed: a dangling link is nothing.
    return std::filesystem::exists(*path, error) && !error;
}

}  // namespace zanfo
