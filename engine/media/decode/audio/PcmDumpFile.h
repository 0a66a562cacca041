#pragma once
// PcmDumpFile: a debug file "<Documents>/<name>" into which raw PCM (or any bytes) can be written
// for diagnostics; Documents is the data root's Documents folder (avbase::util::GetDocumentsDir).
// Opened by the constructor, closed by the destructor; a file that cannot be opened stays closed
// and writes then report false. The file is flushed every 15 writes. `name` must be a plain file
// name: a name with a path separator, "." or ".." is refused (logged), so a dump never lands
// outside Documents.
// Thread contract: open, write and close are serialised by the object's mutex.
// Ownership: the object owns the FILE handle.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class PcmDumpFile {
  public:
    // `name` is a file name inside the Documents folder; `mode` is an fopen mode.
    PcmDumpFile(const std::string& name, const char* mode);
    ~PcmDumpFile();
    PcmDumpFile(const PcmDumpFile&) = delete;
    PcmDumpFile& operator=(const PcmDumpFile&) = delete;

    // Whether a file was open (the bytes were handed to it).
    bool Write(const void* data, size_t size);
    bool IsOpen() const;
    // The file's path; empty when the name was refused or no Documents folder could be made.
    const std::string& path() const { return path_; }

  private:
    struct FileClose {
        void operator()(std::FILE* file) const;
    };

    std::string path_;
    mutable platform::Mutex mutex_;
    std::unique_ptr<std::FILE, FileClose> file_ GUARDED_BY(mutex_);
    uint32_t writes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zerivo::nerbo
