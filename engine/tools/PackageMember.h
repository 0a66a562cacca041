#pragma once
// One file of a resource package, found beneath the package folder by avbase::util::PathBeneath
// (links are followed by the walk itself and never out of the folder) and held open. Consumers
// read the descriptor, or open path(): the opened file's own full path with every link resolved,
// so that no link in the package is followed again and the path stays a stable name for caches
// (a /proc/self/fd name would alias another file once its number is reused). Only regular files
// are opened, and without blocking: a FIFO, socket, device or folder is refused unopened.
//
// Thread contract: immutable once made; shared read-only across threads. The descriptor lives as
// long as the object.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/base/UniqueFd.h"

namespace zerivo::detail {

class PackageMember {
  public:
    enum class Status {
        kOk,          // a regular file inside the folder, open
        kOutside,     // the name, or a link on the way, leads out of the folder
        kMissing,     // nothing by that name (the name itself would stay inside)
        kNotRegular,  // a FIFO, socket, device or folder
        kError,       // the folder does not open, links loop, the file does not open
    };

    // Finds `name` beneath `folder` and opens it when it is a regular file.
    static std::shared_ptr<const PackageMember> Open(const std::string& folder,
                                                     std::string_view name);

    Status status() const { return status_; }
    bool ok() const { return status_ == Status::kOk; }
    // The open descriptor (read-only), -1 unless ok().
    int fd() const { return fd_.get(); }
    // The opened file's resolved full path, empty unless ok().
    const std::string& path() const { return path_; }
    // The file's status at opening; zeroed unless ok().
    const struct stat& info() const { return info_; }

  private:
    PackageMember() = default;

    Status status_ = Status::kError;
    avbase::util::UniqueFd fd_;
    std::string path_;
    struct stat info_ {};
};

// Text of a status for log lines.
const char* PackageMemberStatusText(PackageMember::Status status);

}  // namespace zerivo::detail
