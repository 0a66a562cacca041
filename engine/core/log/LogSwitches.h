#pragma once
// The process-wide per-module switch tables that UmbLog's fast path reads without locks.
// Until the first setter call every module is off. The first call of any setter enables all
// eight modules at minimum level 3 with pid:tid, uptime and network time shown, then stores its
// own value and installs the system log forwarder (SystemLogForwarder.h). Out-of-range modules
// are ignored by setters and read as off.

#include <cstdint>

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

// Back to the unconfigured state (every module off, no forwarder). For tests only.
void ResetLogSwitchesForTesting();

}  // namespace umb_logger
