#pragma once
// What a public event reporter is created with: the log destination and credentials of its
// report object, whether the application supplies the credentials itself, and the business type.
// Unset texts are empty (an unset and an empty text are sent alike). A plain value.

#include <cstdint>
#include <string>

namespace zanfo {

// "mirdle_v" and the reporting component's dotted version.
extern const char* const TesqoMirdleSDKVersion_ugc;

struct TesqoEventReporterConfigUGC {
    std::string projectName;
    std::string logStore;
    std::string endPoint;  // kept for the application; the report object does not take it
    std::string accessKey;
    std::string secretKey;
    std::string securityToken;
    std::string strExpireTime;
    bool useExternalAuth = false;
    uint64_t businessType = 0;

    static const char* mirdleVersion() { return TesqoMirdleSDKVersion_ugc; }
};

}  // namespace zanfo
