#include "engine/core/log/MappedLogFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace umb_logger {
namespace {

constexpr size_t kPageSize = 4096;
// Pages of zero bytes one write call takes.
constexpr int kZeroPagesPerWrite = 64;

}  // namespace

MappedLogFile::MappedLogFile(MappedLogFile&& other) noexcept {
    *this = std::move(other);
}

MappedLogFile& MappedLogFile::operator=(MappedLogFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        mapping_ = std::exchange(other.mapping_, nullptr);
        size_ = std::exchange(other.size_, 0);
        base_ = std::exchange(other.base_, nullptr);
        position_ = std::exchange(other.position_, 0);
    }
    return *this;
}

bool MappedLogFile::Allocate(uint64_t size) {
    // Written with zero bytes: the pages then sit in the page cache already dirty, so faulting
    // them in writable takes no file-system work per page, and the file system takes its blocks
    // here (a full disk fails this write). Reserving them first with fallocate only adds a call:
    // the blocks it leaves unwritten cost a conversion when the zeros land on them.
    static const char kZeros[kPageSize] = {};
    iovec pages[kZeroPagesPerWrite];
    for (iovec& page : pages) page = {const_cast<char*>(kZeros), sizeof(kZeros)};
    uint64_t done = 0;
    while (done < size) {
        const uint64_t left = size - done;
        int count = 0;
        uint64_t bytes = 0;
        while (count < kZeroPagesPerWrite && bytes < left) {
            pages[count].iov_len =
                left - bytes < kPageSize ? static_cast<size_t>(left - bytes) : kPageSize;
            bytes += pages[count].iov_len;
            ++count;
        }
        const ssize_t n = ::pwritev(fd_, pages, count, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool MappedLogFile::Open(const std::string& path, uint64_t size) {
    Close();
    if (size == 0) return false;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    return fd_ >= 0 && Prepare(size);
}

bool MappedLogFile::OpenUnnamed(const std::string& folder, uint64_t size, bool* unsupported) {
    Close();
    *unsupported = false;
    if (size == 0) return false;
    fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0660);
    if (fd_ < 0) {
        // Kernels and file systems without unnamed files answer so; other errors are the
        // folder's or the disk's.
        *unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return false;
    }
    return Prepare(size);
}

bool MappedLogFile::LinkAs(const std::string& path) const {
    if (fd_ < 0) return false;
    // By the descriptor itself where the process may (it takes CAP_DAC_READ_SEARCH), else
    // through its entry in /proc/self/fd.
    if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool MappedLogFile::Prepare(uint64_t size) {
    if (!Allocate(size)) {
        Close();
        return false;
    }
    void* m =
        ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
        Close();
        return false;
    }
    mapping_ = m;
    base_ = static_cast<char*>(m);
    size_ = size;
    position_ = 0;
    // Every page faulted in writable now rather than on the first append to it. Without the
    // kernel's call, a store of the zero byte that is already there does the same.
    if (::madvise(m, static_cast<size_t>(size), MADV_POPULATE_WRITE) != 0) {
        volatile char* page = base_;
        for (uint64_t at = 0; at < size; at += kPageSize) page[at] = 0;
    }
    return true;
}

void MappedLogFile::Close() {
    if (mapping_) ::munmap(mapping_, static_cast<size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mapping_ = nullptr;
    base_ = nullptr;
    size_ = 0;
    position_ = 0;
}

}  // namespace umb_logger
