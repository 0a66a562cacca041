#pragma once
// What a whole-timeline filter tells of each change of a setting (its controller): the filter and
// the kind of change (0 for the look-up-table filter's intensity). Called synchronously on the
// filter's thread after the new value is stored.

#include <cstdint>

namespace zanfo {

class ZanfoBaseFilter;

class ZanfoBaseFilterUpdateDelegate {
  public:
    virtual ~ZanfoBaseFilterUpdateDelegate() = default;
    virtual void onZanfoBaseFilterUpdate(ZanfoBaseFilter& filter, int32_t type) = 0;
};

}  // namespace zanfo
