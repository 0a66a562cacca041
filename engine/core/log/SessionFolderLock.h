#pragma once
// The lock of a log session folder, kept in its "lockfile": held by the sink that writes the
// folder for the sink's whole life, and briefly by whoever deletes the folder. It excludes both
// other holders in this process (a named lock) and other processes that share the data root (an
// exclusive flock on the file), so a folder of a live sink in any process is never deleted
// under it. Released on destruction. Not thread-safe: one owner at a time.

#include <memory>
#include <string>

#include "engine/base/NamedLock.h"

namespace umb_logger {

class SessionFolderLock {
  public:
    explicit SessionFolderLock(const std::string& folder);
    ~SessionFolderLock();
    SessionFolderLock(const SessionFolderLock&) = delete;
    SessionFolderLock& operator=(const SessionFolderLock&) = delete;

    // Takes the lock without waiting, creating "lockfile" when it is missing. On refusal returns
    // false and sets *held_elsewhere when another holder (here or in another process) has it;
    // a lockfile that cannot be opened or locked at all leaves *held_elsewhere false.
    bool TryLock(bool* held_elsewhere = nullptr);
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

  private:
    void Release();

    const std::string path_;
    std::unique_ptr<avbase::util::NamedLock> named_;
    int fd_ = -1;
};

}  // namespace umb_logger
