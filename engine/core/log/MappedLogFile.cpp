#include "engine/core/log/MappedLogFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/WriteAll.h"

namespace umb_logger {
namespace {}  // namespace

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

bool MappedLogFile::Open(const std::string& path, uint64_t size) {
    Close();
    if (size == 0) return false;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd_ < 0) return false;
    static const char kZeros[4096] = {};
    uint64_t left = size;
    while (left > 0) {
        const size_t block = left < sizeof(kZeros) ? static_cast<size_t>(left) : sizeof(kZeros);
        if (!platform::WriteAll(fd_, kZeros, block)) {
            Close();
            return false;
        }
        left -= block;
    }
    // Populated at once: the writes that follow then take no page faults one page at a time.
    void* m = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_POPULATE, fd_, 0);
    if (m == MAP_FAILED) {
        Close();
        return false;
    }
    mapping_ = m;
    base_ = static_cast<char*>(m);
    size_ = size;
    position_ = 0;
    return true;
}

bool MappedLogFile::Append(std::string_view text) {
    if (!IsOpen() || position_ + text.size() > size_) return false;
    std::memcpy(base_ + position_, text.data(), text.size());
    position_ += text.size();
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
