#pragma once
// What a render model reports its changes to (its controller): one call per change, with the
// change bits and the old and new value (none for a caption's own properties, reported as 0).
// Called on the model's thread.

#include <cstdint>

#include "api/edit/objects/ZanfoRenderModel.h"

namespace zanfo {

class ZanfoRenderModelDelegate {
  public:
    virtual ~ZanfoRenderModelDelegate() = default;
    virtual void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeType,
                                    const ZanfoRenderValue& from, const ZanfoRenderValue& to) = 0;
};

}  // namespace zanfo
