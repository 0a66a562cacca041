/*
 * Adds the package path to what the base filter clones; a source of another filter kind leaves the
 * path unchanged.
 */
#include "api/edit/objects/ZanfoShaderFilter.h"

namespace zanfo {

void ZanfoShaderFilter::cloneFrom(const ZanfoBaseFilter* other) {
    ZanfoBaseFilter::cloneFrom(other);
    if (const auto* shader = dynamic_cast<const ZanfoShaderFilter*>(other)) path_ = shader->path_;
}

std::shared_ptr<ZanfoBaseFilter> ZanfoShaderFilter::makeEmpty() const {
    return std::make_shared<ZanfoShaderFilter>();
}

}  // namespace zanfo
