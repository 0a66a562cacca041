#pragma once
// Told by an event reporter what its report object reports back. Every operation is optional
// (the defaults do nothing) and is called on the thread that the report object calls from. A
// reporter holds its delegate weakly.

#include <cstdint>
#include <map>
#include <string>

namespace zanfo {

class TesqoEventReporterUGC;

class TesqoEventReporterDelegateUGC {
  public:
    virtual ~TesqoEventReporterDelegateUGC() = default;

    virtual void onTesqoEventReport(TesqoEventReporterUGC& reporter,
                                    const std::map<std::string, std::string>& params) {
        (void)reporter;
        (void)params;
    }
    virtual void onTesqoEventReportError(TesqoEventReporterUGC& reporter, int32_t errorCode) {
        (void)reporter;
        (void)errorCode;
    }
    virtual void onTesqoEventReportStsWillExpireSoon(TesqoEventReporterUGC& reporter,
                                                     uint64_t afterTime) {
        (void)reporter;
        (void)afterTime;
    }
    virtual void onTesqoEventReportStsExpired(TesqoEventReporterUGC& reporter) { (void)reporter; }
};

}  // namespace zanfo
