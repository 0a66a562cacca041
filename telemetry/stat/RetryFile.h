#pragma once
// Retry files of the retry strategy, one per failed batch, in
// <cache>/.retry_record/<business type>/<low|high>/:
//   record file  <ms>_<counter>_.rec                         the record file format
//   raw file     <ms>_<counter>_<logBytes>_<compressedBytes>_.raw   an LZ4 block of a log group
// Files are written under a temporary name and linked into place, so a reader never sees a torn
// file and an existing file is never replaced. A file that cannot be read back is set aside (its
// name gains ".bad"): it no longer blocks its folder, and the expiry pass still removes it later.
// A file whose batch a leaving strategy left in flight carries ".sending" until the send's final
// result: removed when delivered, renamed back (to be resent) when dropped, and renamed back by
// the next process when this one ended first.
// Stateless functions; safe from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "telemetry/stat/StatRecord.h"

namespace umb_stat {

// A loaded raw file.
struct RawFile {
    uint64_t logBytes = 0;         // uncompressed size of the log group
    uint64_t compressedBytes = 0;  // size of data
    std::string path;
    std::unique_ptr<unsigned char[]> data;
};

inline constexpr char kRecordFileSuffix[] = ".rec";
inline constexpr char kRawFileSuffix[] = ".raw";
inline constexpr char kSetAsideSuffix[] = ".bad";
inline constexpr char kInFlightSuffix[] = ".sending";
// Largest retry file read back; larger ones are refused (and set aside).
inline constexpr uint64_t kMaxRetryFileBytes = 64ull << 20;

// True when name is at least as long as suffix and ends with it.
bool HasSuffix(const std::string& name, const char* suffix);
// Leading number of a file name (the text before its first "_"); 0 without "_" or digits.
uint64_t RetryFileTime(const std::string& name);
// Counter part (between the first and second "_"); 0 when missing.
uint64_t RetryFileCounter(const std::string& name);
// Orders names by (time, counter, name): the last one is the newest.
void SortRetryFileNames(std::vector<std::string>* names);

// Writes the bytes to a temporary file beside path and links it to path; false (and nothing left
// behind) when it cannot be written or path already exists.
bool WriteRetryFile(const std::string& path, const std::string& bytes);
// Replaces the file at path with the bytes (temporary file renamed over it); false when it cannot.
bool ReplaceRetryFile(const std::string& path, const std::string& bytes);
// Renames path to path + ".bad"; false when it cannot.
bool SetAsideRetryFile(const std::string& path);
// Renames path to path + ".sending", and back (path is then the name with the suffix); false when
// it cannot.
bool MarkRetryFileInFlight(const std::string& path);
bool UnmarkRetryFileInFlight(const std::string& path);

// Records of a record file; empty when the file cannot be opened, is larger than
// kMaxRetryFileBytes, or holds no record.
std::vector<StatRecord> LoadFailRecordVec(const std::string& path);
// The raw file at path, its sizes taken from fileName (pieces 3 and 4 when split at "_"). None
// when the name has fewer than four pieces, a size is not a positive decimal number, the file's
// length is not compressedBytes, or the bytes are not one LZ4 block that decodes to exactly
// logBytes.
std::shared_ptr<RawFile> LoadFailRawBuffer(const std::string& path, const std::string& fileName);

}  // namespace umb_stat
