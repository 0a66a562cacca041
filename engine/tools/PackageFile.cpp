/*
 * Turns a name beneath a package folder into the file's text plus a status, and offers a separate
 * check of a name's spelling alone. The constructor does all the work: it walks to the file, tests
 * its type, opens it and reads it, and an early return leaves the text empty. The spelling check
 * touches no disk, so links are left to the walk.
 */
#include "engine/tools/PackageFile.h"

#include <sys/stat.h>

#include <utility>

#include "engine/base/FileUtils.h"
#include "engine/base/PathBeneath.h"

namespace zerivo::detail {

PackageFile::PackageFile(const std::string& folder, std::string_view name) {
    const avbase::util::PathBeneath found = avbase::util::PathBeneath::Resolve(folder, name);
    if (found.status() == avbase::util::PathBeneath::Status::kOutside) {
        status_ = Status::kOutside;
        return;
    }
    // A missing file and a walk that failed for another reason both keep the initial kNotOpened.
    if (!found.found()) return;
    if (!S_ISREG(found.info().st_mode)) {
        status_ = Status::kNotRegular;
        return;
    }
    const avbase::util::UniqueFd fd = found.OpenFile();
    if (!fd) return;
    // Read through the descriptor: the file found, never the links on the way again.
    avbase::util::CappedRead read = avbase::util::ReadOpenFile(fd.get(), kMaxConfigBytes);
    switch (read.status) {
        case avbase::util::CappedRead::Status::kOk:
            text_ = std::move(read.text);
            status_ = Status::kOk;
            return;
        case avbase::util::CappedRead::Status::kTooLarge:
            status_ = Status::kTooLarge;
            return;
        case avbase::util::CappedRead::Status::kNotOpened:
            return;
    }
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
        case PackageFile::Status::kOutside:
            return "leads outside the package";
    }
    return "?";
}

bool IsNameInsidePackage(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    size_t start = 0;
    // "a/.." gives the segments "a" and ".." and is refused, while "a..b" is one segment and
    // passes. With no separator left, end becomes size() and start moves past it, which ends the
    // loop. An empty name passes.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace zerivo::detail
