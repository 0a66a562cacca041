#pragma once
// Process-level utilities shared by the logger, HTTP, network time, statistics and crash code:
// text comparison, the framework's module name, thread naming, usage counters, and facts about
// the application, the process and the device. Every function is safe from any thread and
// reports failure through its result (empty text, "unSupport", "0", all bits set, -1.0); none logs.

#include <cstdint>
#include <string>
#include <string_view>

namespace avbase::util {

// Equal lengths and equal bytes after tolower of each byte.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// File name of the image that holds this library (the executable when linked statically),
// without folder and without its last extension; computed once.
std::string GetModuleName();

// Names the calling thread (the kernel keeps the first 15 bytes).
void SetThreadName(const char* name);

// Process-wide usage counters 0..4: 0 statistics events, 1 finished log lines, 2 HTTP requests.
enum UsageCounter : uint32_t {
    kUsageStatEvents = 0,
    kUsageLogLines = 1,
    kUsageHttpRequests = 2,
    kUsageCounterCount = 5,
};
void IncrementUsageCounter(uint32_t index);  // an index beyond 4 is ignored
uint64_t GetUsageCounter(uint32_t index);    // 0 for an index beyond 4

// Application facts from the application-info dictionary.
std::string GetBundleId();
std::string GetAppName();
std::string GetAppVersion();  // "short" or "short(build)" when the two differ

// Process and device facts.
int32_t GetProcessId();
std::string GetProcessName();     // cached on first use
uint64_t GetMemoryFootprintKb();  // resident size; all bits set when unknown
uint64_t GetPhysicalMemoryKb();
std::string GetCpuCoreCount();  // decimal text; "0" when unknown
std::string GetCpuArch();       // "X86-64", "ARM64", ...; "unSupport" when unknown
// The architecture text of a CPU type and subtype code pair (7 X86, 12 ARM, 18 PPC,
// 0x1000007 X86-64, 0x100000C ARM64; subtypes 1 V8, 2 E, 6 V6, 9 V7, 13 V8).
std::string CpuArchFromType(uint32_t type, uint32_t subtype);
std::string GetHardwareModel();  // uname machine
std::string GetOsVersion();      // "%d.%d.%d"; "0.0.0" when unknown
std::string GetDeviceType();     // "phone" or "pad"
// "pad" when the model name speaks of a pad or tablet (any case), else "phone".
std::string DeviceTypeForModel(std::string_view model);
std::string GetDeviceModel();  // cached on first use
std::string GetDeviceManufacturer();
// Battery level 0..1 when battery monitoring is on and a battery is present, else -1.0.
double GetBatteryLevel();
void SetBatteryMonitoringEnabled(bool enabled);    // off by default
std::string GetGlVersion();                        // empty
std::string GetPlatformSdkVersion(int32_t level);  // empty

}  // namespace avbase::util
