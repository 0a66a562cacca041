/*
 * Writes the data to a uniquely named temporary file and renames it over the path, with one flag
 * carrying any failure to the cleanup.
 */
#include "telemetry/stat/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/WriteAll.h"

namespace umb_stat {

bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
    if (path.empty()) return false;
    // In the same folder, since rename cannot cross file systems.
    std::string pattern = path + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && platform::WriteAll(fd, data.data(), data.size());
    // A late write error may show only here.
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

}  // namespace umb_stat
