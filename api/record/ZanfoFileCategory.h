#pragma once
// Folder helpers of the recording layer. Synchronous, on the caller's thread; safe from any thread
// (concurrent changes of one path race as on the file system).

#include <optional>
#include <string>

namespace zanfo {

// Makes the folder with its missing parents when nothing, or something that is not a folder, is
// at `path`. Errors are only logged: a file in the way stays and no folder is made.
void zanfo_mkdir(const std::string& path);
// Whether anything exists at the path; false for no path.
bool zanfo_isFileExist(const std::optional<std::string>& path);

}  // namespace zanfo
