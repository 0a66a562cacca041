#pragma once
// What a filter controller reports its updates to (the filter manager): once per change made
// outside an edit, and once when an edit ends or is cancelled. Optional: the default does nothing.
// Called synchronously on the controller's thread; the controller touches nothing of itself after
// the call, so the receiver may let it go.

namespace zanfo {

class ZanfoBaseFilterController;

class ZanfoBaseFilterControllerInnerDelegate {
  public:
    virtual ~ZanfoBaseFilterControllerInnerDelegate() = default;
    virtual void onZanfoBaseFilterControllerDidUpdate(ZanfoBaseFilterController& /*controller*/) {}
};

}  // namespace zanfo
