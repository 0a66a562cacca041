#include "api/edit/objects/ZanfoContainerPath.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/DataRoot.h"
#include "sdk/ZanfoSDKPath.h"

namespace zanfo {
namespace {

// Symbolic links of the existing leading part resolved; the text itself when that fails.
std::string ContainerPathResolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path.string() : resolved.string();
}

std::string ContainerPathBundle() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::string();
    return ContainerPathResolved(exe.parent_path().parent_path());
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

std::string ZanfoCurrentContainerPath(const std::string& path) {
    if (!ContainerPathNamesContainer(path)) return path;
    return pemrik_updateAbsolutePath(path, ContainerPathBundle(), ContainerPathData());
}

std::optional<std::string> ZanfoCurrentContainerPath(const std::optional<std::string>& path) {
    if (!path) return path;
    return ZanfoCurrentContainerPath(*path);
}

}  // namespace zanfo
