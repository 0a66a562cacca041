#pragma once
// The logger's end of the platform's system log door (platform/SystemLog.h): lines of the layers
// below the logger (platform, base services, task executors) become lines of module common at
// their level, with their tag and source file and line. The switch tables install it when the
// logger is first configured and remove it when they are reset. Safe from any thread.

namespace umb_logger {

void InstallSystemLogForwarder();
void RemoveSystemLogForwarder();

}  // namespace umb_logger
