#pragma once
// Stored resource paths re-anchored into the current application folders: a path written inside
// an earlier installation's data or bundle container is moved into the current one by replacing
// the container's whole path component (pemrik_updateAbsolutePath, sdk/ZanfoSDKPath.h), never by
// a count of characters. The data container is the data root (platform/DataRoot.h, the parent of
// its Documents folder, links resolved); the bundle container is the parent of the application's
// folder (ZanfoAppPath). Other paths, the empty one included, come back unchanged. Safe from any
// thread.

#include <optional>
#include <string>

namespace zanfo {

// The application's folder: the one ZanfoSetAppPath named, else the running program's folder;
// symbolic links of its existing leading part resolved.
std::string ZanfoAppPath();
// Empty returns to the program's folder.
void ZanfoSetAppPath(const std::string& path);

std::string ZanfoCurrentContainerPath(const std::string& path);
std::optional<std::string> ZanfoCurrentContainerPath(const std::optional<std::string>& path);

}  // namespace zanfo
