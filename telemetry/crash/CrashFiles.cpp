/*
 * Keeps a crash's traces on disk across process runs, in a root folder under the application
 * support folder with logs, records and tmp below it. setupRootDir has to succeed first: until
 * then the folder getters return empty strings and the writers store nothing. At a crash,
 * MakeCrashFilePath names the log and WriteCrashDescFile stores a one-line description from paths
 * prepared in advance. On a later launch readLastRunState works out from marker files how the last
 * run ended, and parseCrashDescInfo consumes the description and asks the log manager to upload
 * the logs around that crash.
 */
#include "telemetry/crash/CrashFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/base/PlatformUtils.h"
#include "engine/core/log/LogManager.h"
#include "platform/WriteAll.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

// The folders and the description's paths, made once by setupRootDir and only read afterwards
// (also by a fault handler, which reads `ready` and then the strings).
struct CrashFilesFolderState {
    // Serialises setupRootDir and the testing reset. Readers don't take it, since a fault handler
    // could block on it for good; they rely on `ready` alone.
    std::mutex mutex;
    std::atomic<bool> ready{false};
    std::string root;
    std::string logs;
    std::string records;
    std::string tmp;
    std::string desc_path;
    // Joined ahead of time so that a crash builds no string. It lies in the same folder as
    // desc_path, which keeps the final rename within one file system and therefore atomic.
    std::string desc_tmp_path;
};

// Allocated once and never freed, so the strings outlive static destruction and stay readable for
// a crash or an exit callback late in the shutdown.
CrashFilesFolderState& CrashFilesFolders() {
    static CrashFilesFolderState* state = new CrashFilesFolderState();
    return *state;
}

struct CrashFilesRunState {
    std::once_flag once;
    // Stays true, and last_app_status stays 0, until readLastRunState has found evidence to the
    // contrary; a caller that asks earlier gets these defaults.
    std::atomic<bool> last_exit_normal{true};
    std::atomic<int32_t> last_app_status{0};
    char alive_path[PATH_MAX] = {};
    // Points at alive_path while there is a marker to remove at exit, and is null before that and
    // after the removal.
    std::atomic<const char*> alive_marker{nullptr};
};

CrashFilesRunState& CrashFilesRun() {
    static CrashFilesRunState* state = new CrashFilesRunState();
    return *state;
}

// Runs through atexit, so a normal exit deletes the marker, while death by a signal or _exit skips
// it and leaves the file for the next launch to find. The exchange hands the path to one caller,
// so a second call does nothing.
void CrashFilesRemoveAliveMarker() {
    const char* path = CrashFilesRun().alive_marker.exchange(nullptr);
    if (path) unlink(path);
}

// Leaves out "_" because that byte separates the fields of a crash file name, and "/" because it
// would add a folder level.
bool CrashFilesSafeByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// Zero-terminated appends into a fixed buffer; no allocation.
struct CrashFilesNameWriter {
    char* out;
    size_t capacity;
    size_t used = 0;
    void Put(char c) {
        // Keeps one byte free for the terminator and silently drops what doesn't fit: with a
        // capacity of 8, `used` stops at 7. Callers notice a cut by comparing `used` with the
        // capacity.
        if (used + 1 < capacity) out[used++] = c;
    }
    void Raw(const char* text) {
        for (; *text; ++text) Put(*text);
    }
    void Safe(const std::string& text) {
        for (char c : text) Put(CrashFilesSafeByte(c) ? c : '-');
    }
    // Digits come out lowest first, so they are collected and then written backwards. The width
    // counts digits without the sign: 7 with width 2 gives "07", -7 gives "-07". Negating as
    // unsigned keeps the smallest int64_t from overflowing.
    void Digits(int64_t value, int width) {
        char digits[24];
        int n = 0;
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) Put('-');
        for (int pad = n; pad < width; ++pad) Put('0');
        while (n > 0) Put(digits[--n]);
    }
};

// One body for the four folder getters, with the string chosen by member pointer. The acquire load
// has to come before the string is touched, because setupRootDir may still be filling it on
// another thread.
std::string CrashFilesFolderOrLog(const std::string CrashFilesFolderState::*member,
                                  const char* what) {
    CrashFilesFolderState& folders = CrashFilesFolders();
    if (!folders.ready.load(std::memory_order_acquire)) {
        CRASH_LOG(kCrashLogFatal, "CAN NOT %s before Setup", what);
        return {};
    }
    return folders.*member;
}

