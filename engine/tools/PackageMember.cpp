/*
 * Builds a snapshot of one package file whose descriptor, file status and resolved path all come
 * from the same open file. Open walks to the name, maps the walk's result to a status, and only
 * for a regular file goes on to open it and fill in the rest. The returned pointer is never null,
 * so callers test the status instead.
 */
#include "engine/tools/PackageMember.h"

#include <unistd.h>
#include <climits>

#include "engine/base/PathBeneath.h"

namespace zerivo::detail {
namespace {

using avbase::util::PathBeneath;

// kOk is provisional here: Open lowers it to kError when a later step fails.
PackageMember::Status StatusOf(const PathBeneath& found) {
    switch (found.status()) {
        case PathBeneath::Status::kFound:
            return S_ISREG(found.info().st_mode) ? PackageMember::Status::kOk
                                                 : PackageMember::Status::kNotRegular;
        case PathBeneath::Status::kMissing:
            return PackageMember::Status::kMissing;
        case PathBeneath::Status::kOutside:
            return PackageMember::Status::kOutside;
        case PathBeneath::Status::kError:
            break;
    }
    return PackageMember::Status::kError;
}

// The full path of the file an open descriptor refers to, every link resolved; empty when unknown.
std::string ResolvedPathOf(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    // readlink adds no terminator and cuts a long result without an error, so a count equal to the
    // buffer size may mean a cut path and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

}  // namespace

std::shared_ptr<const PackageMember> PackageMember::Open(const std::string& folder,
                                                         std::string_view name) {
    PackageMember member;
    const PathBeneath found = PathBeneath::Resolve(folder, name);
    member.status_ = StatusOf(found);
    if (member.status_ == Status::kOk) {
        member.fd_ = found.OpenFile();
        if (member.fd_ && ::fstat(member.fd_.get(), &member.info_) == 0) {
            member.path_ = ResolvedPathOf(member.fd_.get());
        }
        // path_ stays empty when the open, the fstat or the link lookup fails, so this one test
        // covers all three. The resets keep a failed object from holding a descriptor.
        if (member.path_.empty()) {
            member.fd_.reset();
            member.info_ = {};
            member.status_ = Status::kError;
        }
    }
    // The default constructor is private, so make_shared builds the shared object by moving the
    // local one.
    return std::make_shared<const PackageMember>(std::move(member));
}

const char* PackageMemberStatusText(PackageMember::Status status) {
    switch (status) {
        case PackageMember::Status::kOk:
            return "ok";
        case PackageMember::Status::kOutside:
            return "leads outside the package";
        case PackageMember::Status::kMissing:
            return "missing";
        case PackageMember::Status::kNotRegular:
            return "not a regular file";
        case PackageMember::Status::kError:
            return "cannot be opened";
    }
    return "?";
}

}  // namespace zerivo::detail
