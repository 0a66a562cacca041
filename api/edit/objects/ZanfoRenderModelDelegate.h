#pragma once
// What a render model reports its changes to (its controller), both calls optional:
// - the fine-grained report, once per stored change, with its change bit and the old and new value
//   (a caption's own properties report bit 0 with no values);
// - the merged report, once per outermost change group, with the OR of every bit it held.
// Called synchronously on the model's thread before the setter returns.

#include <cstdint>

#include "api/edit/objects/ZanfoRenderModel.h"

namespace zanfo {

class ZanfoRenderModelDelegate {
  public:
    virtual ~ZanfoRenderModelDelegate() = default;
    virtual void onZanfoRenderModel(ZanfoRenderModel& /*model*/, uint64_t /*changeType*/,
                                    const ZanfoRenderValue& /*from*/,
                                    const ZanfoRenderValue& /*to*/) {}
    virtual void onZanfoRenderModel(ZanfoRenderModel& /*model*/, uint64_t /*changeTypes*/) {}
};

}  // namespace zanfo
