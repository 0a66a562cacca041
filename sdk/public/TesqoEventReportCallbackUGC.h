#pragma once
// The callback a public reporter hands to its report object: forwards each report-object callback
// to the reporter's delegate, on the calling thread, with the reporter as first argument. It
// holds the reporter weakly, so the pair never keeps itself alive: once the reporter is gone, or
// when it has no delegate, a callback is dropped. Owned and freed by its reporter.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "telemetry/event_report/TesqoEventReportCallback.h"

namespace zanfo {

class TesqoEventReporterUGC;

class TesqoEventReportCallbackUGC final : public avbase::mirdle::TesqoEventReportCallback {
  public:
    explicit TesqoEventReportCallbackUGC(std::weak_ptr<TesqoEventReporterUGC> reporter)
        : reporter_(std::move(reporter)) {}
    ~TesqoEventReportCallbackUGC() = default;
    TesqoEventReportCallbackUGC(const TesqoEventReportCallbackUGC&) = delete;
    TesqoEventReportCallbackUGC& operator=(const TesqoEventReportCallbackUGC&) = delete;

    void OnEventReport(avbase::mirdle::TesqoEventReport* report,
                       std::map<std::string, std::string> event) override;
    void OnEventReportErrorOccur(avbase::mirdle::TesqoEventReport* report, int error) override;
    void OnStsWillExpireSoon(avbase::mirdle::TesqoEventReport* report, uint64_t seconds) override;
    void OnStsExpired(avbase::mirdle::TesqoEventReport* report) override;

  private:
    const std::weak_ptr<TesqoEventReporterUGC> reporter_;
};

}  // namespace zanfo
