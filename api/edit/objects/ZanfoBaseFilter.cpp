#include "api/edit/objects/ZanfoBaseFilter.h"

namespace zanfo {

void ZanfoBaseFilter::cloneFrom(const ZanfoBaseFilter*) {}

std::shared_ptr<ZanfoBaseFilter> ZanfoBaseFilter::copy() const {
    std::shared_ptr<ZanfoBaseFilter> filter = makeEmpty();
    filter->cloneFrom(this);
    return filter;
}

}  // namespace zanfo
