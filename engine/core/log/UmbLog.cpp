#include "engine/core/log/UmbLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/base/NtpManager.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"

namespace umb_logger {
namespace {

constexpr size_t kMessageBufferSize = 2048;

int64_t WallMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t UptimeStartMs() {
    static const int64_t start = WallMicros() / 1000;  // taken by the first line that shows uptime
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

void AppendHeader(std::string& out, int32_t level, uint32_t module, const char* file, uint32_t line,
                  const char* tag) {
    char buf[96];
    if (ShowUptime(module)) {
        // The start stamp first: the first line that shows an uptime shows 0. A wall clock set
        // back shows 0 as well rather than a negative time.
        const int64_t start = UptimeStartMs();
        const int64_t elapsed = std::max<int64_t>(WallMicros() / 1000 - start, 0);
        std::snprintf(buf, sizeof(buf), "[%03lld:%03lld]", static_cast<long long>(elapsed / 1000),
                      static_cast<long long>(elapsed % 1000));
        out += buf;
    }
    if (ShowPidTid(module)) {
        std::snprintf(buf, sizeof(buf), "[%d:%d]", CachedPid(), ThreadId());
        out += buf;
    }
    out += '[';
    out += LevelText(level);
    out += ']';
    if (file) {
        out += '(';
        out += BaseFileName(file);
        std::snprintf(buf, sizeof(buf), ":%u):", line);
        out += buf;
    }
    if (tag && *tag) {
        out += '[';
        out += tag;
        out += ']';
    }
}

}  // namespace

const char* BaseFileName(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

std::string BuildHeader(int32_t level, uint32_t module, const char* file, uint32_t line,
                        const char* tag) {
    std::string out;
    AppendHeader(out, level, module, file, line, tag);
    return out;
}

}  // namespace umb_logger

void UmbLogV(int32_t level, uint32_t module, const char* file, uint32_t line, const char* tag,
             const char* format, va_list args) {
    using namespace umb_logger;
    if (!format || !IsValidLevel(level) || !IsValidModule(module)) return;
    if (!Admits(module, level)) return;

    char message[kMessageBufferSize];
    std::vsnprintf(message, sizeof(message), format, args);

    LogMessage out;
    out.level = level;
    out.module = module;
    int64_t now_us = WallMicros();
    if (UseNetworkTime(module))
        now_us += umb_stat::NtpManager::GetInstance().GetTimeOffset() * 1000;
    out.local_time = avbase::util::FormatLocalTimeAt(now_us, true, false, true);
    out.tag = tag ? tag : "";
    out.body.reserve(96 + sizeof(message));
    AppendHeader(out.body, level, module, file, line, tag);
    out.body += message;

    if (!Admits(module, level)) return;  // switched off while the line was built
    LogSinkRegistry& registry = LogSinkRegistry::Instance();
    auto backend = registry.backend();
    if (backend) backend->EnsureBusinessSession(module);
    if (auto console = registry.GetConsoleSink(module, true)) console->Dispatch(out);
    if (auto file_sink = registry.GetFileSink(module, true)) file_sink->Dispatch(out);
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
