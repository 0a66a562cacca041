/*
 * Does file work through descriptors where it can, so that the file checked is the file used. Path
 * reads start at OpenRegularFile, which tests the kind after opening, and go on to ReadAt for a
 * known size or to ReadOpenFile for a capped read. WriteFile and WriteFileWith meet in Replace,
 * which fills a temporary file and renames it over the target, or falls back to WriteInPlace;
 * appending takes its own route through AppendTo. The directory listings share List and differ in
 * the predicate they pass. The state shared between calls is the atomic counter for temporary
 * names.
 */
#include "engine/base/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "engine/base/PathUtils.h"
#include "platform/DataRoot.h"
#include "platform/WriteAll.h"

namespace avbase::util {
namespace {

using platform::WriteAll;

// closedir also closes the descriptor under the stream, which is why ListOpenDirectory never hands
// over its caller's.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The kind of a listed entry: from the listing, or from lstat when the listing does not say.
unsigned char EntryType(DIR* dir, const dirent* entry) {
    // Some file systems leave the type out of the listing; only then is the extra system call
    // made.
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat st {};
    // Not following links keeps this answer in line with d_type. RemovePath depends on it: a link
    // to a directory must not look like a directory, or the tree behind it would be emptied.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// Collects the names whose type `take` accepts; a null directory, from a failed open, gives an
// empty list. readdir has no defined order, so the sort is what makes results repeatable.
template <typename Take>
std::vector<std::string> List(DirPtr d, Take take) {
    std::vector<std::string> names;
    if (!d) return names;
    while (const dirent* entry = readdir(d.get())) {
        if (IsDotEntry(entry->d_name)) continue;
        // The name is copied at once because the next readdir may overwrite the entry.
        if (take(EntryType(d.get(), entry))) names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads exactly `count` bytes from the start of the file; false when fewer arrive.
bool ReadAt(int fd, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's own offset alone. If 4 of 10 bytes arrive, the next turn
        // asks for 6 at offset 4.
        const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file ended early, as when it shrank after its size was taken; that
        // counts as failure.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The size of the regular file behind `fd`; -1 when it is not one.
int64_t RegularSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Writes into the open file as it stands: a character device, or the last-resort rewrite.
bool WriteInPlace(const std::string& path, const FileContentWriter& write) {
    // O_TRUNC drops the old content before anything new is written, hence the use as a last
    // resort. O_CREAT lets a dangling link's target come into being. O_NONBLOCK makes a FIFO
    // without a reader fail here rather than wait for one.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) return false;
    if (!write(fd.get())) return false;
    // Character devices are left out because many of them do not support fsync and would turn a
    // good write into a failure.
    if (S_ISREG(st.st_mode) && fsync(fd.get()) != 0) return false;
    // release gives up ownership first, so the destructor does not close the number a second time.
    // The result of close counts because some file systems report a write error only there.
    return close(fd.release()) == 0;
}

bool AppendTo(const std::string& path, const void* data, size_t count) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return false;
    struct stat st {};
    // Taken before writing, because st_size is the length to return to. If a 100-byte file
    // receives 30 of 50 bytes and then fails, it is cut back to 100.
    if (fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        if (!S_ISCHR(st.st_mode)) return false;  // FIFOs and sockets are no files to keep
        return WriteAll(fd.get(), data, count) && close(fd.release()) == 0;
    }
    if (WriteAll(fd.get(), data, count)) return close(fd.release()) == 0;
    // Whatever part arrived goes again: the file keeps its old content whole.
    [[maybe_unused]] const int cut = ftruncate(fd.get(), st.st_size);
    return false;
}

// A name for the temporary file beside `base`: hidden, recognisable, unique with O_EXCL.
std::string TemporaryName(const std::string& folder, const std::string& base) {
    static std::atomic<uint64_t> counter{0};
    // One engine per thread needs no lock; the shared counter is mixed in so that equal engine
    // output in two threads still tends to give different names.
    thread_local std::mt19937_64 engine{std::random_device{}() ^
                                        (static_cast<uint64_t>(getpid()) << 32)};
    const uint64_t salt = engine() ^ counter.fetch_add(1, std::memory_order_relaxed);
    // ".tmp" and 16 hex digits take 20 characters and the terminator one, so 24 is enough. With
    // the dot and at most 200 characters of the base, the name stays at 221 or fewer.
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), ".tmp%016llx", static_cast<unsigned long long>(salt));
    // Long names are cut so that the temporary name stays within the name limit.
    return folder + "/." + base.substr(0, 200) + suffix;
}

// Each route through here calls `write` at most once. The order is fixed: find the real target,
// fill a temporary file, copy owner and mode, sync, close, rename. Until the rename succeeds the
// old file is intact, except on the in-place routes.
bool Replace(const std::string& path, const FileContentWriter& write) {
    std::string target = path;
    struct stat st {};
    // lstat rather than stat, so that a link is seen as a link; renaming over it would replace the
    // link itself.
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Written through: the file the link names is replaced and the link stays.
        std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real) return WriteInPlace(path, write);  // dangling: nothing old to lose
        target = real.get();
        // `st` still describes the link, while the checks and the owner and mode copied below must
        // be those of the target.
        exists = stat(target.c_str(), &st) == 0;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISCHR(st.st_mode)) return WriteInPlace(target, write);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // "a/b.txt" splits into "a" and "b.txt", "/b.txt" into "/" and "b.txt", and a bare "b.txt"
    // gets ".". The temporary file has to share the target's folder because rename cannot cross
    // file systems.
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        temp = TemporaryName(folder, base);
        fd.reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // A name already taken is worth another try; any other error would just repeat.
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
        // A folder that takes no new file while the file itself is writable: in place.
        if (exists && (errno == EACCES || errno == EPERM)) return WriteInPlace(target, write);
        return false;
    }
    bool ok = true;
    if (exists) {
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            // Keeps the owner where allowed (as root); otherwise the writer owns the new file.
            [[maybe_unused]] const int kept = fchown(fd.get(), st.st_uid, st.st_gid);
        }
        // The mask keeps the permission, set-id and sticky bits and drops the file type. fchmod is
        // also not subject to the umask that narrowed 0666 at creation.
        ok =
            fchmod(fd.get(), st.st_mode & 07777) == 0;  // after the owner, which clears set-id bits
    }
    // The sync comes before the rename; otherwise a crash could leave the final name on a file
    // whose data never reached the disk.
    ok = ok && write(fd.get()) && fsync(fd.get()) == 0;
    // close stands on the left so that it runs after an earlier failure too.
    ok = close(fd.release()) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        // unlink may overwrite errno, and the caller should see the error that stopped the
        // replacement.
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

