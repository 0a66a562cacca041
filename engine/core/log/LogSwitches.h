#pragma once
// The process-wide per-module switch tables that UmbLog's fast path reads without locks.
// Until the first setter call every module is off. The first call of any setter enables all
// eight modules at minimum level 3 with pid:tid, uptime and network time shown, then stores its
// own value and installs the system log forwarder (SystemLogForwarder.h). Out-of-range modules
// are ignored by setters and read as off.

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/core/log/LogTypes.h"

namespace umb_logger {

void SetModuleEnabled(uint32_t module, bool enabled);
void SetModuleMinLevel(uint32_t module, int32_t level);
void SetShowPidTid(uint32_t module, bool show);
void SetShowUptime(uint32_t module, bool show);
void SetUseNetworkTime(uint32_t module, bool use);

bool IsModuleEnabled(uint32_t module);
int32_t ModuleMinLevel(uint32_t module);
bool ShowPidTid(uint32_t module);
bool ShowUptime(uint32_t module);
bool UseNetworkTime(uint32_t module);
// Whether a line of this level and module would be written.
bool Admits(uint32_t module, int32_t level);

// One module's switches as a line reads them, in one call (an out-of-range module: all off).
struct ModuleSwitches {
    bool enabled = false;
    int32_t min_level = 0;
    bool show_pid_tid = false;
    bool show_uptime = false;
    bool use_network_time = false;
    bool Admits(int32_t level) const { return enabled && min_level <= level; }
};

namespace detail {
// The tables behind the functions above, owned and written by LogSwitches.cpp: constant-
// initialised and trivially destructible, so the line path reads them with no guard and they stay
// readable at exit.
struct LogSwitchTables {
    std::array<std::atomic<bool>, kModuleCount> enabled{};
    std::array<std::atomic<int32_t>, kModuleCount> min_level{};
    std::array<std::atomic<bool>, kModuleCount> show_pid_tid{};
    std::array<std::atomic<bool>, kModuleCount> show_uptime{};
    std::array<std::atomic<bool>, kModuleCount> use_network_time{};
    std::atomic<bool> initialised{false};
};
extern constinit LogSwitchTables g_log_switch_tables;
}  // namespace detail

inline ModuleSwitches ReadModuleSwitches(uint32_t module) {
    ModuleSwitches out;
    if (module >= kModuleCount) return out;
    const detail::LogSwitchTables& s = detail::g_log_switch_tables;
    out.enabled = s.enabled[module].load(std::memory_order_relaxed);
    out.min_level = s.min_level[module].load(std::memory_order_relaxed);
    out.show_pid_tid = s.show_pid_tid[module].load(std::memory_order_relaxed);
    out.show_uptime = s.show_uptime[module].load(std::memory_order_relaxed);
    out.use_network_time = s.use_network_time[module].load(std::memory_order_relaxed);
    return out;
}

// Back to the unconfigured state (every module off, no forwarder). For tests only.
void ResetLogSwitchesForTesting();

}  // namespace umb_logger
