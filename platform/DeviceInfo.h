#pragma once
// Facts about the machine and the process, read from uname, /proc, sysconf and /sys. They stand in
// for a mobile platform's device and process information. Every function is safe from any thread;
// failures give the documented "unknown" value, never an exception.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct OsVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

std::string MachineName();                    // uname machine, e.g. "x86_64"; empty when unknown
std::optional<OsVersion> KernelVersion();     // from the uname release text "6.1.0-18-amd64"
std::string CpuModelName();                   // /proc/cpuinfo "model name"; empty when unknown
int CpuCoreCount();                           // configured processors; 0 when unknown
uint64_t PhysicalMemoryKb();                  // /proc/meminfo MemTotal; 0 when unknown
std::optional<uint64_t> ProcessResidentKb();  // /proc/self/status VmRSS
std::string ProcessName();         // the executable's file name (full, not cut to 15 bytes)
std::string ExecutablePath();      // /proc/self/exe resolved; empty when unknown
std::string DeviceModel();         // DMI product name, else "Linux"
std::string DeviceManufacturer();  // DMI system vendor, else "Linux"
// Battery charge 0..1 of the first battery under /sys/class/power_supply; nullopt without one.
std::optional<double> BatteryLevel();
int64_t FreeDiskBytes(const std::string& path);  // statvfs; -1 on failure

}  // namespace platform
