/*
 * Folds each finite sample into the running figures; the first one accepted sets both extremes, so
 * marking 5 then 3 leaves minimum 3, maximum 5.
 */
#include "api/record/ZanfoValueStat.h"

#include <cmath>

#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

void ZanfoValueStat::mark(double value) {
    if (!std::isfinite(value)) {
        ZANFO_RECORD_LOGW("value stat: refused a value that is not finite");
        return;
    }
    const bool first = totalCount_ == 0;
    totalCount_ += 1;
    totalValue_ += value;
    if (first || value < minValue_) minValue_ = value;
    if (first || value > maxValue_) maxValue_ = value;
}

}  // namespace zanfo
