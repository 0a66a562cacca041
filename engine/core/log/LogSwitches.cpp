/*
 * Holds the per-module log switches in one set of atomics that is read without a lock. Setters go
 * through Store, which drops bad module numbers and runs EnsureInitialised before writing; getters
 * go through Load, which leaves an unconfigured table as it is. InitMutex covers the first-use
 * set-up and the reset, but not the single stores and loads.
 */
#include "engine/core/log/LogSwitches.h"

#include <array>
#include <atomic>
#include <mutex>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/SystemLogForwarder.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

namespace detail {
constinit LogSwitchTables g_log_switch_tables;
}  // namespace detail

namespace {

using Switches = detail::LogSwitchTables;

Switches& S() {
    return detail::g_log_switch_tables;
}

platform::Mutex& InitMutex() {
    static ::platform::NoDestructor<platform::Mutex> mutex;
    return *mutex;
}

// Double-checked set-up: the acquire load pairs with the release store below, so a setter that
// sees true writes after the defaults and cannot have its value overwritten by them.
void EnsureInitialised() {
    Switches& s = S();
    if (s.initialised.load(std::memory_order_acquire)) return;
    platform::MutexLock lock(InitMutex());
    if (s.initialised.load(std::memory_order_relaxed)) return;
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        s.enabled[m] = true;
        s.min_level[m] = kLevelInfo;
        s.show_pid_tid[m] = true;
        s.show_uptime[m] = true;
        s.use_network_time[m] = true;
    }
    s.initialised.store(true, std::memory_order_release);
    // Runs after the flag is set, so a setter reached from here on the same thread returns at the
    // first check instead of locking the mutex again.
    InstallSystemLogForwarder();
}

// The module is checked first, so an out-of-range call does not switch the defaults on. If
// SetModuleMinLevel(2, 5) is the first call, module 2 ends at 5 and the other seven at 3.
template <typename T, typename V>
void Store(std::array<std::atomic<T>, kModuleCount>& table, uint32_t module, V value) {
    if (!IsValidModule(module)) return;
    EnsureInitialised();
    table[module].store(static_cast<T>(value), std::memory_order_relaxed);
}

template <typename T>
T Load(const std::array<std::atomic<T>, kModuleCount>& table, uint32_t module) {
    return IsValidModule(module) ? table[module].load(std::memory_order_relaxed) : T{};
}

}  // namespace

void SetModuleEnabled(uint32_t module, bool v) {
    Store(S().enabled, module, v);
}
void SetModuleMinLevel(uint32_t module, int32_t v) {
    Store(S().min_level, module, v);
}
void SetShowPidTid(uint32_t module, bool v) {
    Store(S().show_pid_tid, module, v);
}
void SetShowUptime(uint32_t module, bool v) {
    Store(S().show_uptime, module, v);
}
void SetUseNetworkTime(uint32_t module, bool v) {
    Store(S().use_network_time, module, v);
}

bool IsModuleEnabled(uint32_t module) {
    return Load(S().enabled, module);
}
int32_t ModuleMinLevel(uint32_t module) {
    return Load(S().min_level, module);
}
bool ShowPidTid(uint32_t module) {
    return Load(S().show_pid_tid, module);
}
bool ShowUptime(uint32_t module) {
    return Load(S().show_uptime, module);
}
bool UseNetworkTime(uint32_t module) {
    return Load(S().use_network_time, module);
}

bool Admits(uint32_t module, int32_t level) {
    if (!IsValidModule(module)) return false;
    return S().enabled[module].load(std::memory_order_relaxed) &&
           S().min_level[module].load(std::memory_order_relaxed) <= level;
}

// Call it with no setter running, since Store writes outside this mutex. The next setter call with
// a valid module applies the defaults again.
void ResetLogSwitchesForTesting() {
    Switches& s = S();
    platform::MutexLock lock(InitMutex());
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        s.enabled[m] = false;
        s.min_level[m] = 0;
        s.show_pid_tid[m] = false;
        s.show_uptime[m] = false;
        s.use_network_time[m] = false;
    }
    s.initialised.store(false, std::memory_order_release);
    RemoveSystemLogForwarder();
}

}  // namespace umb_logger