std::string AppFolder(const std::string& path) {
    const std::string n = NormalizePath(path);
    if (n.empty() || !MakeDirs(n)) return {};
    return n;
}

}  // namespace

std::string ReadFile(const std::string& path) {
    const UniqueFd fd = OpenRegularFile(path);
    if (!fd) return {};
    // The size is fixed here: a file that grows afterwards is read up to this length, and one that
    // shrinks gives an empty result. An empty file looks the same as a failure; the capped
    // overload tells them apart by its status.
    const int64_t size = RegularSize(fd.get());
    if (size < 0) return {};
    std::string out;
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        return {};
    }
    if (!ReadAt(fd.get(), reinterpret_cast<uint8_t*>(out.data()), out.size())) return {};
    return out;
}

CappedRead ReadFile(const std::string& path, uint64_t maxBytes) {
    const UniqueFd fd = OpenRegularFile(path);
    if (!fd) return {};
    return ReadOpenFile(fd.get(), maxBytes);
}

CappedRead ReadOpenFile(int fd, uint64_t maxBytes) {
    // Starts as kNotOpened, so the plain early returns below report failure without setting
    // anything.
    CappedRead result;
    const int64_t size = RegularSize(fd);
    if (size < 0) return result;
    if (static_cast<uint64_t>(size) > maxBytes) {
        result.status = CappedRead::Status::kTooLarge;
        return result;
    }
    // Read to the end rather than to the size seen: a file that grows is caught by the cap.
    std::string text;
    try {
        text.reserve(static_cast<size_t>(size));
        char chunk[1 << 16];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return result;
            if (n == 0) break;
            // The cap is inclusive and tested before appending. With a cap of 100000 and 65536
            // bytes held, a chunk of 40000 would make 105536, so the result is kTooLarge and its
            // text stays empty.
            if (text.size() + static_cast<size_t>(n) > maxBytes) {
                result.status = CappedRead::Status::kTooLarge;
                return result;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
    } catch (const std::exception&) {
        return result;
    }
    result.status = CappedRead::Status::kOk;
    result.text = std::move(text);
    return result;
}

FileBuffer ReadFileToBuffer(const std::string& path) {
    FileBuffer buffer;
    // The result can be ignored because ReadOpenFileInto clears the buffer when it fails.
    if (const UniqueFd fd = OpenRegularFile(path)) ReadOpenFileInto(fd.get(), buffer);
    return buffer;
}

bool WriteFile(const std::string& path, const void* data, size_t count, bool append) {
    // Null data is accepted with a count of 0, which when replacing leaves an empty file.
    if (path.empty() || (count > 0 && !data)) return false;
    if (append) return AppendTo(path, data, count);
    // Capturing the bare pointer is enough, since Replace runs the writer before it returns.
    return Replace(path, [data, count](int fd) { return WriteAll(fd, data, count); });
}

bool WriteFileWith(const std::string& path, const FileContentWriter& write) {
    if (path.empty() || !write) return false;
    return Replace(path, write);
}

UniqueFd OpenRegularFile(const std::string& path) {
    // Non-blocking open: a FIFO without a writer would otherwise wait here forever.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    // Asks the descriptor and not the path, so the answer holds for the file opened even if the
    // name has since moved.
    if (fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    // The flag was needed just for the open; callers get an ordinary blocking descriptor.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadOpenFileInto(int fd, FileBuffer& buffer) {
    const int64_t size = RegularSize(fd);
    // The order matters: ReadAt writes into the array that Allocate has just provided, and runs
    // only if that succeeded.
    if (size < 0 || !buffer.Allocate(static_cast<uint64_t>(size)) ||
        !ReadAt(fd, buffer.data(), static_cast<size_t>(size))) {
        buffer.Clear();
        return false;
    }
    return true;
}

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::unique_ptr<std::fstream> OpenFileStream(const std::string& path, std::ios::openmode mode) {
    auto stream = std::make_unique<std::fstream>(path, mode);
    if (!stream->is_open()) return nullptr;
    return stream;
}

bool StatPath(const std::string& path, struct stat* out) {
    if (path.empty()) return false;
    struct stat st {};
    // stat follows links, so a dangling link counts as missing here and in the tests built on
    // this.
    if (stat(path.c_str(), out ? out : &st) != 0) return false;
    return true;
}

bool ExistsAndIsNotRegular(const std::string& path) {
    struct stat st {};
    return StatPath(path, &st) && !S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // An inode number is unique only within its device, so both must match.
    return StatPath(a, &sa) && StatPath(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PathExists(const std::string& path, bool* is_directory) {
    struct stat st {};
    if (!StatPath(path, &st)) return false;
    // Left unwritten when the path is missing, which is why IsDirectory starts its flag at false.
    if (is_directory) *is_directory = S_ISDIR(st.st_mode);
    return true;
}

bool IsDirectory(const std::string& path) {
    bool dir = false;
    return PathExists(path, &dir) && dir;
}

uint64_t GetFileSize(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, &st)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

bool RemovePath(const std::string& path) {
    struct stat st {};
    // lstat finds a dangling link too, so it gets removed instead of being taken for a missing
    // path.
    if (path.empty() || lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) return std::remove(path.c_str()) == 0;
    // Children go first because a directory must be empty to be removed. The first failure ends
    // the work, and what was already removed stays removed. If the directory cannot be opened, the
    // final remove succeeds only if it is empty.
    if (DirPtr d{opendir(path.c_str())}) {
        while (const dirent* entry = readdir(d.get())) {
            if (IsDotEntry(entry->d_name)) continue;
            const std::string child = path + "/" + entry->d_name;
            const bool ok = EntryType(d.get(), entry) == DT_DIR ? RemovePath(child)
                                                                : std::remove(child.c_str()) == 0;
            if (!ok) return false;
        }
    }
    return std::remove(path.c_str()) == 0;
}

bool MakeDir(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    if (mkdir(path.c_str(), 0775) == 0) return true;
    // EEXIST also comes from a file of that name, or from a racing creator: only a directory
    // counts as made.
    return errno == EEXIST && IsDirectory(path);
}

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    const std::string n = NormalizePath(path);
    // For "/a/b/c" the prefixes are "" (skipped), "/a" and "/a/b"; the full path is made after the
    // loop.
    for (size_t pos = n.find('/'); pos != std::string::npos; pos = n.find('/', pos + 1)) {
        const std::string prefix = n.substr(0, pos);
        if (!prefix.empty() && !IsDirectory(prefix) && !MakeDir(prefix)) return false;
    }
    return MakeDir(n);
}

void CreateDirectoryTree(const std::string& path, mode_t mode) {
    if (path.empty() || access(path.c_str(), F_OK) == 0) return;
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    // The search starts at 1 to pass over a leading slash. "/a/b/" loses its last slash, then "/a"
    // and "/a/b" are made; mkdir on a directory that exists fails harmlessly.
    for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
        mkdir(p.substr(0, pos).c_str(), mode);
    }
    mkdir(p.c_str(), mode);
}

std::vector<std::string> ListDirectory(const std::string& dir, uint32_t filter) {
    if (filter == 0) return {};
    return List(DirPtr(opendir(dir.c_str())), [filter](unsigned char type) {
        // Tested first because links, sockets and entries of unknown type match neither bit below;
        // a filter of 3 leaves them out.
        if (filter == kListEverything) return true;
        return ((filter & kListFiles) && type == DT_REG) ||
               ((filter & kListDirectories) && type == DT_DIR);
    });
}

std::vector<std::string> ListEntries(const std::string& dir, bool files, bool directories) {
    return List(DirPtr(opendir(dir.c_str())), [files, directories](unsigned char type) {
        return (files && type == DT_REG) || (directories && type == DT_DIR);
    });
}

std::vector<std::string> ListOpenDirectory(int dir_fd, bool files, bool directories) {
    // The listing owns what it reads from: a descriptor of its own at the folder's start.
    UniqueFd own(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return {};
    DirPtr d(fdopendir(own.get()));
    // On success the directory stream owns the descriptor and closes it, so `own` must let go or
    // it would be closed twice. On failure `own` still closes it and List receives null.
    if (d) own.release();
    return List(std::move(d), [files, directories](unsigned char type) {
        return (files && type == DT_REG) || (directories && type == DT_DIR);
    });
}

bool IsDotEntry(std::string_view name) {
    return name == "." || name == "..";
}

std::string GetDocumentsDir() {
    return AppFolder(platform::DocumentsDir());
}

std::string GetAppSupportDir() {
    // Beside Documents, as an application's container keeps it.
    return AppFolder(GetParentDir(platform::DocumentsDir()) + "/Application Support");
}

}  // namespace avbase::util
