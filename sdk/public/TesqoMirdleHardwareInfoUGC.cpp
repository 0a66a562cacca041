/*
 * Reads the process's CPU share, resident memory and battery level. The CPU figure is worked out
 * here from two proc files, while the other two convert what platform helpers return. No state is
 * kept between calls, so no earlier sample is needed.
 */
#include "sdk/public/TesqoMirdleHardwareInfoUGC.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/base/PlatformUtils.h"
#include "platform/DeviceInfo.h"

namespace zanfo {
namespace {

// Reads to the end of the stream, since proc files report a size of zero. An unopenable file gives
// an empty text, which the parsing in getCurrentCPU rejects.
std::string ReadProcText(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

float TesqoMirdleHardwareInfoUGC::getCurrentCPU() {
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return 0.0f;
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const std::string stat = ReadProcText("/proc/self/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0.0f;
    std::istringstream fields(stat.substr(close + 1));
    // From the state (field 3): utime is field 14, stime 15, starttime 22.
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    unsigned long long start = 0;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 22) start = std::strtoull(field.c_str(), nullptr, 10);
    }
    // A text that ends before field 22 leaves the stream failed, so partial values are not used.
    if (!fields) return 0.0f;
    double uptime = 0.0;
    if (std::sscanf(ReadProcText("/proc/uptime").c_str(), "%lf", &uptime) != 1) return 0.0f;
    const double hz = static_cast<double>(ticks_per_second);
    // Start time and uptime both count from boot, the first in ticks and the second in seconds.
    const double elapsed = uptime - static_cast<double>(start) / hz;
    if (elapsed <= 0.0) return 0.0f;
    // With 100 ticks a second, utime 300, stime 100, start 1000 and uptime 50, elapsed is 40 s and
    // the result 4 / 40 * 100 = 10. Several busy threads can push it above 100.
    return static_cast<float>(static_cast<double>(utime + stime) / hz / elapsed * 100.0);
}

float TesqoMirdleHardwareInfoUGC::getCurrentMemoryUsed() {
    const auto resident_kb = platform::ProcessResidentKb();
    if (!resident_kb) return 0.0f;
    return static_cast<float>(static_cast<double>(*resident_kb) / 1024.0);
}

float TesqoMirdleHardwareInfoUGC::getCurrentElectric() {
    return static_cast<float>(avbase::util::GetBatteryLevel());
}

}  // namespace zanfo
