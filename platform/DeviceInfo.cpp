/*
 * Answers each question by a fresh read of the kernel's text files or a system call, with no state
 * kept between calls. The small parsers turn a file that cannot be read into empty text, and the
 * public functions map that to their own unknown value or fallback.
 */
#include "platform/DeviceInfo.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::string Trim(std::string s) {
    const char* ws = " \t\r\n";
    // For blank text the search gives npos, and npos + 1 wraps to 0, so everything is erased.
    s.erase(s.find_last_not_of(ws) + 1);
    s.erase(0, s.find_first_not_of(ws));
    return s;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return Trim(line);
}

// Value of the first "key: value" (or "key\t: value") line of a /proc text file.
std::string ProcField(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first colon splits the line, so a value may contain colons itself.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (Trim(line.substr(0, colon)) == key) return Trim(line.substr(colon + 1));
    }
    return {};
}

// Stops at the first character that is not a digit: "16384 kB" gives 16384, and empty text gives
// 0.
uint64_t LeadingNumber(const std::string& text) {
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

std::string DmiOr(const char* file, const char* fallback) {
    std::string v = ReadFirstLine(std::string("/sys/class/dmi/id/") + file);
    return v.empty() ? fallback : v;
}

}  // namespace

std::string MachineName() {
    utsname u{};
    return uname(&u) == 0 ? std::string(u.machine) : std::string();
}

std::optional<OsVersion> KernelVersion() {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    OsVersion v;
    // Two numbers are enough: "6.1-rc1" gives 6 and 1 and leaves patch at 0.
    if (std::sscanf(u.release, "%d.%d.%d", &v.major, &v.minor, &v.patch) < 2) return std::nullopt;
    return v;
}

std::string CpuModelName() {
    return ProcField("/proc/cpuinfo", "model name");
}

int CpuCoreCount() {
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<int>(n) : 0;
}

uint64_t PhysicalMemoryKb() {
    return LeadingNumber(ProcField("/proc/meminfo", "MemTotal"));
}

std::optional<uint64_t> ProcessResidentKb() {
    const std::string v = ProcField("/proc/self/status", "VmRSS");
    // Tells a missing field from a real 0, which LeadingNumber() could not.
    if (v.empty()) return std::nullopt;
    return LeadingNumber(v);
}

std::string ProcessName() {
    // The executable's file name; the kernel's comm text keeps only 15 bytes of it.
    const std::string exe = ExecutablePath();
    if (auto slash = exe.rfind('/'); slash != std::string::npos && slash + 1 < exe.size())
        return exe.substr(slash + 1);
    return ReadFirstLine("/proc/self/comm");
}

std::string ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string DeviceModel() {
    return DmiOr("product_name", "Linux");
}

std::string DeviceManufacturer() {
    return DmiOr("sys_vendor", "Linux");
}

std::optional<double> BatteryLevel() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/sys/class/power_supply", ec), end;
    // A missing folder sets ec at construction and an error while stepping sets it later; either
    // ends the loop.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string dir = it->path().string();
        if (ReadFirstLine(dir + "/type") != "Battery") continue;
        const std::string cap = ReadFirstLine(dir + "/capacity");
        // A battery without a readable charge is passed over in favour of the next one.
        if (cap.empty()) continue;
        // The file holds a percentage, so 87 becomes 0.87.
        return static_cast<double>(LeadingNumber(cap)) / 100.0;
    }
    return std::nullopt;
}

int64_t FreeDiskBytes(const std::string& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace platform
