#pragma once
// Answers of the public layer about the device, the application and the time. Safe from any
// thread.

#include <string>

namespace zanfo {

class ZanfoNerboUtils {
  public:
    // A new random (version 4) UUID as 36 characters: upper-case hexadecimal digits in groups of
    // 8-4-4-4-12 joined by hyphens (avbase::util::CreateUuid: the kernel's generator, else the
    // system's random device).
    static std::string generateUUID();
    // The system's version, "%d.%d.%d" of the kernel release ("0.0.0" when unknown).
    static std::string getSystemVersion();
    // The machine field of uname ("x86_64"); empty when unknown.
    static std::string getDeviceModel();
    // "phone" when the device's model name holds "phone", else "pad" when it holds "pad" or
    // "tablet" (any case), else "phone".
    static std::string getTerminalType();
    // Milliseconds since 1970 as decimal text.
    static std::string getTimeStamp();
    // The application-info identifier; empty when unset.
    static std::string getBundleId();
    // The application-info display name, else its name, else empty.
    static std::string getAppName();
};

}  // namespace zanfo