// Empty before set-up too: a bare name would land beside the working folder.
std::string CrashFilesJoin(const std::string& folder, const std::string& name) {
    if (name.empty() || folder.empty()) return {};
    return avbase::util::JoinPath(folder, name);
}

// A whole small file replaced through a temporary file (WriteFile renames over the old one).
bool CrashFilesWriteMarker(const std::string& path, const std::string& text) {
    if (avbase::util::WriteFile(path, text.data(), text.size(), false)) return true;
    CRASH_LOG(kCrashLogError, "write %s failed", path.c_str());
    return false;
}

}  // namespace

// Returns true when the folders are already there, so repeated calls are harmless. On a failure
// `ready` stays false and nothing is stored, so a later call tries again from the start.
bool setupRootDir() {
    CrashFilesFolderState& folders = CrashFilesFolders();
    if (folders.ready.load(std::memory_order_acquire)) {
        CRASH_LOG(kCrashLogNotice, "CAN NOT SETUP MULTI TIMES!!");
        return true;
    }
    std::lock_guard<std::mutex> lock(folders.mutex);
    // Another thread may have finished the set-up while this one waited for the mutex; rewriting
    // the strings now would race with readers that hold no lock.
    if (folders.ready.load(std::memory_order_acquire)) return true;
    const std::string app_dir = avbase::util::GetAppSupportDir();
    if (!EnsureDirectory(app_dir)) {
        CRASH_LOG(kCrashLogFatal, "USE APP_DATA_PATH ERROR!! %s", app_dir.c_str());
        return false;
    }
    const std::string root = avbase::util::JoinPath(
        app_dir, kCrashRootPrefix +
                     CrashSafeNameText(std::string(ModuleBaseName(avbase::util::GetModuleName()))));
    const std::string logs = avbase::util::JoinPath(root, "logs");
    const std::string records = avbase::util::JoinPath(root, "records");
    const std::string tmp = avbase::util::JoinPath(root, "tmp");
    const struct {
        const std::string& path;
        const char* message;
    } steps[] = {{root, "CREATE CRASH ROOT DIR ERROR!! %s"},
                 {logs, "CREATE CRASH LOGS DIR ERROR!! %s"},
                 {records, "CREATE CRASH RECORDS DIR ERROR!! %s"},
                 {tmp, "CREATE CRASH TMP DIR ERROR!! %s"}};
    // The root comes first since the other three lie inside it.
    for (const auto& step : steps) {
        if (!EnsureDirectory(step.path)) {
            CRASH_LOG(kCrashLogFatal, step.message, step.path.c_str());
            return false;
        }
    }
    folders.root = root;
    folders.logs = logs;
    folders.records = records;
    folders.tmp = tmp;
    folders.desc_path = avbase::util::JoinPath(records, kCrashDescFile);
    folders.desc_tmp_path = folders.desc_path + ".tmp";
    // The release store comes after the last string is assigned, so whoever sees true also sees
    // complete paths. From here on the strings must not change.
    folders.ready.store(true, std::memory_order_release);
    return true;
}

std::string getRootDir() {
    return CrashFilesFolderOrLog(&CrashFilesFolderState::root, "getRootDir");
}
std::string getLogsDir() {
    return CrashFilesFolderOrLog(&CrashFilesFolderState::logs, "getLogsDir");
}
std::string getRecordsDir() {
    return CrashFilesFolderOrLog(&CrashFilesFolderState::records, "getRecordsDir");
}
std::string getTmpDir() {
    return CrashFilesFolderOrLog(&CrashFilesFolderState::tmp, "getTmpDir");
}
std::string rootPath(const std::string& name) {
    return CrashFilesJoin(getRootDir(), name);
}
std::string logsPath(const std::string& name) {
    return CrashFilesJoin(getLogsDir(), name);
}
std::string recordsPath(const std::string& name) {
    return CrashFilesJoin(getRecordsDir(), name);
}

void ResetCrashFoldersForTesting() {
    CrashFilesFolderState& folders = CrashFilesFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    folders.ready.store(false);
}

