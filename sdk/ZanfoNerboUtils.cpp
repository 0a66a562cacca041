/*
 * Forwards questions about the device and the application to avbase::util and reads the system
 * clock itself for the time stamp; no answer is cached here.
 */
#include "sdk/ZanfoNerboUtils.h"

#include <chrono>

#include "engine/base/PlatformUtils.h"
#include "engine/base/TimeUtils.h"

namespace zanfo {

std::string ZanfoNerboUtils::generateUUID() {
    return avbase::util::CreateUuid();
}

std::string ZanfoNerboUtils::getSystemVersion() {
    return avbase::util::GetOsVersion();
}

std::string ZanfoNerboUtils::getDeviceModel() {
    return avbase::util::GetHardwareModel();
}

std::string ZanfoNerboUtils::getTerminalType() {
    return avbase::util::GetDeviceType();
}

std::string ZanfoNerboUtils::getTimeStamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The cast drops the fraction, so 1.9996 seconds gives "1999". The system clock can be set
    // back, so a later stamp may be smaller.
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string ZanfoNerboUtils::getBundleId() {
    return avbase::util::GetBundleId();
}

std::string ZanfoNerboUtils::getAppName() {
    return avbase::util::GetAppName();
}

}  // namespace zanfo
