/*
 * Combines a named lock for this process with a flock for other processes, taken in that order and
 * given back in reverse.
 */
#include "engine/core/log/SessionFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace umb_logger {

SessionFolderLock::SessionFolderLock(const std::string& folder) : path_(folder + "/lockfile") {}

SessionFolderLock::~SessionFolderLock() {
    Release();
}

bool SessionFolderLock::TryLock(bool* held_elsewhere) {
    if (held_elsewhere) *held_elsewhere = false;
    if (held()) return true;
    // Kept local until both locks are taken, so every early return gives it up again.
    auto named = std::make_unique<avbase::util::NamedLock>(path_, 1);
    if (!named->TryLock(held_elsewhere)) return false;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK && held_elsewhere) *held_elsewhere = true;
        ::close(fd);
        return false;
    }
    named_ = std::move(named);
    fd_ = fd;
    return true;
}

void SessionFolderLock::Release() {
    // The file goes first: whoever then gets the named lock does not run into this object's flock.
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
    named_.reset();
}

}  // namespace umb_logger
