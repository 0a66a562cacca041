/*
 * Ties a start time, render timings and an acceptance counter together for one run and reports
 * them as one parameter list.
 */
#include "api/record/ZanfoRecordStat.h"

#include "api/record/ZanfoElapsedTimeStat.h"
#include "api/record/ZanfoRecordRenderStat.h"
#include "api/record/ZanfoSuccessRateStat.h"

namespace zanfo {

// Makes new objects instead of zeroing the old ones, so a pointer fetched earlier keeps the
// previous run's figures and must be fetched again.
void ZanfoRecordStat::reset() {
    beginTime_ = ZanfoElapsedTimeStat::Begin();
    render_ = std::make_shared<ZanfoRecordRenderStat>();
    captureAcceptRate_ = std::make_shared<ZanfoSuccessRateStat>();
}

uint64_t ZanfoRecordStat::durationInMS() const {
    return ZanfoElapsedTimeStat::End(beginTime_);
}

ZanfoParamDict ZanfoRecordStat::toParam() const {
    // Before the first reset the report holds just the two frame counts, both 0.
    ZanfoParamDict params = render_ ? render_->toParam() : ZanfoParamDict{};
    const uint64_t accepted = captureAcceptRate_ ? captureAcceptRate_->successCount() : 0;
    const uint64_t refused = captureAcceptRate_ ? captureAcceptRate_->failCount() : 0;
    params.emplace_back("acfc", accepted);
    params.emplace_back("rcfc", refused);
    return params;
}

}  // namespace zanfo
