#pragma once
// A relative path resolved beneath a directory without ever leaving it: the path is walked one
// name at a time from a descriptor of the directory, symbolic links are read and followed by the
// walk itself, ".." never climbs above the directory (after links are followed, so a link to a
// folder outside and "link/../x" both count as leaving), and absolute paths or links with
// absolute targets leave it by definition. What the walk finds is held as a descriptor, so a
// file swapped in after the walk is never what gets opened.
//
// Thread contract: an object belongs to one thread; separate objects share nothing.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "engine/base/UniqueFd.h"

namespace avbase::util {

class PathBeneath {
  public:
    enum class Status {
        kFound,    // the path names an existing entry inside the directory
        kMissing,  // a name on the way does not exist; the path would stay inside
        kOutside,  // the path (or a link on it) leads out of the directory
        kError,    // the directory cannot be opened, a non-folder stands mid-path, links loop
    };

    // Resolves `path` beneath the directory `root` (itself opened as given, links included).
    // The empty path and "." name the directory itself.
    static PathBeneath Resolve(const std::string& root, std::string_view path);

    Status status() const { return status_; }
    bool found() const { return status_ == Status::kFound; }
    // The found entry's status (links followed); zeroed unless found.
    const struct stat& info() const { return info_; }

    // The found regular file opened read-only; none (errno set) when not found or not a
    // regular file. Never blocks: FIFOs and devices are refused without being opened for reading.
    UniqueFd OpenFile() const;
    // The found directory opened for listing; none (errno set) otherwise.
    UniqueFd OpenDirectory() const;

  private:
    PathBeneath() = default;

    Status status_ = Status::kError;
    UniqueFd parent_;    // the folder holding the found entry (none for the root itself)
    std::string name_;   // the entry's name in that folder
    UniqueFd location_;  // the found entry itself, opened as a location only
    struct stat info_ {};
};

}  // namespace avbase::util
