#pragma once
// Replaces a small file whole: the bytes go to a fresh temporary file beside it (created with
// `mode`), which is renamed over the path. A reader, or a process killed meanwhile,
// sees the old file or the new one, never a mix. Safe from any thread; writers of one path
// coordinate themselves (the last rename wins).

#include <sys/types.h>

#include <string>
#include <string_view>

namespace umb_stat {

// True when every byte was written and the file was renamed into place.
bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace umb_stat