// Replaces byte by byte, so the length stays the same: "a_b c" becomes "a-b-c", and a two-byte
// UTF-8 character becomes two dashes.
std::string CrashSafeNameText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (!CrashFilesSafeByte(c)) c = '-';
    }
    return out;
}

// Builds the name in the caller's buffer without allocating. Application id "a_b", version
// "1.0-x", build time "b1", uid "u" and a local time of 29 February 2024, 10:30:05 give
// "a-b_1.0-x_b1_u_20240229103005_0_release.crash" when sdkSubVer is "release".
// CrashTimeFromFileName depends on this field order, so the two must change together.
size_t MakeCrashFileName(uint64_t crash_time, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    const CrashDumpContext::Identity& identity = CrashDumpContext::GetInstance().GetIdentity();
    const CrashSDKConfig& config = identity.config;
    struct tm local = {};
    SafeLocalTime(static_cast<int64_t>(crash_time), &local);
    CrashFilesNameWriter name{out, capacity};
    name.Safe(config.crashAppId);
    name.Put('_');
    name.Safe(identity.fullVersion);
    name.Put('_');
    name.Safe(config.sdkBuildTime);
    name.Put('_');
    name.Safe(config.uid);
    name.Put('_');
    name.Digits(local.tm_year + 1900, 4);
    name.Digits(local.tm_mon + 1, 2);
    name.Digits(local.tm_mday, 2);
    name.Digits(local.tm_hour, 2);
    name.Digits(local.tm_min, 2);
    name.Digits(local.tm_sec, 2);
    name.Raw("_0_");
    name.Safe(config.sdkSubVer);
    name.Raw(".crash");
    out[name.used] = '\0';
    return name.used;
}

// Returns the path's length, or 0 with an empty string when the folders aren't ready or the path
// doesn't fit.
size_t MakeCrashFilePath(uint64_t crash_time, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    CrashFilesFolderState& folders = CrashFilesFolders();
    if (!folders.ready.load(std::memory_order_acquire)) return 0;
    const size_t folder = folders.logs.size();
    // The slash and the terminator need two bytes besides the folder.
    if (folder + 2 > capacity) return 0;
    memcpy(out, folders.logs.data(), folder);
    out[folder] = '/';
    const size_t name = MakeCrashFileName(crash_time, out + folder + 1, capacity - folder - 1);
    // A name that filled the buffer may have been cut, and would name another file.
    if (name == 0 || folder + 1 + name + 1 >= capacity) {
        out[0] = '\0';
        return 0;
    }
    return folder + 1 + name;
}

// Uses a 512-byte buffer, so a longer name is cut to 511 characters here, whereas
// MakeCrashFilePath refuses one that fills its buffer.
std::string makeCrashFileName(uint64_t crash_time) {
    char buffer[512];
    const size_t size = MakeCrashFileName(crash_time, buffer, sizeof(buffer));
    return std::string(buffer, size);
}

// Reads the time back out of a name by skipping four "_" separators, which works because the
// writer turns any "_" inside a field into "-". Returns seconds since the epoch, or 0 when the
// name doesn't match.
uint64_t CrashTimeFromFileName(std::string_view name) {
    size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        const size_t bar = name.find('_', start);
        if (bar == std::string_view::npos) return 0;
        start = bar + 1;
    }
    const size_t end = name.find('_', start);
    if (end == std::string_view::npos) return 0;  // the time is followed by "_0_"
    const std::string_view text = name.substr(start, end - start);
    if (text.size() != 14) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
    }
    auto number = [&](size_t at, size_t size) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + size, value);
        return value;
    };
    struct tm local = {};
    local.tm_year = number(0, 4) - 1900;
    local.tm_mon = number(4, 2) - 1;
    local.tm_mday = number(6, 2);
    local.tm_hour = number(8, 2);
    local.tm_min = number(10, 2);
    local.tm_sec = number(12, 2);
    // Lets mktime decide whether daylight saving applied on that date; a fixed 0 would shift
    // summer times by an hour.
    local.tm_isdst = -1;
    // mktime normalises its argument in place, so the requested date is kept for the comparison
    // afterwards.
    const struct tm asked = local;
    if (asked.tm_mon < 0 || asked.tm_mon > 11 || asked.tm_mday < 1 || asked.tm_hour > 23 ||
        asked.tm_min > 59 || asked.tm_sec > 59) {
        return 0;
    }
    const time_t seconds = mktime(&local);
    // mktime moves 31 February on to March: such a date is no date.
    if (seconds <= 0 || local.tm_mday != asked.tm_mday || local.tm_mon != asked.tm_mon) return 0;
    return static_cast<uint64_t>(seconds);
}

