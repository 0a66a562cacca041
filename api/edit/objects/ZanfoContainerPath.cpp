#include "api/edit/objects/ZanfoContainerPath.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/DataRoot.h"
#include "sdk/ZanfoSDKPath.h"

namespace zanfo {
namespace {

// Symbolic links of the existing leading part resolved, without a trailing slash; the text itself
// when that fails.
std::string ContainerPathResolved(const std::filesystem::path& path) {
    std::error_code error;
    std::string resolved = std::filesystem::weakly_canonical(path, error).string();
    if (error) return path.string();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    return resolved;
}

std::mutex& ContainerPathAppMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& ContainerPathAppSetting() {
    static std::string path;
    return path;
}

std::string ContainerPathProgramFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/") : exe.parent_path().string();
}

std::string ContainerPathData() {
    return ContainerPathResolved(std::filesystem::path(platform::DocumentsDir()).parent_path());
}

// Only such paths can change; the current folders are not looked up for the others.
bool ContainerPathNamesContainer(const std::string& path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("/containers/bundle/application/") != std::string::npos ||
           lower.find("/containers/data/application/") != std::string::npos;
}

}  // namespace

std::string ZanfoAppPath() {
    // Resolved once per setting: the folder's links are taken to stay put while it is in use.
    static std::string kept;
    static std::string resolved;
    static bool valid = false;
    std::lock_guard<std::mutex> lock(ContainerPathAppMutex());
    const std::string& setting = ContainerPathAppSetting();
    if (!valid || kept != setting) {
        const std::string path = setting.empty() ? ContainerPathProgramFolder() : setting;
        resolved = path.front() == '/' ? ContainerPathResolved(path) : path;
        kept = setting;
        valid = true;
    }
    return resolved;
}

void ZanfoSetAppPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(ContainerPathAppMutex());
    ContainerPathAppSetting() = path;
}

std::string ZanfoCurrentContainerPath(const std::string& path) {
    if (!ContainerPathNamesContainer(path)) return path;
    const std::string bundle = std::filesystem::path(ZanfoAppPath()).parent_path().string();
    return pemrik_updateAbsolutePath(path, bundle, ContainerPathData());
}

std::optional<std::string> ZanfoCurrentContainerPath(const std::optional<std::string>& path) {
    if (!path) return path;
    return ZanfoCurrentContainerPath(*path);
}

}  // namespace zanfo
