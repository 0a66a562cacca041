#include "engine/base/PathBeneath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace avbase::util {
namespace {

// A link chain longer than this counts as a loop, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// Pushes the names of `path` onto `pending` so that the first name is popped first. Empty names
// become "." and are kept: after a file they mean "not a folder", as "file/" does for the kernel.
// False when a name holds a NUL byte (it would name another entry).
bool PushNames(std::string_view path, std::vector<std::string>& pending) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (name.find('\0') != std::string_view::npos) return false;
        names.emplace_back(name.empty() ? std::string_view(".") : name);
        start = end + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
    return true;
}

// Whether names still to be walked (popped from the back) climb above `depth` folders.
bool RestClimbsOut(const std::vector<std::string>& pending, size_t depth) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (*it == ".") continue;
        if (*it != "..") {
            ++depth;
        } else if (depth-- == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

PathBeneath PathBeneath::Resolve(const std::string& root, std::string_view path) {
    PathBeneath result;
    if (!path.empty() && path.front() == '/') {
        result.status_ = Status::kOutside;
        return result;
    }
    std::vector<std::string> pending;
    if (!PushNames(path, pending)) {
        errno = EINVAL;
        return result;
    }
    // The folders walked through, the root first: ".." pops one, and never the root.
    std::vector<UniqueFd> folders;
    folders.emplace_back(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folders.back()) return result;

    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            if (folders.size() == 1) {
                result.status_ = Status::kOutside;
                return result;
            }
            folders.pop_back();
            continue;
        }
        UniqueFd entry(openat(folders.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!entry) {
            if (errno != ENOENT) return result;
            // The rest cannot be walked; it stays inside unless its ".." climb out.
            result.status_ =
                RestClimbsOut(pending, folders.size()) ? Status::kOutside : Status::kMissing;
            return result;
        }
        if (fstat(entry.get(), &st) != 0) return result;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return result;
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(entry.get(), "", target, sizeof(target));
            if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) {
                if (n >= 0) errno = ENAMETOOLONG;
                return result;
            }
            const std::string_view text(target, static_cast<size_t>(n));
            if (text.front() == '/') {
                result.status_ = Status::kOutside;
                return result;
            }
            // The link's names are walked from the folder that holds the link.
            if (!PushNames(text, pending)) {
                errno = EINVAL;
                return result;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(std::move(entry));
            continue;
        }
        if (!pending.empty()) {  // names after a file, or "file/"
            errno = ENOTDIR;
            return result;
        }
        result.parent_ = std::move(folders.back());
        result.name_ = name;
        result.location_ = std::move(entry);
        result.info_ = st;
        result.status_ = Status::kFound;
        return result;
    }
    // The walk ended on a folder (possibly the root itself).
    if (fstat(folders.back().get(), &result.info_) != 0) return result;
    result.location_ = std::move(folders.back());
    result.status_ = Status::kFound;
    return result;
}

UniqueFd PathBeneath::OpenFile() const {
    if (!found()) {
        errno = ENOENT;
        return {};
    }
    if (!S_ISREG(info_.st_mode)) {
        errno = S_ISDIR(info_.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    // Opened again by name from the same folder, never through a link; the entry must still be
    // the file the walk found.
    UniqueFd fd(
        openat(parent_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode) || st.st_dev != info_.st_dev || st.st_ino != info_.st_ino) {
        errno = ESTALE;
        return {};
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

UniqueFd PathBeneath::OpenDirectory() const {
    if (!found() || !S_ISDIR(info_.st_mode)) {
        errno = found() ? ENOTDIR : ENOENT;
        return {};
    }
    return UniqueFd(openat(location_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace avbase::util
