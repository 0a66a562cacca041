#pragma once
// What shows the whole-timeline filters of a filter manager (ZanfoFilterRender; in the editor the
// editor itself, which hands each request to its filter render): add, remove or update the filter
// of a controller. Each answers 0 on success, else a negative code. Called on the manager's thread;
// a result is final when the call returns.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoBaseFilterController.h"

namespace zanfo {

class ZanfoIFilterRender {
  public:
    virtual ~ZanfoIFilterRender() = default;
    virtual int32_t render_addFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) = 0;
    virtual int32_t render_removeFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) = 0;
    virtual int32_t render_updateFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) = 0;
};

}  // namespace zanfo
