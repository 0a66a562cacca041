#include "engine/core/log/UmbLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/NtpManager.h"
#include "engine/base/PlatformUtils.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/LogTimeText.h"

namespace umb_logger {
namespace {

constexpr size_t kMessageBufferSize = 2048;
// Room for the bracketed time and the header fields other than the file name and the tag.
constexpr size_t kFixedHeaderRoom = 192;
// A line whose file name and tag fit is built on the stack; longer ones on the heap.
constexpr size_t kStackLineSize = 4096;

int64_t WallMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t UptimeStartMs(int64_t now_ms) {
    static const int64_t start = now_ms;  // taken by the first line that shows uptime
    return start;
}

int32_t CachedPid() {
    static const int32_t pid = static_cast<int32_t>(getpid());
    return pid;
}

int32_t ThreadId() {
    thread_local const int32_t tid = static_cast<int32_t>(syscall(SYS_gettid));
    return tid;
}

char* AppendText(char* p, const char* text, size_t length) {
    std::memcpy(p, text, length);
    return p + length;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits, zero-filled to at least min_width (at most 20).
char* AppendDecimal(char* p, uint64_t value, int min_width = 0) {
    char digits[24];
    char* const end = digits + sizeof(digits);
    char* q = end;
    while (value >= 100) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * value, 2);
    } else {
        *--q = static_cast<char>('0' + value);
    }
    while (end - q < min_width) *--q = '0';
    const size_t length = static_cast<size_t>(end - q);
    std::memcpy(p, q, length);
    return p + length;
}

// Exactly three digits of a value below 1000.
char* AppendThreeDigits(char* p, uint32_t value) {
    *p++ = static_cast<char>('0' + value / 100);
    std::memcpy(p, kDigitPairs + 2 * (value % 100), 2);
    return p + 2;
}

// LevelText in a fixed-size field, so that it is copied without a call.
struct LevelFieldText {
    char text[16] = {};
    size_t length = 0;
};

// The field of a level; "?" for a level out of range.
const LevelFieldText& LevelField(int32_t level) {
    static const auto fields = [] {
        std::array<LevelFieldText, kLevelCount + 1> texts;
        for (int32_t l = 0; l <= kLevelCount; ++l) {
            const char* text = LevelText(l < kLevelCount ? l : -1);
            LevelFieldText& field = texts[static_cast<size_t>(l)];
            field.length = std::min(std::strlen(text), sizeof(field.text));
            std::memcpy(field.text, text, field.length);
        }
        return texts;
    }();
    return fields[IsValidLevel(level) ? static_cast<size_t>(level) : kLevelCount];
}

char* AppendSigned(char* p, int64_t value) {
    if (value >= 0) return AppendDecimal(p, static_cast<uint64_t>(value));
    *p++ = '-';
    return AppendDecimal(p, 0 - static_cast<uint64_t>(value));
}

// "[pid:tid]" of the calling thread, built once per thread.
struct PidTidField {
    char text[48];
    size_t length = 0;
};
const PidTidField& PidTidText() {
    thread_local const PidTidField field = [] {
        PidTidField f;
        char* p = f.text;
        *p++ = '[';
        p = AppendSigned(p, CachedPid());
        *p++ = ':';
        p = AppendSigned(p, ThreadId());
        *p++ = ']';
        f.length = static_cast<size_t>(p - f.text);
        return f;
    }();
    return field;
}

// "[" uptime seconds (3 digits at least) ":" milliseconds "]" at p; returns its end. The start
// stamp is taken first: the first line that shows an uptime shows 0. A wall clock set back shows
// 0 as well rather than a negative time.
char* WriteUptime(char* p, int64_t now_ms) {
    const int64_t start = UptimeStartMs(now_ms);
    const int64_t elapsed = std::max<int64_t>(now_ms - start, 0);
    *p++ = '[';
    p = AppendDecimal(p, static_cast<uint64_t>(elapsed / 1000), 3);
    *p++ = ':';
    p = AppendThreeDigits(p, static_cast<uint32_t>(elapsed % 1000));
    *p++ = ']';
    return p;
}

// The fields after the uptime ("[pid:tid]" when shown, "[level]", "(file:line):" when a file is
// given, "[tag]" when the tag is not empty) at p; returns their end. *tag_offset: where the tag
// text starts, counted from p.
char* WriteHeaderFields(char* p, int32_t level, bool pid_tid, const char* file_base,
                        size_t file_length, uint32_t line, const char* tag, size_t tag_length,
                        size_t* tag_offset) {
    char* const start = p;
    // Fixed-size copies of the short fields: the room needed covers their whole size.
    if (pid_tid) {
        const PidTidField& pid_tid_text = PidTidText();
        std::memcpy(p, pid_tid_text.text, sizeof(pid_tid_text.text));
        p += pid_tid_text.length;
    }
    const LevelFieldText& level_text = LevelField(level);
    *p++ = '[';
    std::memcpy(p, level_text.text, sizeof(level_text.text));
    p += level_text.length;
    *p++ = ']';
    if (file_base) {
        *p++ = '(';
        p = AppendText(p, file_base, file_length);
        *p++ = ':';
        p = AppendDecimal(p, line);
        *p++ = ')';
        *p++ = ':';
    }
    if (tag_length > 0) {
        *p++ = '[';
        *tag_offset = static_cast<size_t>(p - start);
        p = AppendText(p, tag, tag_length);
        *p++ = ']';
    }
    return p;
}

// Writes the header fields of the body (everything before the message) at p; returns its end.
// Needs kFixedHeaderRoom + file_length + tag_length bytes.
char* WriteHeader(char* p, int32_t level, uint32_t module, const char* file_base,
                  size_t file_length, uint32_t line, const char* tag, size_t tag_length,
                  int64_t now_ms) {
    if (ShowUptime(module)) p = WriteUptime(p, now_ms);
    size_t tag_offset = 0;
    return WriteHeaderFields(p, level, ShowPidTid(module), file_base, file_length, line, tag,
                             tag_length, &tag_offset);
}

// The file name of a path: the part after its last "/" or "\\".
std::string_view BaseNameOf(std::string_view path) {
    // From the end: the name is short, the folders in front of it may be long.
    size_t start = path.size();
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
    return path.substr(start);
}

// Header fields of a place whose file text and tag together fit are kept per thread, for the
// next line from the same place.
constexpr size_t kCachedNamesLimit = 256;
constexpr size_t kCachedFieldsRoom = kFixedHeaderRoom + kCachedNamesLimit;

// What the calling thread last wrote: the uptime of one millisecond and the fields of one place,
// with the file text they were made from (compared by value, so a name at a reused address is
// not mistaken). Trivially destructible: usable until the thread is gone.
struct HeaderCache {
    int64_t uptime_ms = -1;
    size_t uptime_length = 0;
    char uptime[32];
    bool fields_valid = false;
    bool pid_tid = false;
    bool has_file = false;
    int32_t level = 0;
    uint32_t line = 0;
    size_t file_length = 0;
    size_t tag_length = 0;
    size_t tag_offset = 0;
    size_t fields_length = 0;
    char file[kCachedNamesLimit];
    char fields[kCachedFieldsRoom];
};
thread_local HeaderCache t_header_cache;

// Whether `length` bytes at a and b are equal (b may be null when length is 0).
bool SameText(const char* a, const char* b, size_t length) {
    return length == 0 || std::memcmp(a, b, length) == 0;
}

// WriteHeader for a source path (its name shown; a path without data: no file part), through
// the calling thread's cache: the same text. Needs kFixedHeaderRoom + file.size() + tag.size()
// bytes.
char* WriteHeaderCached(char* p, int32_t level, const ModuleSwitches& switches,
                        std::string_view file, uint32_t line, std::string_view tag,
                        int64_t now_ms) {
    HeaderCache& cache = t_header_cache;
    if (switches.show_uptime) {
        if (now_ms != cache.uptime_ms) {
            cache.uptime_length =
                static_cast<size_t>(WriteUptime(cache.uptime, now_ms) - cache.uptime);
            cache.uptime_ms = now_ms;
        }
        std::memcpy(p, cache.uptime, sizeof(cache.uptime));  // fixed size: the room covers it
        p += cache.uptime_length;
    }
    const bool pid_tid = switches.show_pid_tid;
    const bool has_file = file.data() != nullptr;
    if (cache.fields_valid && cache.level == level && cache.line == line &&
        cache.pid_tid == pid_tid && cache.has_file == has_file &&
        cache.file_length == file.size() && cache.tag_length == tag.size() &&
        SameText(cache.file, file.data(), file.size()) &&
        SameText(cache.fields + cache.tag_offset, tag.data(), tag.size())) {
        std::memcpy(p, cache.fields, cache.fields_length);
        return p + cache.fields_length;
    }
    const std::string_view base = BaseNameOf(file);
    size_t tag_offset = 0;
    char* const end = WriteHeaderFields(p, level, pid_tid, has_file ? base.data() : nullptr,
                                        base.size(), line, tag.data(), tag.size(), &tag_offset);
    if (file.size() + tag.size() <= kCachedNamesLimit) {
        cache.fields_length = static_cast<size_t>(end - p);
        std::memcpy(cache.fields, p, cache.fields_length);
        if (!file.empty()) std::memcpy(cache.file, file.data(), file.size());
        cache.fields_valid = true;
        cache.level = level;
        cache.line = line;
        cache.pid_tid = pid_tid;
        cache.has_file = has_file;
        cache.file_length = file.size();
        cache.tag_length = tag.size();
        cache.tag_offset = tag_offset;
    }
    return end;
}

// Each thread reuses one line record, so that its texts keep their room from line to line. A
// line logged while the record is in use (by a sink of the same thread) gets its own.
thread_local bool t_line_record_gone = false;  // trivially destructible: readable at exit
struct ThreadLineRecord {
    LogMessage message;
    bool busy = false;
    ~ThreadLineRecord() { t_line_record_gone = true; }
};
thread_local ThreadLineRecord t_line_record;

class LineRecordHolder {
  public:
    LineRecordHolder() {
        if (!t_line_record_gone && !t_line_record.busy) {
            t_line_record.busy = true;
            line_ = &t_line_record.message;
        } else {
            line_ = &own_;
        }
    }
    ~LineRecordHolder() {
        line_->joined.Set({});
        if (line_ != &own_) t_line_record.busy = false;
    }
    LineRecordHolder(const LineRecordHolder&) = delete;
    LineRecordHolder& operator=(const LineRecordHolder&) = delete;
    LogMessage& line() { return *line_; }

