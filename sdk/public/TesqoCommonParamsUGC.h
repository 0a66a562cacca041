#pragma once
// The process-wide description of the application, the device and the framework that every
// public reporter attaches to its events: the keys of the public parameters, the ids of the
// three standard events, and three dictionaries. The common parameters (set once per report
// object) and the once parameters (device capabilities) are built on first request, once per
// process, and never change afterwards; the cyclist parameters (cpu, mem, ele) are read anew on
// each call. Thread contract: any thread; the two cached dictionaries are immutable once built.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/NoDestructor.h"
#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class TesqoCommonParamsUGC {
  public:
    static TesqoCommonParamsUGC& shared();

    TesqoCommonParamsUGC(const TesqoCommonParamsUGC&) = delete;
    TesqoCommonParamsUGC& operator=(const TesqoCommonParamsUGC&) = delete;

    // "lv", "mirdle_version", "tt", "dm", "os", "ov", "app_id", "app_n", "bi", in this order.
    const ZanfoParamDict& getCommonParamsDic();
    // "cp", "ci", "gi", "gl_v", "db", "dma", in this order.
    const ZanfoParamDict& getCommonOnceParamDic();
    // "cpu", "mem", "ele", each formatted with "%f".
    ZanfoParamDict getCommonCyclistParamDic();
    // No text form is kept: always empty.
    std::string getCommonParamsString() { return {}; }

    static const char* getSDKVersionkey() { return "av"; }
    static const char* getSubModuleNamekey() { return "md"; }
    static const char* getSessionIdkey() { return "ri"; }
    static const char* getTraceIdkey() { return "ti"; }
    static const char* getUserIdkey() { return "uid"; }
    static const char* getRoomIdkey() { return "rid"; }
    static const char* getVideoUrlkey() { return "vu"; }
    static const char* getVideoTypekey() { return "vt"; }
    static const char* getEnvironmentTypeKey() { return "se"; }
    static const char* getZanfoAppIdKey() { return "zul_app_id"; }
    static const char* getRoleKey() { return "role"; }

    static int32_t getOnceEventId() { return 6001; }
    static int32_t getCyclistEventId() { return 6002; }
    static int32_t getCrashEventId() { return 6005; }

  private:
    friend class platform::NoDestructor<TesqoCommonParamsUGC>;
    TesqoCommonParamsUGC() = default;

    std::once_flag common_once_;
    ZanfoParamDict common_params_;  // written once under common_once_
    std::once_flag once_once_;
    ZanfoParamDict once_params_;  // written once under once_once_
};

}  // namespace zanfo