// Writes a temporary file, syncs it and renames it over the old one, so a reader finds either the
// previous description or the whole new one. Calls must not overlap: they share the line buffer
// and the temporary name.
bool WriteCrashDescFile(const CrashDescInfo& info) {
    CrashFilesFolderState& folders = CrashFilesFolders();
    if (!folders.ready.load(std::memory_order_acquire)) return false;
    // Static storage spares the small stack a fault handler may be running on.
    static char line[kCrashDescLineBytes];
    const size_t size = FormatCrashDescLine(info, line, sizeof(line));
    if (size == 0) return false;
    const char* tmp = folders.desc_tmp_path.c_str();
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, so the write can't
    // land in the link's target.
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool written = platform::WriteAll(fd, line, size) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(tmp, folders.desc_path.c_str()) != 0) {
        unlink(tmp);
        return false;
    }
    return true;
}

CrashDescInfo saveCrashDescInfo(const CrashFileRecord& record, int32_t crash_type,
                                const std::string& crash_module, const CrashStackMatch* match,
                                uint32_t capture_result) {
    if (crash_module.empty()) {
        CRASH_LOG(kCrashLogInfo, "saveCrashDescInfo failed: crashModule is empty");
        return {};
    }
    CrashDescInfo info = MakeCrashDescInfo(record, crash_type, crash_module, match, capture_result);
    WriteCrashDescFile(info);
    return info;
}

// Consumes the description: once read, the file is gone, so one crash is handled by one launch. An
// empty record means there was nothing usable.
CrashDescInfo parseCrashDescInfo() {
    if (getRecordsDir().empty()) return {};
    const std::string path = recordsPath(kCrashDescFile);
    struct stat info_stat = {};
    // lstat looks at the name itself; stat would follow a link and report its target.
    if (lstat(path.c_str(), &info_stat) != 0) return {};
    if (!S_ISREG(info_stat.st_mode)) {
        // A link is removed unread; a folder or FIFO of that name is left alone.
        if (S_ISLNK(info_stat.st_mode)) unlink(path.c_str());
        CRASH_LOG(kCrashLogError, "parseCrashDescInfo: %s is no regular file", path.c_str());
        return {};
    }
    const avbase::util::CappedRead read = avbase::util::ReadFile(path, kCrashDescMaxBytes);
    // Removed before the parse, so a description that is too big or malformed isn't met again at
    // each launch.
    avbase::util::RemoveFile(path);
    if (read.status != avbase::util::CappedRead::Status::kOk) {
        CRASH_LOG(kCrashLogError, "parseCrashDescInfo failed: %s unreadable or over %zu bytes",
                  path.c_str(), kCrashDescMaxBytes);
        return {};
    }
    CRASH_LOG(kCrashLogInfo, "parseCrashDescInfo{%s}", read.text.c_str());
    CrashDescParse parse = ParseCrashDescContent(read.text);
    if (parse.status != CrashDescStatus::kOk) {
        CRASH_LOG(kCrashLogError, "%s", parse.message.c_str());
        return {};
    }
    CRASH_LOG(kCrashLogInfo, "parseCrashDescContent end");
    CrashDescInfo info = std::move(parse.info);
    if (!info.IsValid()) {
        CRASH_LOG(kCrashLogInfo, "want upload log but last crash is invalid so ignore");
        return {};
    }
    // Stays 0 if the text isn't a number or overflows, which the check below treats like a missing
    // time: the record is returned, but no upload is requested.
    int64_t crash_time = 0;
    std::from_chars(info.crashTime.data(), info.crashTime.data() + info.crashTime.size(),
                    crash_time);
    if (crash_time <= 0) {
        CRASH_LOG(kCrashLogInfo, "want upload log but last crash time(%lld) <= 0 so ignore",
                  static_cast<long long>(crash_time));
        return info;
    }
    int64_t start = 0;
    const auto [end, ec] = std::from_chars(info.launchTime.data(),
                                           info.launchTime.data() + info.launchTime.size(), start);
    if (ec != std::errc() || end != info.launchTime.data() + info.launchTime.size() || start <= 0) {
        // Without a usable launch time the window falls back to the day before the crash. For a
        // crash at 1700000000, this and the half hour below give a start of 1699911800; with a
        // launch at 1699990000 the start is 1699988200.
        start = crash_time - 86400;
    }
    start -= 1800;
    CRASH_LOG(kCrashLogInfo, "upload log from %lld to %lld", static_cast<long long>(start),
              static_cast<long long>(crash_time));
    umb_logger::LogManager::GetInstance().UploadCrash(start, crash_time);
    return info;
}

