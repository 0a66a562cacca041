/*
 * Creates four elapsed-time statistics on demand and flattens them into one parameter list. The
 * non-const accessors fill an empty slot, while toParam only looks at the slots, so reporting
 * never brings a timing into being.
 */
#include "api/record/ZanfoRecordRenderStat.h"

#include "api/record/ZanfoElapsedTimeStat.h"

namespace zanfo {
namespace render_stat_detail {

// Returns a reference to the slot passed in, here a member, so it is valid only as long as the
// owning object. The threshold is applied on creation alone; later reads leave it as it is.
const std::shared_ptr<ZanfoElapsedTimeStat>& MadeOnRead(std::shared_ptr<ZanfoElapsedTimeStat>& stat,
                                                        uint64_t slowThreshold) {
    if (!stat) {
        stat = std::make_shared<ZanfoElapsedTimeStat>();
        stat->setSlowThresholdValue(slowThreshold);
    }
    return stat;
}

void AppendCustom(ZanfoParamDict& params, const std::shared_ptr<ZanfoElapsedTimeStat>& stat,
                  const char* avgKey, const char* maxKey) {
    // A timing nobody has read adds no keys at all, whereas one that was read adds both, even
    // without samples.
    if (!stat) return;
    params.emplace_back(avgKey, stat->avgTime());
    params.emplace_back(maxKey, stat->slowestTime());
}

}  // namespace render_stat_detail

const std::shared_ptr<ZanfoElapsedTimeStat>& ZanfoRecordRenderStat::inner() {
    return render_stat_detail::MadeOnRead(inner_, kInnerSlowThresholdMs);
}

const std::shared_ptr<ZanfoElapsedTimeStat>& ZanfoRecordRenderStat::customT2T() {
    return render_stat_detail::MadeOnRead(customT2T_, 0);
}

const std::shared_ptr<ZanfoElapsedTimeStat>& ZanfoRecordRenderStat::customB2T() {
    return render_stat_detail::MadeOnRead(customB2T_, 0);
}

const std::shared_ptr<ZanfoElapsedTimeStat>& ZanfoRecordRenderStat::customB2B() {
    return render_stat_detail::MadeOnRead(customB2B_, 0);
}

ZanfoParamDict ZanfoRecordRenderStat::toParam() const {
    // Stands in for a missing inner_, so its five keys are present in every report. It has to
    // outlive the reference bound on the next line.
    const ZanfoElapsedTimeStat none;
    const ZanfoElapsedTimeStat& inner = inner_ ? *inner_ : none;
    ZanfoParamDict params;
    params.emplace_back("airc", inner.avgTime());
    params.emplace_back("mirc", inner.slowestTime());
    params.emplace_back("rfc", inner.totalCount());
    params.emplace_back("rd", inner.totalTime());
    params.emplace_back("src", inner.slowCount());
    render_stat_detail::AppendCustom(params, customT2T_, "attrc", "mttrc");
    render_stat_detail::AppendCustom(params, customB2T_, "abtrc", "mbtrc");
    render_stat_detail::AppendCustom(params, customB2B_, "abbrc", "mbbrc");
    return params;
}

}  // namespace zanfo
