#pragma once
// Current resource readings of the process, as the public reporters' cyclist event sends them.
// Each call reads afresh; a reading that cannot be made answers 0 (CPU, memory) or -1 (battery).
// Safe from any thread.

namespace zanfo {

class TesqoMirdleHardwareInfoUGC {
  public:
    // Percent of one CPU the process used over its life, as `ps -o %cpu` counts it: user and
    // system time over the time since the process started (/proc/self/stat, /proc/uptime).
    static float getCurrentCPU();
    // Resident size in MiB (VmRSS).
    static float getCurrentMemoryUsed();
    // Battery level 0..1 while battery monitoring is on and a battery is present, else -1.
    static float getCurrentElectric();
};

}  // namespace zanfo
