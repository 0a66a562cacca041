/*
 * Creates reporters by forwarding to the concrete subclass, whose header the public one leaves
 * out.
 */
#include "sdk/public/TesqoEventReporterUGC.h"

#include "sdk/public/TesqoEventReportSubUGC.h"

namespace zanfo {

std::shared_ptr<TesqoEventReporterUGC> TesqoEventReporterUGC::createWithConfig(
    const TesqoEventReporterConfigUGC& config) {
    return TesqoEventReportSubUGC::create(config);
}

}  // namespace zanfo
