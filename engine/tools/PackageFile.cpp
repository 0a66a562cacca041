#include "engine/tools/PackageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zerivo::detail {

PackageFile::PackageFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        status_ = Status::kNotRegular;
        return;
    }
    if (info.st_size > kMaxConfigBytes) {
        ::close(fd);
        status_ = Status::kTooLarge;
        return;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        ::close(fd);
        return;
    }
    file_.reset(f);
    status_ = Status::kOk;
}

const char* PackageFileStatusText(PackageFile::Status status) {
    switch (status) {
        case PackageFile::Status::kOk:
            return "ok";
        case PackageFile::Status::kNotOpened:
            return "open failed";
        case PackageFile::Status::kNotRegular:
            return "not a regular file";
        case PackageFile::Status::kTooLarge:
            return "file too large";
    }
    return "?";
}

bool IsNameInsidePackage(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace zerivo::detail
