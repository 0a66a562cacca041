/*
 * Supplies the identity texts of device, system and application, mostly by forwarding to the
 * engine's platform helpers. Work of its own is done for the UUID's form, the OpenGL ES probe and
 * the CPU name. The brand and the OpenGL ES version sit in function-local statics, whose first
 * initialisation is thread-safe; callers receive copies.
 */
#include "sdk/public/TesqoMirdleInfoUtilsUGC.h"

#include <algorithm>
#include <cctype>

#include "engine/base/PlatformUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "platform/gl/GLESContext.h"
#include "sdk/public/DeviceGLVersionCache.h"

namespace zanfo {

std::string TesqoMirdleInfoUtilsUGC::generateUUID() {
    std::string uuid = avbase::util::CreateUuid();
    std::erase(uuid, '-');
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return uuid;
}

std::string TesqoMirdleInfoUtilsUGC::getTerminalType() {
    return avbase::util::GetDeviceType();
}

std::string TesqoMirdleInfoUtilsUGC::getDeviceModel() {
    return avbase::util::GetHardwareModel();
}

std::string TesqoMirdleInfoUtilsUGC::getBundleId() {
    return avbase::util::GetBundleId();
}

std::string TesqoMirdleInfoUtilsUGC::getAppDisplayName() {
    return avbase::util::GetAppName();
}

std::string TesqoMirdleInfoUtilsUGC::getSystemName() {
    return umb_stat::GetOsName();
}

std::string TesqoMirdleInfoUtilsUGC::getSystemVersion() {
    return avbase::util::GetOsVersion();
}

std::string TesqoMirdleInfoUtilsUGC::getDeviceBrand() {
    static const std::string brand = avbase::util::GetDeviceModel();
    return brand;
}

std::string TesqoMirdleInfoUtilsUGC::getDeviceManufactor() {
    return avbase::util::GetDeviceManufacturer();
}

std::string TesqoMirdleInfoUtilsUGC::getOpenGLVersion() {
    // The trial contexts go as soon as they answered.
    static const std::string version = DeviceGLVersionCached(DeviceGLVersionCachePath(), [] {
        // The higher version is tried first: a device that supports 3 can usually make a version 2
        // context too, so the reverse order would answer "2" for it.
        if (platform::GLESContext::Create(3)) return "3";
        if (platform::GLESContext::Create(2)) return "2";
        return "0";
    });
    return version;
}

// The branch is picked at compile time, so the answer describes the build: a 32-bit ARM build says
// "ARM" even on a 64-bit processor.
std::string TesqoMirdleInfoUtilsUGC::getCPUType() {
#if defined(__aarch64__)
    return "ARM64";
#elif defined(__arm__)
    return "ARM";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    // A 32-bit build on a 64-bit kernel names the machine.
    return avbase::util::GetHardwareModel() == "x86_64" ? "x86_64" : "x86";
#else
    return "unSupport";
#endif
}

}  // namespace zanfo