// Call it after setupRootDir and before the first setAppState, which overwrites the state file
// read here. The once flag is spent even if the root folder is missing, so a later call won't make
// up for it.
void readLastRunState() {
    CrashFilesRunState& run = CrashFilesRun();
    std::call_once(run.once, [&run] {
        const std::string root = getRootDir();
        if (!avbase::util::IsDirectory(root)) return;
        const std::string alive = rootPath(kAppAliveFile);
        const bool was_there = avbase::util::PathExists(alive);
        // A marker still present means the last run never reached its exit callback. This must be
        // read before the marker for this run is made.
        run.last_exit_normal.store(!was_there);
        if (was_there && avbase::util::ExistsAndIsNotRegular(alive)) {
            // Something else holds the name: it goes, so this run's marker can be made.
            CRASH_LOG(kCrashLogError, "readLastRunState: %s is no file", alive.c_str());
            avbase::util::RemovePath(alive);
        }
        if (alive.size() < sizeof(run.alive_path)) {
            memcpy(run.alive_path, alive.c_str(), alive.size() + 1);
            run.alive_marker.store(run.alive_path);
            atexit(CrashFilesRemoveAliveMarker);
        }
        // A regular file left by the last run simply serves as this run's marker.
        if (!avbase::util::PathExists(alive)) CrashFilesWriteMarker(alive, "1");

        const std::string state_path = rootPath(kAppStateFile);
        const avbase::util::CappedRead state = avbase::util::ReadFile(state_path, 16);
        if (state.status == avbase::util::CappedRead::Status::kNotOpened || state.text.empty()) {
            return;
        }
        int32_t value = 0;
        const auto [end, ec] =
            std::from_chars(state.text.data(), state.text.data() + state.text.size(), value);
        // The whole text must be "1" or "2": "3", "2x" and a number followed by a line break are
        // refused, and the status stays 0.
        if (state.status != avbase::util::CappedRead::Status::kOk || ec != std::errc() ||
            end != state.text.data() + state.text.size() || value < 1 || value > 2) {
            CRASH_LOG(kCrashLogError, "readLastRunState: %s holds no state", state_path.c_str());
            return;
        }
        run.last_app_status.store(value);
    });
}

bool getLastExitNormal() {
    return CrashFilesRun().last_exit_normal.load();
}
int32_t getLastAppStatus() {
    return CrashFilesRun().last_app_status.load();
}

// Any nonzero value counts as foreground (1) and zero as background (2). The context is updated
// first, so a crash report has the state even when the folders aren't ready and no file can be
// written.
void setAppState(int32_t active) {
    const int32_t state = active != 0 ? 1 : 2;
    CrashDumpContext::GetInstance().SetAppState(state);
    const std::string path = rootPath(kAppStateFile);
    if (path.empty()) return;
    CrashFilesWriteMarker(path, std::to_string(state));
}

// Fits LaunchRecordsWriter, which the context runs once per process, so the folders must exist
// before that set-up or this launch leaves no records.
void writeLaunchRecords(int32_t pid, int64_t launch_time) {
    if (getRecordsDir().empty()) return;
    CrashFilesWriteMarker(recordsPath(kLastPidFile), std::to_string(pid));
    CrashFilesWriteMarker(recordsPath(kLastLaunchTimeFile), std::to_string(launch_time));
}

}  // namespace umb_crash
