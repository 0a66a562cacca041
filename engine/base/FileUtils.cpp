#include "engine/base/FileUtils.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "engine/base/PathUtils.h"
#include "platform/DataRoot.h"

namespace avbase::util {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Size of an open file by seeking to its end; -1 when that fails or the path is a directory
// (which opens for reading here but has no bytes to give).
long SizeBySeek(FILE* f) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return size;
}

// The kind of a listed entry: from the listing, or from lstat when the listing does not say.
unsigned char EntryType(const std::string& dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat st {};
    if (lstat((dir + "/" + entry->d_name).c_str(), &st) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

template <typename Take>
std::vector<std::string> List(const std::string& dir, Take take) {
    std::vector<std::string> names;
    DirPtr d(opendir(dir.c_str()));
    if (!d) return names;
    while (const dirent* entry = readdir(d.get())) {
        if (IsDotEntry(entry->d_name)) continue;
        if (take(EntryType(dir, entry))) names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string AppFolder(const std::string& path) {
    const std::string n = NormalizePath(path);
    if (n.empty() || !MakeDirs(n)) return {};
    return n;
}

}  // namespace

std::string ReadFile(const std::string& path) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) return {};
    const long size = SizeBySeek(f.get());
    if (size < 0) return {};
    std::string out;
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        return {};
    }
    if (size > 0 && std::fread(out.data(), 1, out.size(), f.get()) != out.size()) return {};
    return out;
}

FileBuffer ReadFileToBuffer(const std::string& path) {
    FileBuffer buffer;
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) return buffer;
    const long size = SizeBySeek(f.get());
    if (size < 0 || !buffer.Allocate(static_cast<uint64_t>(size))) {
        buffer.Clear();
        return buffer;
    }
    if (size > 0 && std::fread(buffer.data(), 1, static_cast<size_t>(size), f.get()) !=
                        static_cast<size_t>(size)) {
        buffer.Clear();
    }
    return buffer;
}

bool WriteFile(const std::string& path, const void* data, size_t count, bool append) {
    FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!f) return false;
    const bool written = count == 0 || (data && std::fwrite(data, 1, count, f) == count);
    const bool closed = std::fclose(f) == 0;  // a failed flush of buffered bytes shows here
    return written && closed;
}

std::unique_ptr<std::fstream> OpenFileStream(const std::string& path, std::ios::openmode mode) {
    auto stream = std::make_unique<std::fstream>(path, mode);
    if (!stream->is_open()) return nullptr;
    return stream;
}

bool StatPath(const std::string& path, struct stat* out) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), out ? out : &st) != 0) return false;
    return true;
}

bool PathExists(const std::string& path, bool* is_directory) {
    struct stat st {};
    if (!StatPath(path, &st)) return false;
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
    if (path.empty() || lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) return std::remove(path.c_str()) == 0;
    if (DirPtr d{opendir(path.c_str())}) {
        while (const dirent* entry = readdir(d.get())) {
            if (IsDotEntry(entry->d_name)) continue;
            const std::string child = path + "/" + entry->d_name;
            const bool ok = EntryType(path, entry) == DT_DIR ? RemovePath(child)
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
    for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
        mkdir(p.substr(0, pos).c_str(), mode);
    }
    mkdir(p.c_str(), mode);
}

std::vector<std::string> ListDirectory(const std::string& dir, uint32_t filter) {
    if (filter == 0) return {};
    return List(dir, [filter](unsigned char type) {
        if (filter == kListEverything) return true;
        return ((filter & kListFiles) && type == DT_REG) ||
               ((filter & kListDirectories) && type == DT_DIR);
    });
}

std::vector<std::string> ListEntries(const std::string& dir, bool files, bool directories) {
    return List(dir, [files, directories](unsigned char type) {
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
