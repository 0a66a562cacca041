/*
 * Sends stored crash reports to the upload server and deletes those it answers with 200.
 * PrepareCrashReport opens, locks, reads and compresses one file; SendCrashReport then posts it,
 * waits for the answer and removes the file while the lock is still held. The lock travels inside
 * PreparedCrashReport, so that object's lifetime is the span in which the file is claimed.
 * UploadOne runs the two steps back to back, while UploadAll overlaps them by preparing one report
 * ahead. Both start from a copy of the shared settings, and local failures come back as results
 * with code 400.
 */
#include "telemetry/crash/CrashUploader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/base/Digests.h"
#include "engine/base/FileUtils.h"
#include "engine/base/UniqueFd.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashStat.h"

namespace umb_crash {
namespace {

constexpr const char* kCrashUploadReadFailed = "inner error! read file failed!!";

struct CrashUploadSettingsStore {
    platform::Mutex lock;
    CrashUploadSettings settings GUARDED_BY(lock);
};

// The function-local static is built on first use, and the language lets just one thread build it
// when several arrive at once.
CrashUploadSettingsStore& CrashUploadStore() {
    static platform::NoDestructor<CrashUploadSettingsStore> store;
    return *store;
}

// An empty folder yields the bare name: "" and "a.log" give "a.log", "/logs" and "a.log" give
// "/logs/a.log".
std::string CrashUploadJoin(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

// What opening a stored report found.
enum class CrashReportState {
    kRead,
    kMissing,
    kNotRegular,
    kLocked,
    kEmpty,
    kTooLarge,
    kUnreadable
};

struct CrashReport {
    // Starts as kUnreadable, so an early return that sets no state, such as the one after a failed
    // fstat, still reports a failure.
    CrashReportState state = CrashReportState::kUnreadable;
    avbase::util::UniqueFd fd;  // holds the report's flock while it is uploaded
    // Identity of the opened file: its device and inode are compared with those behind the path
    // before the report is deleted.
    struct stat st {};
    std::string content;
};

// Opens without following a link or blocking on a FIFO, takes the report's flock, then reads.
CrashReport OpenCrashReport(const std::string& path, uint64_t maxBytes) {
    CrashReport report;
    report.fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!report.fd) {
        // O_NOFOLLOW turns a link in the last path part into ELOOP, so that error joins the
        // non-regular files. ENOENT is kept apart so that a vanished report does not count as a
        // failed read.
        report.state = errno == ENOENT  ? CrashReportState::kMissing
                       : errno == ELOOP ? CrashReportState::kNotRegular
                                        : CrashReportState::kUnreadable;
        return report;
    }
    if (fstat(report.fd.get(), &report.st) != 0) return report;
    // The type is taken from the descriptor, not the path, so the answer concerns the file that
    // was really opened.
    if (!S_ISREG(report.st.st_mode)) {
        report.state = CrashReportState::kNotRegular;
        return report;
    }
    // LOCK_NB returns at once with EWOULDBLOCK while another holder has the lock. Taking it before
    // the read keeps a writer that also uses flock from changing the content halfway through.
    if (flock(report.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        report.state =
            errno == EWOULDBLOCK ? CrashReportState::kLocked : CrashReportState::kUnreadable;
        return report;
    }
    // Non-blocking mode served the open alone. Clearing that one bit leaves the other status flags
    // as they were.
    fcntl(report.fd.get(), F_SETFL, fcntl(report.fd.get(), F_GETFL) & ~O_NONBLOCK);
    avbase::util::CappedRead read = avbase::util::ReadOpenFile(report.fd.get(), maxBytes);
    if (read.status == avbase::util::CappedRead::Status::kTooLarge) {
        report.state = CrashReportState::kTooLarge;
    } else if (read.status != avbase::util::CappedRead::Status::kOk) {
        report.state = CrashReportState::kUnreadable;
    } else if (read.text.empty()) {
        report.state = CrashReportState::kEmpty;
    } else {
        report.state = CrashReportState::kRead;
        report.content = std::move(read.text);
    }
    return report;
}

const char* CrashReportStateText(CrashReportState state) {
    switch (state) {
        case CrashReportState::kRead:
            return "read";
        case CrashReportState::kMissing:
            return "missing";
        case CrashReportState::kNotRegular:
            return "not a regular file";
        case CrashReportState::kLocked:
            return "being written";
        case CrashReportState::kEmpty:
            return "empty";
        case CrashReportState::kTooLarge:
            return "too large";
        case CrashReportState::kUnreadable:
            return "unreadable";
    }
    return "unknown";
}

std::string CrashTriesPath(const std::string& tmpDir, const std::string& name) {
    // The hash has a fixed length, whereas a long report name behind the prefix could exceed the
    // file system's limit for names.
    return CrashUploadJoin(tmpDir, ".tries_" + avbase::util::Md5Hex(name.data(), name.size()));
}

// Counts one more failed read of a report; at the limit the report moves to the tmp folder.
void CrashUploadCountFailedRead(const CrashUploadSettings& settings, const std::string& tmpDir,
                                const std::string& path, const std::string& name) {
    // Without a tmp folder there is no place for the count or for the file, so the report stays
    // where it is, uncounted.
    if (tmpDir.empty()) return;
    const std::string triesPath = CrashTriesPath(tmpDir, name);
    int64_t tries = 0;
    // Takes the leading digits and stops at anything else, so text without any counts as 0. The
    // limit is tested before each multiplication, which holds the value to at most 10000009
    // whatever the file contains.
    for (const char c : avbase::util::ReadFile(triesPath)) {
        if (c < '0' || c > '9' || tries > 1000000) break;
        tries = tries * 10 + (c - '0');
    }
    ++tries;
    // With maxReadTries at 3, the first failure stores 1 and the second 2; the third reaches 3 and
    // goes on to the move. A limit of 1 or less moves the report at its first failure.
    if (tries < settings.maxReadTries) {
        const std::string text = std::to_string(tries);
        avbase::util::WriteFile(triesPath, text.data(), text.size(), false);
        return;
    }
    std::string target = CrashUploadJoin(tmpDir, name);
    struct stat st {};
    // rename would replace an existing file without a word, so a taken name gets the current time
    // in seconds as a suffix.
    if (lstat(target.c_str(), &st) == 0) target += "." + std::to_string(time(nullptr));
    if (rename(path.c_str(), target.c_str()) == 0) {
        CRASH_LOG(kCrashLogError, "crash file moved aside after %lld failed reads: %s",
                  static_cast<long long>(tries), target.c_str());
        // Dropping the count lets a later report of the same name start from zero. When the move
        // fails the stored count stays as it was, so the next failed read tries the move again.
        unlink(triesPath.c_str());
    } else {
        CRASH_LOG(kCrashLogError, "crash file cannot move aside (%s): %s", strerror(errno),
                  path.c_str());
    }
}

// Deletes the uploaded report unless the name now points at another file.
void CrashUploadRemoveReport(const CrashReport& report, const std::string& path) {
    struct stat now {};
    // The report's descriptor is still open, so its inode number cannot have passed to a new file;
    // equal device and inode therefore mean the file that was uploaded.
    if (lstat(path.c_str(), &now) != 0 || now.st_dev != report.st.st_dev ||
        now.st_ino != report.st.st_ino) {
        CRASH_LOG(kCrashLogError, "uploaded crash file was replaced, kept: %s", path.c_str());
        return;
    }
    if (unlink(path.c_str()) != 0) {
        CRASH_LOG(kCrashLogError, "uploaded crash file cannot be removed (%s): %s", strerror(errno),
                  path.c_str());
    }
}

// Keeps the joined path inside its folder: a slash or ".." could lead out of it, and a NUL byte
// would cut the name short at c_str(), so that a different name is opened.
bool IsPlainCrashUploadName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A report read, locked and compressed, ready to post; or the result that ends its upload.
struct PreparedCrashReport {
    CrashReportState state = CrashReportState::kUnreadable;
    CrashUploadResult failure;
    CrashReport report;  // keeps the flock until the upload ends
    std::string path;
    std::string formName;
    std::string payload;
};

PreparedCrashReport PrepareCrashReport(const CrashUploadSettings& settings,
                                       const CrashFileRecord& record) {
    PreparedCrashReport prepared;
    if (!IsPlainCrashUploadName(record.fileName)) {
        CRASH_LOG(kCrashLogError, "crash file name refused: %s",
                  EscapeFormFileName(record.fileName).c_str());
        // The state keeps its initial kUnreadable, which makes SendCrashReport return this failure
        // instead of posting.
        prepared.failure = {400, "Param error"};
        return prepared;
    }
    const std::string logsDir = settings.logsDir.empty() ? getLogsDir() : settings.logsDir;
    prepared.path = CrashUploadJoin(logsDir, record.fileName);
    const std::string& path = prepared.path;
    CRASH_LOG(kCrashLogInfo, "upload to remote filePath: %s, fileName: %s", path.c_str(),
              EscapeFormFileName(record.fileName).c_str());
    prepared.report = OpenCrashReport(path, settings.maxReportBytes);
    CrashReport& report = prepared.report;
    prepared.state = report.state;
    const std::string tmpDir = settings.tmpDir.empty() ? getTmpDir() : settings.tmpDir;
    switch (report.state) {
        case CrashReportState::kRead:
            break;
        case CrashReportState::kLocked:
            CRASH_LOG(kCrashLogInfo, "crash file is being written, skipped: %s", path.c_str());
            prepared.failure = {400, "report is being written"};
            return prepared;
        case CrashReportState::kNotRegular:
            CRASH_LOG(kCrashLogError, "crash file is not a regular file, skipped: %s",
                      path.c_str());
            prepared.failure = {400, "not a regular file"};
            return prepared;
        case CrashReportState::kMissing:
            CRASH_LOG(kCrashLogError, "read crash file empty: %s", path.c_str());
            prepared.failure = {400, kCrashUploadReadFailed};
            return prepared;
        // These three states add to the count of failed reads; locked, missing and non-regular
        // entries return above without touching it.
        case CrashReportState::kEmpty:
        case CrashReportState::kTooLarge:
        case CrashReportState::kUnreadable:
            CRASH_LOG(kCrashLogError, "read crash file empty: %s (%s)", path.c_str(),
                      CrashReportStateText(report.state));
            CrashUploadCountFailedRead(settings, tmpDir, path, record.fileName);
            prepared.failure = {400, kCrashUploadReadFailed};
            return prepared;
    }
    // A good read clears the count, so failures must be consecutive to reach the limit. Without a
    // count file the unlink fails, which is ignored.
    if (!tmpDir.empty()) unlink(CrashTriesPath(tmpDir, record.fileName).c_str());

    CRASH_LOG(kCrashLogDetail, "need to gzip");
    prepared.payload = CrashUploader::GzipCompress(report.content);
    prepared.formName = record.fileName;
    // An empty result means that compression failed or did not pay. The raw text then goes out
    // under the plain name, so the ".gz" suffix tells the receiver which form it got.
    if (!prepared.payload.empty()) {
        CRASH_LOG(kCrashLogDetail, "gzip success: srcLength=%zu, gzipLength=%zu",
                  report.content.size(), prepared.payload.size());
        prepared.formName += ".gz";
    } else {
        CRASH_LOG(kCrashLogError, "gzip failed for filePath: %s", path.c_str());
        prepared.payload = std::move(report.content);
    }
    // Swapping with a temporary frees the buffer, where clear() would usually keep its capacity.
    // The report object itself lives on through the post because it owns the locked descriptor.
    std::string().swap(report.content);
    return prepared;
}

// Posts a prepared report and deletes it on 200.
CrashUploadResult SendCrashReport(const CrashUploadSettings& settings,
                                  PreparedCrashReport prepared) {
    if (prepared.state != CrashReportState::kRead) return prepared.failure;
    const std::shared_ptr<CrashNetworkClient> client =
        settings.client ? settings.client : CrashNetworkClient::GetInstance();
    CrashUploadResult result = CrashUploader::PostAndWait(
        client, prepared.formName, std::move(prepared.payload), settings.timeout);
    // The by-value parameter still owns the flock here and releases it on return. After any other
    // code, 408 included, the file stays and a later upload can send it again.
    if (result.code == 200) CrashUploadRemoveReport(prepared.report, prepared.path);
    return result;
}

// A one-shot result slot that the completion may fill after the waiter gave up.
struct CrashUploadSlot {
    std::promise<CrashUploadResult> promise;
    std::atomic<bool> filled{false};
};

}  // namespace

// The copy lets callers upload and run the stored client and callback without holding the mutex.
CrashUploadSettings GetCrashUploadSettings() {
    CrashUploadSettingsStore& store = CrashUploadStore();
    platform::MutexLock lock(store.lock);
    return store.settings;
}

void SetCrashUploadSettings(const CrashUploadSettings& settings) {
    CrashUploadSettingsStore& store = CrashUploadStore();
    platform::MutexLock lock(store.lock);
    store.settings = settings;
}

std::string CrashUploader::GzipCompress(std::string_view input) {
    // zlib counts in uInt. Refusing the maximum itself leaves room for the extra output byte
    // below, so neither cast loses bits.
    if (input.empty() || input.size() >= std::numeric_limits<uInt>::max()) return {};
    z_stream stream{};
    // 31 is 15 window bits plus 16, zlib's way to ask for a gzip header and trailer. The zeroed
    // stream selects zlib's own allocator.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    std::string out;
    // Output that grows either runs out of this room or fails the size check at the end. A 10-byte
    // report gets 11 bytes, fewer than the 18 that gzip's header and trailer need alone, so the
    // result is empty.
    out.resize(input.size() + 1);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    // For 1000 input bytes the room is 1001; if 701 are left over, 300 were produced.
    const size_t produced = out.size() - stream.avail_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END || produced == 0 || produced > input.size()) return {};
    out.resize(produced);
    return out;
}

CrashUploadResult CrashUploader::PostAndWait(const std::shared_ptr<CrashNetworkClient>& client,
                                             const std::string& fileName, std::string content,
                                             std::chrono::milliseconds timeout) {
    if (content.empty()) return {400, kCrashUploadReadFailed};
    if (!client) return {400, "Param error"};
    // The URL is read afresh at each post, while the client and the timeout come from the caller.
    const CrashUploadSettings settings = GetCrashUploadSettings();
    const std::string url = settings.url.empty() ? GetCrashUploadUrl() : settings.url;
    // Shared with the completion, so an answer that comes after the timeout still finds a living
    // promise.
    auto slot = std::make_shared<CrashUploadSlot>();
    std::future<CrashUploadResult> future = slot->promise.get_future();
    CRASH_LOG(kCrashLogInfo,
              "upload to remote, url = %s, file_name = %s, file_size = %zu, timeout = %lld ms",
              url.c_str(), EscapeFormFileName(fileName).c_str(), content.size(),
              static_cast<long long>(timeout.count()));
    client->Post(url, fileName, std::move(content),
                 [slot](int64_t code, const std::string& message) {
                     // Setting a promise twice throws, so the exchange lets just the first call
                     // through.
                     if (!slot->filled.exchange(true)) slot->promise.set_value({code, message});
                 });
    // An answer given before Post returned is found ready at once. A 408 does not tell whether the
    // server received the report.
    if (future.wait_for(timeout) != std::future_status::ready) return {408, "Request Timeout"};
    return future.get();
}

CrashUploadResult CrashUploader::UploadOne(const CrashFileRecord& record) {
    const CrashUploadSettings settings = GetCrashUploadSettings();
    return SendCrashReport(settings, PrepareCrashReport(settings, record));
}

void CrashUploader::UploadAll() {
    const CrashUploadSettings settings = GetCrashUploadSettings();
    const std::string logsDir = settings.logsDir.empty() ? getLogsDir() : settings.logsDir;
    if (logsDir.empty()) {
        CRASH_LOG(kCrashLogError, "upload all: no crash logs folder");
        return;
    }
    std::vector<CrashFileRecord> records;
    for (const std::string& name : avbase::util::ListDirectory(logsDir, avbase::util::kListFiles)) {
        records.push_back(CrashFileRecord::FromName(name));
    }
    // Crash times 30, 0, 50 become 50, 30, 0; equal times keep the order of the listing.
    std::stable_sort(records.begin(), records.end(),
                     [](const CrashFileRecord& a, const CrashFileRecord& b) {
                         return a.crashTime > b.crashTime;
                     });
    // The next report is read and compressed while the current one is on the wire.
    const auto prepare = [&settings](const CrashFileRecord& record) {
        try {
            return std::async(std::launch::async, PrepareCrashReport, std::cref(settings),
                              std::cref(record));
        } catch (const std::system_error&) {  // no thread to spare: prepare when it is needed
            return std::async(std::launch::deferred, PrepareCrashReport, std::cref(settings),
                              std::cref(record));
        }
    };
    // Declared after settings and records so that it is destroyed first: the destructor of a
    // future from std::async waits for a running task, which keeps the task's references valid
    // even when a callback throws.
    std::future<PreparedCrashReport> next;
    if (!records.empty()) next = prepare(records[0]);
    for (size_t i = 0; i < records.size(); ++i) {
        const CrashFileRecord& record = records[i];
        PreparedCrashReport prepared = next.get();
        // Started before the current report is posted, or the two would not overlap. The get()
        // above has emptied the future, so at most one report is prepared ahead.
        if (i + 1 < records.size()) next = prepare(records[i + 1]);
        const CrashReportState state = prepared.state;
        // These states end without a result being announced. Empty, too large, unreadable and
        // refused reports go on and deliver their stored 400 without a post.
        if (state == CrashReportState::kLocked || state == CrashReportState::kNotRegular ||
            state == CrashReportState::kMissing) {
            continue;
        }
        const CrashUploadResult result = SendCrashReport(settings, std::move(prepared));
        CRASH_LOG(kCrashLogInfo, "upload to remote finish:(%lld) %s, file = %s, crashTime = %llu",
                  static_cast<long long>(result.code), result.message.substr(0, 512).c_str(),
                  CrashUploadJoin(logsDir, EscapeFormFileName(record.fileName)).c_str(),
                  static_cast<unsigned long long>(record.crashTime));
        if (settings.onUploadResult) {
            settings.onUploadResult(record, result);
        } else {
            CrashStat::SendUploadResultEvent(record.fileName, record.crashTime, result.code == 200);
        }
    }
}

}  // namespace umb_crash
