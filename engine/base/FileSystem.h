#pragma once
// The file-system interface through which the render engine, its images and shaders, and caption
// rendering reach files, and the reader of the program's enciphered resource files.
//
// An instance carries two directory prefixes for relative paths: the search root, tried first when
// the file exists under it, and the root. Operations that resolve their path say so; the others use
// the caller's path unchanged. Once a root is applied, a resolved path stays inside it: ".." that
// climbs out, a symbolic link to anything outside (followed link by link, never by the kernel) and
// an absolute path all resolve to nothing, so a path taken from a resource package cannot reach
// files outside it. Without roots, paths are the caller's own and used as given.
// Reads take regular files only: a FIFO or device is refused at once instead of blocking. Writes
// replace a file atomically (see util::WriteFile): a failed write keeps the old content, and a
// resolved read racing such a replacement gets the old or the new content whole (the path is
// walked again, up to 16 times, when the file it found was replaced before it opened).
// Failures show only in results; nothing throws or logs.
//
// Thread contract: an instance belongs to the thread that uses it (the render engine is per
// thread); its roots must not change while another thread resolves paths on it. Owned through a
// shared pointer; separate instances share nothing. The resource key parts are process-wide
// settings, safe to read and change from any thread.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/FileBuffer.h"
#include "engine/base/FileReader.h"
#include "engine/base/UniqueFd.h"

namespace avbase::util {

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    virtual bool IsAvailable() { return true; }
    // A closed reader for the path as given; none when the path does not exist.
    virtual std::shared_ptr<FileReader> OpenFile(const std::string& path);
    // Resolved. The whole file; size 0 and no array when it cannot be read.
    virtual FileBuffer ReadBuffer(const std::string& path);
    // Resolved. Reads the whole file into `buffer`; false when the file does not open (buffer
    // untouched) or cannot be read whole (buffer cleared).
    virtual bool ReadFileInto(const std::string& path, FileBuffer& buffer);
    // Resolved. An input stream opened with `mode` plus the input flag; none when it did not open.
    virtual std::unique_ptr<std::ifstream> OpenInputStream(const std::string& path,
                                                           std::ios::openmode mode);
    // Unresolved. Replaces the file's content atomically (or appends) with util::WriteFile; true
    // only when every byte was written; on failure the old content stays.
    virtual bool WriteFile(const std::string& path, const void* data, size_t count, bool append);
    // Unresolved. The file's text; empty when any step fails.
    virtual std::string ReadText(const std::string& path);
    // Unresolved. As WriteFile, writing the text up to its first NUL byte.
    virtual bool WriteText(const std::string& path, const std::string& text, bool append);
    // Resolved. The deciphered and inflated content of an enciphered resource file; empty on any
    // failure.
    virtual std::string ReadEncipheredResource(const std::string& path);
    // root = directory + "/" (a directory that ends in "/" gets a second one).
    virtual void SetRoot(const std::string& directory);
    virtual const std::string& GetRoot() const { return root_; }
    virtual void SetSearchRoot(const std::string& directory);
    virtual const std::string& GetSearchRoot() const { return search_root_; }
    // Without roots, the path unchanged. With a root or search root applied: search root + path
    // when that exists inside the search root; else root + path (the path alone when only a
    // search root is set). Empty for an absolute path and for one that leaves the applied root
    // through ".." or symbolic links.
    virtual std::string GetFullPath(const std::string& path);
    virtual bool Exists(const std::string& path);  // unresolved
    virtual std::string GetExecutableDir() { return {}; }
    virtual bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }
    // Resolved. Names of the regular files and directories directly inside, sorted byte-wise.
    virtual std::vector<std::string> ListFiles(const std::string& directory);

    // The fixed parts around a resource's base name from which its key is made: the key is the
    // first 16 bytes of prefix + name + suffix, padded with zero bytes.
    struct ResourceKeyParts {
        std::string prefix;
        std::string suffix;
    };
    static void SetResourceKeyParts(ResourceKeyParts parts);
    static ResourceKeyParts GetResourceKeyParts();
    static ResourceKeyParts DefaultResourceKeyParts();
    // The 16-byte key of a resource path (only its base name without extension counts).
    static std::string ResourceKeyFor(const std::string& path);

  protected:
    FileSystem() = default;

  private:
    bool RootsApplied() const;
    // The resolved path opened: a regular file for reading, or a directory for listing.
    UniqueFd OpenResolved(const std::string& path, bool directory);

    std::string root_;
    std::string search_root_;
};

// Creates the platform's file system (a PosixFileSystem) with empty roots.
std::shared_ptr<FileSystem> CreatePlatformFileSystem();

}  // namespace avbase::util
