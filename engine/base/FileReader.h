#pragma once
// An input file opened on demand: FileSystem::OpenFile makes it for a path that exists, Open opens
// it, ReadAll reads what is left. Destroying the reader closes the file. One thread at a time.

#include <fstream>
#include <string>

namespace avbase::util {

class FileReader {
  public:
    explicit FileReader(std::string path);
    virtual ~FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file with `mode` plus the input flag; true when open (also when it already was),
    // false when the path no longer exists, is no regular file or does not open.
    bool Open(std::ios::openmode mode);
    // Every remaining byte when open; empty when not open.
    std::string ReadAll();
    // The path exactly as it was given to FileSystem::OpenFile.
    std::string GetPath() const { return path_; }

  private:
    std::string path_;
    std::ifstream stream_;
    bool opened_ = false;
};

}  // namespace avbase::util
