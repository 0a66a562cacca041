#pragma once
// The callback interface of a report object, implemented by the public layer. A report object
// accepts one through SetCallback but keeps none and calls none of these operations.

#include <cstdint>
#include <map>
#include <string>

namespace avbase::mirdle {

class TesqoEventReport;

class TesqoEventReportCallback {
  public:
    virtual void OnEventReport(TesqoEventReport* report,
                               std::map<std::string, std::string> event) = 0;
    virtual void OnEventReportErrorOccur(TesqoEventReport* report, int error) = 0;
    virtual void OnStsWillExpireSoon(TesqoEventReport* report, uint64_t seconds) = 0;
    virtual void OnStsExpired(TesqoEventReport* report) = 0;

  protected:
    ~TesqoEventReportCallback() = default;
};

}  // namespace avbase::mirdle
