/*
 * Handles record files whose names carry numbers between underscores: time, counter, unpacked size
 * and stored size. The first two give the sort order, the last two are checked against the file
 * before it is accepted. A file's state is a suffix on its name, so changing state is a rename.
 * One writer refuses an existing path and the other replaces it; the loaders return an empty or
 * null result for a file that fails their checks.
 */
#include "telemetry/stat/RetryFile.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <tuple>

#include "engine/base/FileUtils.h"
#include "platform/WriteAll.h"
#include "telemetry/stat/ReplaceFile.h"
#include "telemetry/stat/StatRecordFile.h"

namespace umb_stat {

namespace {

// Empty pieces are kept so that positions hold: "a__b" gives "a", "" and "b", and an empty text
// gives one empty piece.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A positive decimal number of at most 19 digits; 0 for anything else.
uint64_t ParseSize(const std::string& text) {
    // 19 digits cannot overflow: the largest such number, about 1.0e19, is below the 64-bit limit
    // of about 1.8e19.
    if (text.empty() || text.size() > 19) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Unlike ParseSize, takes the digits in front and ignores the rest: "12.tmp" gives 12, "x1" gives
// 0.
uint64_t LeadingNumber(const std::string& text) {
    uint64_t value = 0;
    for (size_t i = 0; i < text.size() && i < 19 && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return value;
}

}  // namespace

bool HasSuffix(const std::string& name, const char* suffix) {
    const std::string_view s(suffix);
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
}

uint64_t RetryFileTime(const std::string& name) {
    size_t underscore = name.find('_');
    if (underscore == std::string::npos) return 0;
    return LeadingNumber(name.substr(0, underscore));
}

uint64_t RetryFileCounter(const std::string& name) {
    size_t first = name.find('_');
    if (first == std::string::npos) return 0;
    // For "1700_12_300_90" the rest is "12_300_90", and reading stops at the next underscore,
    // giving 12.
    return LeadingNumber(name.substr(first + 1));
}

void SortRetryFileNames(std::vector<std::string>* names) {
    // Keys parsed once per name, not once per comparison: folders can hold thousands of files.
    struct Keyed {
        uint64_t time;
        uint64_t counter;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names->size());
    for (auto& name : *names) {
        // Braced initialisers run left to right, so both numbers are read before the name is moved
        // away.
        keyed.push_back(Keyed{RetryFileTime(name), RetryFileCounter(name), std::move(name)});
    }
    // Compares numbers, not text, so "9_1" comes before "10_1". The name decides ties, which makes
    // the result independent of the input order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.time, a.counter, a.name) < std::tie(b.time, b.counter, b.name);
    });
    for (size_t i = 0; i < keyed.size(); ++i) (*names)[i] = std::move(keyed[i].name);
}

bool WriteRetryFile(const std::string& path, const std::string& bytes) {
    // Written beside the path, then linked into place: link() refuses to replace an existing file,
    // unlike rename(), and a reader sees no file or the whole one. No fsync: a process kill is
    // harmless and a save stays cheap during bursts.
    if (path.empty()) return false;
    // The process id keeps two processes that write the same path out of each other's temporary
    // file.
    const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = platform::WriteAll(fd, bytes.data(), bytes.size());
    // close stands first so that the descriptor is released even after a failed write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::link(temp.c_str(), path.c_str()) == 0;
    ::unlink(temp.c_str());
    return ok;
}

bool ReplaceRetryFile(const std::string& path, const std::string& bytes) {
    return ReplaceFile(path, bytes, 0644);
}

bool SetAsideRetryFile(const std::string& path) {
    return ::rename(path.c_str(), (path + kSetAsideSuffix).c_str()) == 0;
}

bool MarkRetryFileInFlight(const std::string& path) {
    return ::rename(path.c_str(), (path + kInFlightSuffix).c_str()) == 0;
}

bool UnmarkRetryFileInFlight(const std::string& path) {
    // Without this test the cut below would take characters off the real name.
    if (!HasSuffix(path, kInFlightSuffix)) return false;
    // sizeof counts the closing null, hence the 1 taken off.
    const std::string back = path.substr(0, path.size() - (sizeof(kInFlightSuffix) - 1));
    return ::rename(path.c_str(), back.c_str()) == 0;
}

std::vector<StatRecord> LoadFailRecordVec(const std::string& path) {
    struct stat st {};
    // The size is checked before opening, so an oversized file is not read at all.
    if (!avbase::util::StatPath(path, &st) || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxRetryFileBytes) {
        return {};
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return {};
    return ReadStatRecords(in);
}

// The third and fourth pieces of the name must be pure digits, or ParseSize gives 0 and the file
// is refused; later pieces are not looked at.
std::shared_ptr<RawFile> LoadFailRawBuffer(const std::string& path, const std::string& fileName) {
    const std::vector<std::string> pieces = SplitAt(fileName, '_');
    if (pieces.size() < 4) return nullptr;
    const uint64_t logBytes = ParseSize(pieces[2]);
    // As an example of the bound below, 100 stored bytes may claim at most 100 * 255 + 16 = 25516
    // unpacked ones.
    const uint64_t compressedBytes = ParseSize(pieces[3]);
    // LZ4 cannot expand a block by more than 255 times; larger claims are lies.
    if (logBytes == 0 || compressedBytes == 0 || compressedBytes > kMaxRetryFileBytes ||
        logBytes > compressedBytes * 255 + 16 ||
        logBytes > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE)) {
        return nullptr;
    }
    struct stat st {};
    if (!avbase::util::StatPath(path, &st) || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != compressedBytes) {
        return nullptr;
    }
    avbase::util::FileBuffer bytes = avbase::util::ReadFileToBuffer(path);
    // Compared again because the file may have changed between the size check and the read.
    if (bytes.size() != compressedBytes) return nullptr;
    // Unpacked only as a check: the decoded bytes are dropped on return, and the result carries
    // the compressed ones.
    auto decoded = std::make_unique<char[]>(logBytes);
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(bytes.data()), decoded.get(),
                            static_cast<int>(compressedBytes), static_cast<int>(logBytes));
    // A block that unpacks to fewer bytes than the name claims is refused too, so logBytes is
    // exact for the caller.
    if (n < 0 || static_cast<uint64_t>(n) != logBytes) return nullptr;
    auto raw = std::make_shared<RawFile>();
    raw->logBytes = logBytes;
    raw->compressedBytes = compressedBytes;
    raw->path = path;
    raw->data = std::make_unique<unsigned char[]>(compressedBytes);
    std::copy(bytes.data(), bytes.data() + compressedBytes, raw->data.get());
    return raw;
}

}  // namespace umb_stat
