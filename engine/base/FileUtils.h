#pragma once
// Plain file work on byte-string paths: whole-file reads and writes, existence and size tests,
// directory creation, removal and listing, and the application's Documents and Application
// Support folders (under the data root). Failures show only in results (false, empty, 0, none);
// nothing throws, logs or locks. Safe from any thread.
//
// Reads take regular files only: a FIFO, socket or device is refused without blocking. A whole-
// file write replaces the file atomically (a temporary file beside it, flushed, renamed over it),
// so a reader sees the old or the new content, and a failed write (a full disk) leaves the old
// content in place. Concurrent writers of one file each land whole; the last rename wins.

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/FileBuffer.h"
#include "engine/base/UniqueFd.h"

namespace avbase::util {

// Filters of ListDirectory.
inline constexpr uint32_t kListFiles = 1;
inline constexpr uint32_t kListDirectories = 2;
inline constexpr uint32_t kListEverything = 0xFFFFFFFF;

// The whole regular file; empty when it cannot be opened, is no regular file or the read comes
// up short.
std::string ReadFile(const std::string& path);
// What a read with a size cap found; the text is empty unless kOk.
struct CappedRead {
    enum class Status { kOk, kNotOpened, kTooLarge };
    Status status = Status::kNotOpened;
    std::string text;
};
// The whole regular file when it holds at most `maxBytes` bytes. kTooLarge for a larger file, also
// one that grows past the cap while it is read; kNotOpened when it cannot be opened, is no regular
// file or a read fails.
CappedRead ReadFile(const std::string& path, uint64_t maxBytes);
// The same from an open regular file's descriptor, from its current offset.
CappedRead ReadOpenFile(int fd, uint64_t maxBytes);
// The same as a buffer: size 0 and no array on failure.
FileBuffer ReadFileToBuffer(const std::string& path);
// Replaces the file's content by `count` bytes, or appends them; true only when every byte was
// written (and, when replacing, synced to the disk). Replacing writes a temporary file
// ".<name>.tmp<random>" in the same folder, syncs it, gives it the old file's mode (and owner when
// allowed) and renames it over the old one: on any failure the temporary file goes and the old file
// is untouched. A symbolic link is written through (the file it names is replaced, the link stays);
// a character device (as /dev/null) is written in place; other non-regular files are refused. When
// the folder takes no new file but the file itself is writable, the file is rewritten in place as a
// last resort. Appending that fails cuts the file back to its old length.
bool WriteFile(const std::string& path, const void* data, size_t count, bool append);
// Writes the whole content into the descriptor it is given; false when any write failed.
using FileContentWriter = std::function<bool(int fd)>;
// Replaces the file's content as WriteFile does, the content coming from `write` (so that it need
// not be held whole); false when `write` fails or the replacement does, the old file then stays.
bool WriteFileWith(const std::string& path, const FileContentWriter& write);
// A read-write stream opened with exactly these flags; none when it did not open.
std::unique_ptr<std::fstream> OpenFileStream(const std::string& path, std::ios::openmode mode);

// The regular file at `path` (links followed) opened read-only; none (errno set) when it does not
// open or is not a regular file. Never blocks on a FIFO or device.
UniqueFd OpenRegularFile(const std::string& path);
// Reads the whole regular file behind `fd` from its start into `buffer`; false (buffer cleared)
// when its size cannot be had, the memory is missing or the read comes up short.
bool ReadOpenFileInto(int fd, FileBuffer& buffer);
// A path that opens the file behind `fd` again ("/proc/self/fd/N"), for interfaces that take
// only names. Valid while `fd` stays open.
std::string DescriptorPath(int fd);

bool StatPath(const std::string& path, struct stat* out);  // false for an empty path
// Whether `path` exists but is no regular file (a FIFO, device, socket or folder; links followed).
// Only stat: a FIFO is never opened. A missing path answers false.
bool ExistsAndIsNotRegular(const std::string& path);
// Whether both paths name one existing file: the same device and inode, through symbolic or hard
// links too.
bool SameFile(const std::string& a, const std::string& b);
// Whether the path exists; *is_directory (when given) tells whether it is a directory.
bool PathExists(const std::string& path, bool* is_directory = nullptr);
bool IsDirectory(const std::string& path);
uint64_t GetFileSize(const std::string& path);  // 0 when stat fails
bool RemoveFile(const std::string& path);       // a file or an empty directory
// Removes a file, a symbolic link or a whole directory tree; a missing path counts as removed.
// A symbolic link is removed itself, never followed.
bool RemovePath(const std::string& path);

// Creates one directory (mode 0775); true when it exists as a directory afterwards.
bool MakeDir(const std::string& path);
// Creates the directory and its missing parents; false when any of them cannot be a directory
// (also when a file of that name stands in the way).
bool MakeDirs(const std::string& path);
// Creates every missing directory of the path with `mode`, ignoring errors.
void CreateDirectoryTree(const std::string& path, mode_t mode);
// Names in the directory (without "." and ".."), sorted byte-wise. Filter 0 gives nothing;
// kListEverything gives every entry; otherwise kListFiles takes regular files and
// kListDirectories directories.
std::vector<std::string> ListDirectory(const std::string& dir, uint32_t filter);
// The same with two switches; entries of other kinds (links, sockets) are never listed.
std::vector<std::string> ListEntries(const std::string& dir, bool files, bool directories);
// ListEntries of the directory open at `dir_fd` (the descriptor stays the caller's).
std::vector<std::string> ListOpenDirectory(int dir_fd, bool files, bool directories);
bool IsDotEntry(std::string_view name);  // "." or ".."

// The application's Documents and Application Support folders, normalised, created when missing;
// empty when they cannot be made.
std::string GetDocumentsDir();
std::string GetAppSupportDir();

}  // namespace avbase::util
