#pragma once
// The base of the whole-timeline filter models chosen through the editor's filter manager (the
// look-up-table and shader filters). copy makes a new filter of the receiver's own class that
// takes the receiver's settings through cloneFrom, without an update delegate; cloneFrom takes the
// settings of a filter of the same class, silently, and nothing from any other. The base has no
// settings. A setter that changes a setting tells the update delegate (held weakly: the
// controller) with the kind of change.
//
// Not thread-safe: a filter belongs to the thread that drives the editor. Held by std::shared_ptr.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoBaseFilterUpdateDelegate.h"

namespace zanfo {

class ZanfoBaseFilter {
  public:
    virtual ~ZanfoBaseFilter() = default;

    virtual void cloneFrom(const ZanfoBaseFilter* other);
    std::shared_ptr<ZanfoBaseFilter> copy() const;

    std::shared_ptr<ZanfoBaseFilterUpdateDelegate> updateDelegate() const {
        return updateDelegate_.lock();
    }
    void setUpdateDelegate(std::weak_ptr<ZanfoBaseFilterUpdateDelegate> delegate) {
        updateDelegate_ = std::move(delegate);
    }

  protected:
    // A plain filter of the receiver's class.
    virtual std::shared_ptr<ZanfoBaseFilter> makeEmpty() const = 0;
    // Tells the update delegate, when there is one, of a stored change.
    void notifyUpdate(int32_t type);

  private:
    std::weak_ptr<ZanfoBaseFilterUpdateDelegate> updateDelegate_;
};

}  // namespace zanfo
