/*
 * Builds the key and value lists that describe the application and the device. Two of them are
 * filled once, each under its own flag, and handed out by reference; the third is made for each
 * call and returned by value, because its readings change.
 */
#include "sdk/public/TesqoCommonParamsUGC.h"

#include <cstdio>

#include "sdk/public/TesqoEventReporterConfigUGC.h"
#include "sdk/public/TesqoMirdleHardwareInfoUGC.h"
#include "sdk/public/TesqoMirdleInfoUtilsUGC.h"

namespace zanfo {
namespace {

// Six decimals are written, so 12.5 gives "12.500000". The largest finite float has 39 digits
// before the point and still fits in the buffer.
std::string CyclistReadingText(float value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return text;
}

}  // namespace

TesqoCommonParamsUGC& TesqoCommonParamsUGC::shared() {
    static platform::NoDestructor<TesqoCommonParamsUGC> instance;
    return *instance;
}

const ZanfoParamDict& TesqoCommonParamsUGC::getCommonParamsDic() {
    // Concurrent first callers wait here until the list is complete, so the returned reference
    // never shows a half-built one.
    std::call_once(common_once_, [this] {
        using Info = TesqoMirdleInfoUtilsUGC;
        common_params_ = {
            {"lv", "2.0"},
            {"mirdle_version", TesqoMirdleSDKVersion_ugc},
            {"tt", Info::getTerminalType()},
            {"dm", Info::getDeviceModel()},
            {"os", Info::getSystemName()},
            {"ov", Info::getSystemVersion()},
            {"app_id", Info::getBundleId()},
            {"app_n", Info::getAppDisplayName()},
            {"bi", ""},
        };
    });
    return common_params_;
}

const ZanfoParamDict& TesqoCommonParamsUGC::getCommonOnceParamDic() {
    // Has its own flag so that asking for the common list does not run these queries.
    std::call_once(once_once_, [this] {
        using Info = TesqoMirdleInfoUtilsUGC;
        once_params_ = {
            {"cp", Info::getCPUType()},
            {"ci", "unSupport"},
            {"gi", "unSupport"},
            {"gl_v", Info::getOpenGLVersion()},
            {"db", Info::getDeviceBrand()},
            {"dma", Info::getDeviceManufactor()},
        };
    });
    return once_params_;
}

ZanfoParamDict TesqoCommonParamsUGC::getCommonCyclistParamDic() {
    using Hardware = TesqoMirdleHardwareInfoUGC;
    return {
        {"cpu", CyclistReadingText(Hardware::getCurrentCPU())},
        {"mem", CyclistReadingText(Hardware::getCurrentMemoryUsed())},
        {"ele", CyclistReadingText(Hardware::getCurrentElectric())},
    };
}

}  // namespace zanfo
