#pragma once
// What the public layer hands to TesqoEventReport::CreateEventReport. The strings belong to the
// caller and are valid only during the call; a report object keeps none of them.

#include <cstdint>

namespace avbase::mirdle {

struct TesqoEventReportConfig {
    const char* reserved1 = "";
    const char* terminalType = nullptr;
    const char* deviceModel = nullptr;
    int32_t businessType = 0;
    bool useExternalAuth = false;
    const char* reserved2 = nullptr;
    const char* projectName = nullptr;
    const char* logStore = nullptr;
    const char* accessKey = nullptr;
    const char* secretKey = nullptr;
    const char* securityToken = nullptr;
    const char* strExpireTime = nullptr;
    const char* mirdleVersion = nullptr;
};

}  // namespace avbase::mirdle
