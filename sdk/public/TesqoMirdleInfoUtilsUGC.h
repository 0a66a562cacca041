#pragma once
// Identity of the device, the system and the application, as the public reports send it. Every
// function reads afresh, except the brand and the OpenGL ES version (read once per process).
// Safe from any thread.

#include <string>

namespace zanfo {

class TesqoMirdleInfoUtilsUGC {
  public:
    // A new random UUID as 32 lowercase hexadecimal characters, no "-".
    static std::string generateUUID();
    // "phone", or "pad" when the device's model name names a tablet.
    static std::string getTerminalType();
    static std::string getDeviceModel();  // uname's machine field ("x86_64")
    static std::string getBundleId();     // the application-info identifier, "" when unset
    // The application-info display name, else its name, else "".
    static std::string getAppDisplayName();
    static std::string getSystemName();     // the system's name (umb_stat::GetOsName)
    static std::string getSystemVersion();  // the system's version text
    static std::string getDeviceBrand();    // the device's model name, read once
    static std::string getDeviceManufactor();
    // "3" when an OpenGL ES 3 context can be made, else "2" for version 2, else "0"; read once
    // per process, and kept for later processes in the caches folder (DeviceGLVersionCache.h).
    static std::string getOpenGLVersion();
    // "ARM", "ARM64", "x86_64", "x86", or "unSupport".
    static std::string getCPUType();
};

}  // namespace zanfo
