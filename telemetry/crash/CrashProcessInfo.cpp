/*
 * Collects the process, system and device facts that a crash report header prints.
 * PrepareProcessFacts gathers them ahead of a crash from /proc, uname, the app info and the device
 * id, and copies them into one global record of fixed char arrays, which GetProcessFacts then
 * hands out without a lock. InitCrashDeviceId has to run before it, otherwise the record holds the
 * placeholder id. The id itself lives in a mutex-guarded string and is stored in a settings file,
 * so it can outlast the process.
 */
#include "telemetry/crash/CrashProcessInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "platform/AppInfo.h"
#include "platform/DataRoot.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFormat.h"
#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

constexpr size_t kProcessCommandBytes = 16;

// Reads to the end of the stream because /proc files report a size of zero; a file that cannot be
// opened gives an empty string.
std::string ProcessReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessInfo ProcessLoadInfo() {
    ProcessInfo info;
    info.pid = static_cast<int32_t>(::getpid());
    const std::string stat = ProcessReadFile("/proc/self/stat");
    // The command name may itself hold spaces and parentheses, so it runs from the first '(' to
    // the last ')': from "12 (a) b) S 1" the name is "a) b".
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        CRASH_LOG(kCrashLogDetail, "Unexpected /proc/self/stat for pid=%d", info.pid);
        return info;
    }
    info.name = DecodeCommandName(std::string_view(stat).substr(open + 1, close - open - 1));
    // After the name: state (field 3), ppid (4), ... starttime (22), in clock ticks after boot.
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> rest;
    // rest[0] is field 3, so field n sits at rest[n - 3]: the parent pid at 1 and the start time
    // at 19, which is why 20 fields are enough.
    for (std::string field; fields >> field && rest.size() < 20;) rest.push_back(field);
    if (rest.size() < 20) return info;
    info.ppid = static_cast<int32_t>(std::strtol(rest[1].c_str(), nullptr, 10));
    const unsigned long long ticks = std::strtoull(rest[19].c_str(), nullptr, 10);
    const std::string procStat = ProcessReadFile("/proc/stat");
    const size_t btime = procStat.find("\nbtime ");
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (btime == std::string::npos || hertz <= 0) return info;
    const unsigned long long bootSeconds = std::strtoull(procStat.c_str() + btime + 7, nullptr, 10);
    // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 per second add
    // 2500000 microseconds.
    info.startTime = bootSeconds * 1000000ULL + ticks * 1000000ULL / static_cast<uint64_t>(hertz);
    return info;
}

struct ProcessDeviceId {
    std::mutex mutex;
    std::string value = kNoDeviceId;
};

ProcessDeviceId& ProcessDeviceIdState() {
    static platform::NoDestructor<ProcessDeviceId> state;
    return *state;
}

platform::NoDestructor<ProcessFacts> g_process_facts;

