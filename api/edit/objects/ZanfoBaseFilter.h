#pragma once
// The base of the whole-timeline filter models chosen through the editor's filter manager (the
// look-up-table and shader filters). copy makes a new filter of the receiver's own class that
// takes the receiver's settings through cloneFrom; cloneFrom takes the settings of a filter of the
// same class and nothing from any other. The base has no settings.
//
// Not thread-safe: a filter belongs to the thread that drives the editor. Held by std::shared_ptr.

#include <memory>

namespace zanfo {

class ZanfoBaseFilter {
  public:
    virtual ~ZanfoBaseFilter() = default;

    virtual void cloneFrom(const ZanfoBaseFilter* other);
    std::shared_ptr<ZanfoBaseFilter> copy() const;

  protected:
    // A plain filter of the receiver's class.
    virtual std::shared_ptr<ZanfoBaseFilter> makeEmpty() const = 0;
};

}  // namespace zanfo
