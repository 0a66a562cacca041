#include "engine/core/log/MappedLogFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    // One call reserves the blocks and sets the size; a full disk fails here.
    const bool reserved = ::fallocate(fd_, 0, 0, static_cast<off_t>(size)) == 0;
    if (!reserved && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // The zero bytes written as well: the pages then sit in the page cache already dirty, so
    // faulting them in writable takes no file-system work per page (on blocks that are only
    // reserved it takes a journal step each, several times the cost of this write).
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
    if (fd_ < 0) return false;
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

bool MappedLogFile::Append(std::string_view text) {
    if (!IsOpen() || position_ + text.size() > size_) return false;
    // An empty view may hold a null pointer, which memcpy must not get.
    if (!text.empty()) std::memcpy(base_ + position_, text.data(), text.size());
    position_ += text.size();
    return true;
}

bool MappedLogFile::Append(std::string_view first, std::string_view second) {
    if (!IsOpen() || position_ + first.size() + second.size() > size_) return false;
    if (!first.empty()) std::memcpy(base_ + position_, first.data(), first.size());
    position_ += first.size();
    if (!second.empty()) std::memcpy(base_ + position_, second.data(), second.size());
    position_ += second.size();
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