std::string ProcessNewUuid() {
    std::random_device device;
    uint8_t bytes[16];
    for (auto& byte : bytes) byte = static_cast<uint8_t>(device());
    // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become binary 10, so 0xAB turns into 0x4B and 0xFF into 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = HexText(bytes, sizeof(bytes), true);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// Cuts text to capacity - 1 bytes so that the zero always fits; capacity must not be 0, or the
// subtraction wraps.
void ProcessCopy(char* out, size_t capacity, std::string_view text) {
    const size_t length = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace

// Advances at by whole UTF-8 sequences and returns the bytes before it, so a result never ends
// inside a character.
std::string DecodeCommandName(std::string_view bytes) {
    const size_t limit = bytes.size() < kProcessCommandBytes ? bytes.size() : kProcessCommandBytes;
    size_t at = 0;
    if (limit >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF &&
        static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF) {
        at = 3;
    }
    while (at < limit) {
        const auto lead = static_cast<uint8_t>(bytes[at]);
        if (lead == 0) break;
        size_t continuation;
        if (lead < 0x80) {
            continuation = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
        } else {
            break;
        }
        // With a limit of 16, a two-byte sequence starting at 14 still fits, while a three-byte
        // one there is dropped.
        if (at + continuation >= limit) break;
        bool valid = true;
        for (size_t i = 1; i <= continuation; ++i) {
            valid = valid && (static_cast<uint8_t>(bytes[at + i]) & 0xC0) == 0x80;
        }
        if (!valid) break;
        at += continuation + 1;
    }
    if (at == 0) {
        CRASH_LOG(kCrashLogError, "Failed to decode p_comm for pid=%d as UTF-8!",
                  static_cast<int>(::getpid()));
        return {};
    }
    return std::string(bytes.substr(0, at));
}

const ProcessInfo& GetProcessInfo() {
    static const ProcessInfo info = ProcessLoadInfo();
    return info;
}

std::string LoadCrashDeviceId(const std::string& settingsPath) {
    std::vector<std::string> lines;
    std::string id;
    {
        // The inner scope closes the input before the same file is truncated for writing.
        std::ifstream in(settingsPath);
        const std::string prefix = std::string(kCrashDeviceIdKey) + "=";
        for (std::string line; std::getline(in, line);) {
            if (StartsWith(line, prefix, false)) {
                // If the key occurs more than once, the last line wins, and an empty last value
                // leads to a new id.
                id = line.substr(prefix.size());
            } else {
                // Other settings are kept aside because storing a new id rewrites the whole file.
                lines.push_back(line);
            }
        }
    }
    if (id.empty()) {
        id = ProcessNewUuid();
        std::ofstream out(settingsPath, std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
        out << kCrashDeviceIdKey << '=' << id << '\n';
        if (!out) {
            CRASH_LOG(kCrashLogError, "cannot store the device id in %s", settingsPath.c_str());
        }
    }
    ProcessDeviceId& state = ProcessDeviceIdState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.value = id.empty() ? kNoDeviceId : id;
    return state.value;
}

void InitCrashDeviceId() {
    // Opening a file for writing does not create its folder, so the folders must come first.
    platform::EnsureDataFolders();
    LoadCrashDeviceId(platform::DocumentsDir() + "/crash_settings");
}

const std::string& GetCrashDeviceId() {
    ProcessDeviceId& state = ProcessDeviceIdState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.value;
}

std::string CodeTypeName(std::string_view machine) {
    if (machine == "x86_64") return "X86-64";
    // Has to precede the "arm" prefix test, which would report arm64 as plain ARM.
    if (machine == "aarch64" || machine == "arm64") return "ARM-64";
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "X86";
    if (StartsWith(machine, "arm", false)) return "ARM";
    if (StartsWith(machine, "ppc", false)) return "PPC";
    return "unSupport";
}

std::string OsVersionText() {
    utsname names{};
    if (::uname(&names) != 0) return "Linux";
    return std::string("Linux ") + names.release + " (" + names.version + ")";
}

void PrepareProcessFacts() {
    ProcessFacts& facts = *g_process_facts;
    const ProcessInfo& info = GetProcessInfo();
    ProcessCopy(facts.deviceId, sizeof(facts.deviceId), GetCrashDeviceId());
    utsname names{};
    if (::uname(&names) == 0) {
        ProcessCopy(facts.hardwareModel, sizeof(facts.hardwareModel), names.machine);
        ProcessCopy(facts.codeType, sizeof(facts.codeType), CodeTypeName(names.machine));
    }
    ProcessCopy(facts.osVersion, sizeof(facts.osVersion), OsVersionText());
    std::snprintf(facts.process, sizeof(facts.process), "%s [%d]", info.name.c_str(), info.pid);
    std::snprintf(facts.parentProcess, sizeof(facts.parentProcess), "? [%d]", info.ppid);
    char exe[sizeof(facts.path)];
    // readlink adds no terminating zero and returns -1 on failure, so the length is passed on
    // explicitly and a failure gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ProcessCopy(facts.path, sizeof(facts.path),
                std::string_view(exe, length > 0 ? static_cast<size_t>(length) : 0));
    const auto identifier = platform::AppInfo::Get(platform::kAppIdentifierKey);
    const auto shortVersion = platform::AppInfo::Get(platform::kAppShortVersionKey);
    const auto version = platform::AppInfo::Get(platform::kAppVersionKey);
    ProcessCopy(facts.identifier, sizeof(facts.identifier), identifier.value_or(""));
    ProcessCopy(facts.appVersion, sizeof(facts.appVersion),
                shortVersion.value_or(version.value_or("")));
    ProcessCopy(facts.bundleVersion, sizeof(facts.bundleVersion), version.value_or(""));
    facts.startTimeUs = info.startTime;
}

const ProcessFacts& GetProcessFacts() {
    return *g_process_facts;
}

size_t FormatReportTime(uint64_t ms, char* out, size_t capacity) {
    // Without this check capacity - 1 would wrap; with a capacity of 11 the text is cut to its
    // ten-character date.
    if (capacity == 0) return 0;
    char text[kCrashDateTextBytes];
    FormatCrashDateTime(ms * 1000, text);
    const size_t length = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

std::string ReportTimeText(uint64_t ms) {
    char text[48];
    const size_t length = FormatReportTime(ms, text, sizeof(text));
    return std::string(text, length);
}

double SecondsSinceLaunch(uint64_t nowMs) {
    const uint64_t start = GetProcessFacts().startTimeUs;
    const uint64_t nowUs = nowMs * 1000;
    // A clock set back before the start would wrap the unsigned difference, so it yields 0.0; a
    // start of 5000000 and nowMs 7500 give 2.5.
    return nowUs > start ? static_cast<double>(nowUs - start) * 0.000001 : 0.0;
}

bool IsApplicationActive() {
    return CrashDumpContext::GetInstance().GetAppState() == 1;
}

}  // namespace umb_crash
