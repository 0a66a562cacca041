/*
 * Gathers facts about the application, process and device, mostly by asking the platform layer and
 * turning a missing value into a fixed fallback. The module name, process name and device model
 * are computed on first use and kept. The only state that callers change is a set of atomic
 * counters and the battery switch, so no function here takes a lock of its own.
 */
#include "engine/base/PlatformUtils.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "platform/AppInfo.h"
#include "platform/DeviceInfo.h"
#include "platform/NoDestructor.h"
#include "platform/ThreadName.h"

namespace avbase::util {
namespace {

// Held in NoDestructor, so threads still counting while the process exits do not touch a destroyed
// array.
std::array<std::atomic<uint64_t>, kUsageCounterCount>& Counters() {
    static ::platform::NoDestructor<std::array<std::atomic<uint64_t>, kUsageCounterCount>> counters;
    return *counters;
}

std::atomic<bool> g_battery_monitoring{false};

std::string InfoValue(std::string_view key) {
    return platform::AppInfo::Get(key).value_or("");
}

// The fallback key is read only when the first key is absent; a value that is present but empty is
// returned as it is.
std::string InfoValueOr(std::string_view key, std::string_view fallback_key) {
    auto v = platform::AppInfo::Get(key);
    return v ? *v : InfoValue(fallback_key);
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters: tolower is undefined for negative values other than EOF, and a byte
        // above 127 may be negative as a plain char.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string GetModuleName() {
    static const std::string name = [] {
        Dl_info info{};
        // Passes the address of this very function, so dladdr reports the image that contains it;
        // a return of 0 means no image matched.
        if (dladdr(reinterpret_cast<void*>(&GetModuleName), &info) == 0 || !info.dli_fname)
            return std::string();
        std::string path = info.dli_fname;
        // The folder goes first, so that a dot in a folder name is never taken for the extension:
        // "/a.b/libx.so" becomes "libx.so" and then "libx".
        if (auto slash = path.rfind('/'); slash != std::string::npos) path.erase(0, slash + 1);
        if (auto dot = path.rfind('.'); dot != std::string::npos) path.erase(dot);
        return path;
    }();
    return name;
}

void SetThreadName(const char* name) {
    platform::SetCurrentThreadName(name ? name : "");
}

void IncrementUsageCounter(uint32_t index) {
    // Relaxed order still loses no increment, but it orders no other memory, so a counter must not
    // be used to signal that data is ready.
    if (index < kUsageCounterCount) Counters()[index].fetch_add(1, std::memory_order_relaxed);
}

uint64_t GetUsageCounter(uint32_t index) {
    return index < kUsageCounterCount ? Counters()[index].load(std::memory_order_relaxed) : 0;
}

std::string GetBundleId() {
    return InfoValue(platform::kAppIdentifierKey);
}

std::string GetAppName() {
    return InfoValueOr(platform::kAppDisplayNameKey, platform::kAppNameKey);
}

// Short version "1.2" with build "34" gives "1.2(34)". Without a short version both texts come
// from the same key, compare equal, and the build is returned alone.
std::string GetAppVersion() {
    const std::string short_version =
        InfoValueOr(platform::kAppShortVersionKey, platform::kAppVersionKey);
    const std::string build = InfoValue(platform::kAppVersionKey);
    if (short_version == build) return short_version;
    return short_version + "(" + build + ")";
}

int32_t GetProcessId() {
    return static_cast<int32_t>(getpid());
}

std::string GetProcessName() {
    // The static is initialised once even when several threads arrive together; a later change of
    // the process name is not seen.
    static const std::string name = platform::ProcessName();
    return name;
}

uint64_t GetMemoryFootprintKb() {
    return platform::ProcessResidentKb().value_or(~uint64_t{0});
}

uint64_t GetPhysicalMemoryKb() {
    return platform::PhysicalMemoryKb();
}

std::string GetCpuCoreCount() {
    return std::to_string(platform::CpuCoreCount());
}

std::string CpuArchFromType(uint32_t type, uint32_t subtype) {
    std::string arch;
    switch (type) {
        case 7:
            arch = "X86";
            break;
        case 12:
            arch = "ARM";
            break;
        case 18:
            arch = "PPC";
            break;
        case 0x1000007:
            arch = "X86-64";
            break;
        case 0x100000C:
            arch = "ARM64";
            break;
        default:
            return "unSupport";
    }
    // The suffix is chosen without looking at the type: 0x100000C with 2 gives "ARM64E", 12 with 9
    // gives "ARMV7". An unlisted subtype leaves the bare name, and an unknown type has already
    // returned.
    switch (subtype) {
        case 1:
            arch += "V8";
            break;
        case 2:
            arch += "E";
            break;
        case 6:
            arch += "V6";
            break;
        case 9:
            arch += "V7";
            break;
        case 13:
            arch += "V8";
            break;
        default:
            break;
    }
    return arch;
}

std::string GetCpuArch() {
    const std::string m = platform::MachineName();
    if (m == "x86_64") return "X86-64";
    if (m == "aarch64" || m == "arm64") return "ARM64";
    if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "X86";
    // Matched by prefix because machine names carry a suffix, as in "armv7l".
    if (m.rfind("armv7", 0) == 0) return "ARMV7";
    if (m.rfind("armv6", 0) == 0) return "ARMV6";
    if (m.rfind("ppc", 0) == 0) return "PPC";
    return "unSupport";
}

std::string GetHardwareModel() {
    return platform::MachineName();
}

std::string GetOsVersion() {
    auto v = platform::KernelVersion();
    if (!v) return "0.0.0";
    // Three ints of at most 11 characters, two dots and the NUL need 36 bytes, so the text is
    // never cut.
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%d.%d.%d", v->major, v->minor, v->patch);
    return buf;
}

std::string DeviceTypeForModel(std::string_view model) {
    std::string lower(model);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tested before "pad", so a model name holding both words, such as "PhonePad", counts as a
    // phone.
    if (lower.find("phone") != std::string::npos) return "phone";
    if (lower.find("pad") != std::string::npos || lower.find("tablet") != std::string::npos)
        return "pad";
    return "phone";
}

std::string GetDeviceType() {
    return DeviceTypeForModel(GetDeviceModel());
}

std::string GetDeviceModel() {
    static const std::string model = platform::DeviceModel();
    return model;
}

std::string GetDeviceManufacturer() {
    return platform::DeviceManufacturer();
}

void SetBatteryMonitoringEnabled(bool enabled) {
    g_battery_monitoring.store(enabled);
}

double GetBatteryLevel() {
    // While the switch is off the platform is not asked at all; the result is the same -1.0 as for
    // a missing battery, so callers cannot tell the two apart.
    if (!g_battery_monitoring.load()) return -1.0;
    return platform::BatteryLevel().value_or(-1.0);
}

std::string GetGlVersion() {
    return {};
}

std::string GetPlatformSdkVersion(int32_t) {
    return {};
}

}  // namespace avbase::util
