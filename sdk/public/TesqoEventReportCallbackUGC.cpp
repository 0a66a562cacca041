/*
 * Passes report events on to the delegate the reporter has at that moment. Each override wraps its
 * delegate call in a lambda and gives it to one helper, which checks the reporter, then the
 * delegate, and runs the lambda only if both exist. The incoming report pointer is not used.
 */
#include "sdk/public/TesqoEventReportCallbackUGC.h"

#include <utility>

#include "sdk/public/TesqoEventReporterUGC.h"

namespace zanfo {
namespace {

// Calls `forward` with the reporter and its delegate when both are still there.
template <typename Forward>
void ForwardToDelegate(const std::weak_ptr<TesqoEventReporterUGC>& weak, Forward&& forward) {
    // The strong reference keeps the reporter alive until the delegate call has returned.
    const std::shared_ptr<TesqoEventReporterUGC> reporter = weak.lock();
    if (!reporter) return;
    // Fetched for each callback instead of being stored, so a changed delegate counts from the
    // next event on.
    const std::shared_ptr<TesqoEventReporterDelegateUGC> delegate = reporter->delegate();
    if (!delegate) return;
    std::forward<Forward>(forward)(*reporter, *delegate);
}

}  // namespace

void TesqoEventReportCallbackUGC::OnEventReport(avbase::mirdle::TesqoEventReport*,
                                                std::map<std::string, std::string> event) {
    // Capturing the event by reference is enough, because the helper runs the lambda before it
    // returns.
    ForwardToDelegate(reporter_,
                      [&](TesqoEventReporterUGC& reporter, TesqoEventReporterDelegateUGC& d) {
                          d.onTesqoEventReport(reporter, event);
                      });
}

void TesqoEventReportCallbackUGC::OnEventReportErrorOccur(avbase::mirdle::TesqoEventReport*,
                                                          int error) {
    ForwardToDelegate(reporter_,
                      [&](TesqoEventReporterUGC& reporter, TesqoEventReporterDelegateUGC& d) {
                          d.onTesqoEventReportError(reporter, error);
                      });
}

void TesqoEventReportCallbackUGC::OnStsWillExpireSoon(avbase::mirdle::TesqoEventReport*,
                                                      uint64_t seconds) {
    ForwardToDelegate(reporter_,
                      [&](TesqoEventReporterUGC& reporter, TesqoEventReporterDelegateUGC& d) {
                          d.onTesqoEventReportStsWillExpireSoon(reporter, seconds);
                      });
}

void TesqoEventReportCallbackUGC::OnStsExpired(avbase::mirdle::TesqoEventReport*) {
    ForwardToDelegate(reporter_,
                      [&](TesqoEventReporterUGC& reporter, TesqoEventReporterDelegateUGC& d) {
                          d.onTesqoEventReportStsExpired(reporter);
                      });
}

}  // namespace zanfo
