#pragma once
// The module-wide table of named files behind the dump, text-log, PCM and WAV functions: 50 slots
// addressed by file name (at most 511 characters, compared exactly, used in slot order), each
// with its open file, the looping reader's counter, the WAV data bytes not yet read and a 44-byte
// WAV header (for a file being written, bytes 40 to 43 count the data bytes written); two tables
// of 50 paths remembered as absent or present; and a folder prefix that no call sets.
// Internal to the file functions of this folder.
// Thread contract: every member is guarded by `mutex`; each public file function holds it for its
// whole call, so calls from several threads run one after another.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace zanfo_aem::dump_detail {

constexpr int kDumpSlots = 50;
constexpr int kDumpNameBytes = 512;
constexpr int kWavHeaderBytes = 44;

// Closes the file, then frees the stdio buffer given to it (if any).
struct FileCloser {
    std::unique_ptr<char[]> buffer;
    void operator()(std::FILE* file) {
        std::fclose(file);
        buffer.reset();
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens with fopen, closed by the handle; with buffer_bytes, fully buffered through a buffer of
// that size that the handle owns (the stdio default when it cannot be had).
UniqueFile OpenFile(const char* path, const char* mode, size_t buffer_bytes = 0);

// True when `name` is a usable table name (not null or empty, below 512 characters); logs the call
// `function` once otherwise.
bool ValidName(const char* function, const char* name);

// True when buf is not null, size > 0 and n >= 0; logs the call `function` once otherwise.
bool ValidItems(const char* function, const void* buf, int size, int n);

// The local time's hour, minute and second formatted by `format` (three %02d).
std::string LocalTimeText(const char* format);

// out = a + b, cut to 511 characters.
void JoinName(char (&out)[kDumpNameBytes], const char* a, const char* b);

class DumpTable {
  public:
    platform::Mutex mutex;

    // The slot holding `name`, or -1.
    int Find(const char* name) const REQUIRES(mutex);
    // The slot of `name`; a new name takes the first free slot (*fresh = true). -1 when the table
    // is full.
    int Claim(const char* name, bool* fresh) REQUIRES(mutex);
    // Closes the slot's file, clears its name, data size and header; the loop counter stays.
    void Release(int slot) REQUIRES(mutex);
    // The open file of `name`, opening it with `mode` on first use. A failed open keeps the name
    // without a file (every later call for it gets null too). Null when the table is full.
    std::FILE* Open(const char* name, const char* mode) REQUIRES(mutex);
    // findfile_dg's answer for `path` (remembered until Reset).
    int Exists(const char* path) REQUIRES(mutex);
    // Closes every file and clears every name, counter and both existence tables.
    void Reset() REQUIRES(mutex);

    // fwrite_t_dg's work, its arguments checked and refusals logged as `function`'s.
    int WriteDump(const char* function, const void* buf, int size, int n, const char* name,
                  int16_t fill, int addtime) REQUIRES(mutex);
    // Moves n items of `size` bytes to or from the file of `name` (opened "wb" or "rb" on first
    // use), arguments checked as `function`'s. Returns the items moved.
    int WriteItems(const char* function, const void* buf, int size, int n, const char* name)
        REQUIRES(mutex);
    int ReadItems(const char* function, void* buf, int size, int n, const char* name)
        REQUIRES(mutex);

    char dump_names[kDumpSlots][kDumpNameBytes] GUARDED_BY(mutex) = {};
    UniqueFile dump_files[kDumpSlots] GUARDED_BY(mutex);
    int dump_loops[kDumpSlots] GUARDED_BY(mutex) = {};
    uint32_t dump_datasize[kDumpSlots] GUARDED_BY(mutex) = {};
    uint8_t dump_headers[kDumpSlots][kWavHeaderBytes] GUARDED_BY(mutex) = {};
    char absent_names[kDumpSlots][kDumpNameBytes] GUARDED_BY(mutex) = {};
    char present_names[kDumpSlots][kDumpNameBytes] GUARDED_BY(mutex) = {};
    char dump_prefix[kDumpNameBytes] GUARDED_BY(mutex) = {};
};

// The one table of the process.
DumpTable& Table();

// Moves the WAV reader of `name` (opened by freadwavhead) past `bytes` data bytes; false, with
// nothing moved, when the name is not open or fewer data bytes remain (takes the table's lock).
bool SkipWavData(const char* name, int64_t bytes);

// out = the table's prefix + name, cut to 511 characters (takes the table's lock).
void WithPrefix(char (&out)[kDumpNameBytes], const char* name);

}  // namespace zanfo_aem::dump_detail
