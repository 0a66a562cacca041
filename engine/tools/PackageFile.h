#pragma once
// Opening of a resource package's "config.json" and the checks every package reader shares.
// PackageFile finds the file beneath the package folder through avbase::util::PathBeneath (a
// link leading out of the folder is refused, never followed), reads it whole and refuses anything
// that is not a regular file of at most kMaxConfigBytes, so a FIFO, a device or a huge file never
// reaches the JSON parser.
// Thread contract: an object belongs to one thread; the free functions are pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace zerivo::detail {

// The largest configuration file a reader accepts.
inline constexpr long kMaxConfigBytes = 16L * 1024 * 1024;

class PackageFile {
  public:
    enum class Status { kOk, kNotOpened, kNotRegular, kTooLarge, kOutside };

    // Reads `name` beneath `folder` (without blocking on FIFOs).
    PackageFile(const std::string& folder, std::string_view name);

    Status status() const { return status_; }
    // The file's bytes, empty unless status() is kOk.
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    Status status_ = Status::kNotOpened;
};

// Text of a status for log lines.
const char* PackageFileStatusText(PackageFile::Status status);

// Whether the relative name stays inside the package folder: not empty of meaning, no NUL byte,
// not absolute, and no ".." segment (either separator counts).
bool IsNameInsidePackage(std::string_view name);

}  // namespace zerivo::detail
