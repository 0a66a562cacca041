#include "engine/core/log/UmbLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// Decimal digits, zero-filled to at least min_width.
char* AppendDecimal(char* p, uint64_t value, int min_width = 0) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < min_width) digits[n++] = '0';
    while (n > 0) *p++ = digits[--n];
    return p;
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

// Writes the header fields of the body (everything before the message) at p; returns its end.
// Needs kFixedHeaderRoom + file_length + tag_length bytes.
char* WriteHeader(char* p, int32_t level, uint32_t module, const char* file_base,
                  size_t file_length, uint32_t line, const char* tag, size_t tag_length,
                  int64_t now_ms) {
    if (ShowUptime(module)) {
        // The start stamp first: the first line that shows an uptime shows 0. A wall clock set
        // back shows 0 as well rather than a negative time.
        const int64_t start = UptimeStartMs(now_ms);
        const int64_t elapsed = std::max<int64_t>(now_ms - start, 0);
        *p++ = '[';
        p = AppendDecimal(p, static_cast<uint64_t>(elapsed / 1000), 3);
        *p++ = ':';
        p = AppendDecimal(p, static_cast<uint64_t>(elapsed % 1000), 3);
        *p++ = ']';
    }
    if (ShowPidTid(module)) p = AppendText(p, PidTidText().text, PidTidText().length);
    const char* level_text = LevelText(level);
    *p++ = '[';
    p = AppendText(p, level_text, std::strlen(level_text));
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
        p = AppendText(p, tag, tag_length);
        *p++ = ']';
    }
    return p;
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
    if (!path) return "";
    // From the end: the name is short, the folders in front of it may be long.
    const char* p = path + std::strlen(path);
    while (p != path && p[-1] != '/' && p[-1] != '\\') --p;
    return p;
}

std::string BuildHeader(int32_t level, uint32_t module, const char* file, uint32_t line,
                        const char* tag) {
    const char* base = file ? BaseFileName(file) : nullptr;
    const size_t base_length = base ? std::strlen(base) : 0;
    const size_t tag_length = tag ? std::strlen(tag) : 0;
    std::string out(kFixedHeaderRoom + base_length + tag_length, '\0');
    char* end = WriteHeader(out.data(), level, module, base, base_length, line, tag, tag_length,
                            WallMicros() / 1000);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

}  // namespace umb_logger

void UmbLogV(int32_t level, uint32_t module, const char* file, uint32_t line, const char* tag,
             const char* format, va_list args) {
    using namespace umb_logger;
    if (!format || !IsValidLevel(level) || !IsValidModule(module)) return;
    if (!Admits(module, level)) return;

    // One pass into one buffer: "[" local time "]", the header fields, the message.
    const char* base = file ? BaseFileName(file) : nullptr;
    const size_t base_length = base ? std::strlen(base) : 0;
    const size_t tag_length = tag ? std::strlen(tag) : 0;
    const size_t needed = kFixedHeaderRoom + base_length + tag_length + kMessageBufferSize;
    char stack_text[kStackLineSize];
    std::unique_ptr<char[]> heap_text;
    if (needed > sizeof(stack_text)) heap_text = std::make_unique<char[]>(needed);
    char* const text = heap_text ? heap_text.get() : stack_text;

    const int64_t wall_us = WallMicros();
    int64_t now_us = wall_us;
    if (UseNetworkTime(module))
        now_us += umb_stat::NtpManager::GetInstance().GetTimeOffset() * 1000;
    char* p = text;
    *p++ = '[';
    const size_t time_length = FormatLogTime(now_us, p);
    p += time_length;
    *p++ = ']';
    char* const body = p;
    p = WriteHeader(p, level, module, base, base_length, line, tag, tag_length, wall_us / 1000);
    const int formatted = std::vsnprintf(p, kMessageBufferSize, format, args);
    size_t message_length =
        formatted < 0 ? 0
                      : std::min<size_t>(static_cast<size_t>(formatted), kMessageBufferSize - 1);
    message_length = strnlen(p, message_length);  // a message text ends at its first zero byte
    p += message_length;

    if (!Admits(module, level)) return;  // switched off while the line was built
    LineRecordHolder record;
    LogMessage& out = record.line();
    out.level = level;
    out.module = module;
    out.local_time.assign(text + 1, time_length);
    out.tag.assign(tag ? tag : "", tag_length);
    out.body.assign(body, static_cast<size_t>(p - body));
    out.joined.Set(std::string_view(text, static_cast<size_t>(p - text)));

    LogSinkRegistry& registry = LogSinkRegistry::Instance();
    const std::shared_ptr<LogBackend> backend = registry.CachedBackend();
    if (backend) backend->EnsureBusinessSession(module);
    if (auto console = registry.CachedConsoleSink(module)) console->Dispatch(out);
    if (auto file_sink = registry.CachedFileSink(module)) file_sink->Dispatch(out);
    if (backend) backend->AppendToRing(out);
    avbase::util::IncrementUsageCounter(avbase::util::kUsageLogLines);
}

void UmbLog(int32_t level, uint32_t module, const char* file, uint32_t line, const char* tag,
            const char* format, ...) {
    va_list args;
    va_start(args, format);
    UmbLogV(level, module, file, line, tag, format, args);
    va_end(args);
}
