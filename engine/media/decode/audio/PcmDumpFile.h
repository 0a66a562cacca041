#pragma once
// PcmDumpFile: a debug file "<HOME>/Documents/<name>" into which raw PCM (or any bytes) can be
// written for diagnostics. Opened by the constructor, closed by the destructor; a file that cannot
// be opened stays closed and writes then report false. The file is flushed every 15 writes.
// Thread contract: open, write and close are serialised by the object's mutex.
// Ownership: the object owns the FILE handle.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace zerivo::nerbo {

class PcmDumpFile {
  public:
    // `name` is a file name inside the Documents folder; `mode` is an fopen mode. Without HOME
    // the file stays closed.
    PcmDumpFile(const std::string& name, const char* mode);
    ~PcmDumpFile();
    PcmDumpFile(const PcmDumpFile&) = delete;
    PcmDumpFile& operator=(const PcmDumpFile&) = delete;

    // Whether a file was open (the bytes were handed to it).
    bool Write(const void* data, size_t size);
    bool IsOpen() const;
    const std::string& path() const { return path_; }

  private:
    struct FileClose {
        void operator()(std::FILE* file) const;
    };

    std::string path_;
    mutable std::mutex mutex_;
    std::unique_ptr<std::FILE, FileClose> file_;  // guarded by mutex_
    uint32_t writes_ = 0;                         // guarded by mutex_
};

}  // namespace zerivo::nerbo
