/*
 * Copies a filter by cloning its settings into a blank one from makeEmpty, and passes change
 * reports to the update delegate while it still exists.
 */
#include "api/edit/objects/ZanfoBaseFilter.h"

namespace zanfo {

void ZanfoBaseFilter::cloneFrom(const ZanfoBaseFilter*) {}

std::shared_ptr<ZanfoBaseFilter> ZanfoBaseFilter::copy() const {
    std::shared_ptr<ZanfoBaseFilter> filter = makeEmpty();
    filter->cloneFrom(this);
    return filter;
}

void ZanfoBaseFilter::notifyUpdate(int32_t type) {
    if (std::shared_ptr<ZanfoBaseFilterUpdateDelegate> delegate = updateDelegate_.lock()) {
        delegate->onZanfoBaseFilterUpdate(*this, type);
    }
}

}  // namespace zanfo