  private:
    LogMessage own_;
    LogMessage* line_;
};

}  // namespace

const char* BaseFileName(const char* path) {
    return path ? BaseNameOf(path).data() : "";
}

std::string BuildHeader(int32_t level, uint32_t module, const char* file, uint32_t line,
                        const char* tag) {
    const std::string_view base = file ? BaseNameOf(file) : std::string_view();
    const size_t base_length = base.size();
    const size_t tag_length = tag ? std::strlen(tag) : 0;
    std::string out(kFixedHeaderRoom + base_length + tag_length, '\0');
    char* end = WriteHeader(out.data(), level, module, file ? base.data() : nullptr, base_length,
                            line, tag, tag_length, WallMicros() / 1000);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

namespace {

// Hands a finished line to the sinks and the ring.
void Dispatch(const LogMessage& line, LogBackend* backend, LogSink* console, LogSink* file_sink) {
    if (console) console->Dispatch(line);
    if (file_sink) file_sink->Dispatch(line);
    if (backend) backend->AppendToRing(line);
    avbase::util::IncrementUsageCounter(avbase::util::kUsageLogLines);
}

// Builds the line in one buffer ("[" local time "]", the header fields, then the message that
// fill(out) writes at out, at most kMessageBufferSize - 1 bytes, returning its length) and hands
// it to the module's sinks and the ring. A file without data: no file part.
template <typename Fill>
void EmitLine(int32_t level, uint32_t module, std::string_view file, uint32_t line,
              std::string_view tag, Fill&& fill) {
    if (!IsValidLevel(level) || !IsValidModule(module)) return;
    const ModuleSwitches switches = ReadModuleSwitches(module);
    if (!switches.Admits(level)) return;

    const size_t tag_length = tag.size();
    // The file part shows only the name; room for the whole path is enough.
    const size_t needed = kFixedHeaderRoom + file.size() + tag_length + kMessageBufferSize;
    char stack_text[kStackLineSize];
    std::unique_ptr<char[]> heap_text;
    if (needed > sizeof(stack_text)) heap_text = std::make_unique<char[]>(needed);
    char* const text = heap_text ? heap_text.get() : stack_text;

    const int64_t wall_us = WallMicros();
    int64_t now_us = wall_us;
    if (switches.use_network_time)
        now_us += umb_stat::NtpManager::GetInstance().GetTimeOffset() * 1000;
    char* p = text;
    *p++ = '[';
    const size_t time_length = FormatLogTime(now_us, p);
    p += time_length;
    *p++ = ']';
    char* const body = p;
    p = WriteHeaderCached(p, level, switches, file, line, tag, wall_us / 1000);
    p += fill(p);

    // Switched off while the line was built.
    if (!ReadModuleSwitches(module).Admits(level)) return;
    LogSinkRegistry::LineTargets targets(module);
    LogBackend* const backend = targets.backend();
    if (backend) backend->EnsureBusinessSession(module);
    targets.TakeSinks();
    LogSink* const console = targets.console();
    LogSink* const file_sink = targets.file();
    const std::string_view joined(text, static_cast<size_t>(p - text));
    // The separate fields only for those that read them (in the thread's reused record); the
    // others take the joined text of a bare line.
    if ((console && console->ReadsLineFields()) || (file_sink && file_sink->ReadsLineFields()) ||
        (backend && backend->RingReadsLineFields())) {
        LineRecordHolder record;
        LogMessage& out = record.line();
        out.level = level;
        out.module = module;
        out.joined.Set(joined);
        out.local_time.assign(text + 1, time_length);
        out.tag.assign(tag.data() ? tag.data() : "", tag_length);
        out.body.assign(body, static_cast<size_t>(p - body));
        Dispatch(out, backend, console, file_sink);
    } else {
        LogMessage out;
        out.level = level;
        out.module = module;
        out.joined.Set(joined);
        Dispatch(out, backend, console, file_sink);
    }
}

}  // namespace

void LogText(int32_t level, uint32_t module, std::string_view file, uint32_t line,
             std::string_view tag, std::initializer_list<std::string_view> message) {
    EmitLine(level, module, file, line, tag, [message](char* out) {
        size_t length = 0;
        for (const std::string_view piece : message) {
            const size_t take = std::min(piece.size(), kMessageBufferSize - 1 - length);
            if (take == 0) continue;
            std::memcpy(out + length, piece.data(), take);
            length += take;
        }
        return strnlen(out, length);  // the text ends at its first zero byte
    });
}

}  // namespace umb_logger

void UmbLogV(int32_t level, uint32_t module, const char* file, uint32_t line, const char* tag,
             const char* format, va_list args) {
    if (!format) return;
    const std::string_view file_text = file ? std::string_view(file) : std::string_view();
    const std::string_view tag_text = tag ? std::string_view(tag) : std::string_view();
    umb_logger::EmitLine(level, module, file_text, line, tag_text, [&](char* out) {
        const int formatted = std::vsnprintf(out, umb_logger::kMessageBufferSize, format, args);
        const size_t length = formatted < 0 ? 0
                                            : std::min<size_t>(static_cast<size_t>(formatted),
                                                               umb_logger::kMessageBufferSize - 1);
        return strnlen(out, length);  // a message text ends at its first zero byte
    });
}

void UmbLog(int32_t level, uint32_t module, const char* file, uint32_t line, const char* tag,
            const char* format, ...) {
    va_list args;
    va_start(args, format);
    UmbLogV(level, module, file, line, tag, format, args);
    va_end(args);
}
