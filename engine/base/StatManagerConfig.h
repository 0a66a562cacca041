#pragma once
// The configuration record of one statistics manager: a plain value, copied freely.

#include <cstdint>
#include <string>

namespace umb_stat {

struct StatManagerConfig {
    std::string uuid;              // device identifier for the common parameter "uuid"; empty: own
    std::string businessType;      // business name of the records
    std::string grxEndPoint;       // endpoint of the log service
    std::string grxProject;        // project at the log service
    std::string grxLogStore;       // log store at the log service
    int32_t minPriority = 0;       // events with a lower priority are not recorded
    std::string cachePath;         // folder below which the manager keeps cache and retry files
    std::string argsKey = "args";  // field name of formatted event text
    uint32_t argsFormat = 1;       // 1 JSON object text, else key=value pairs joined by "&"
    bool useGrxTagsSendPublicParam = false;
    bool useHttpsProtocol = true;
    bool uploadFlag = false;
    bool debugLog = false;
    bool enableStsTokenApi = true;
    int32_t ntpTimeOffset = 0;  // seconds
    bool autoInsertEventId = true;
    bool saveRecordWhenLeave = true;
};

}  // namespace umb_stat
