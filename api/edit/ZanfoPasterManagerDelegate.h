#pragma once
// Told by the paster manager before it deletes a controller (listed or not). Optional: the default
// does nothing.
//
// Thread contract: the main queue. The manager holds its delegate weakly.

#include <memory>

namespace zanfo {

class ZanfoPasterController;

class ZanfoPasterManagerDelegate {
  public:
    virtual ~ZanfoPasterManagerDelegate() = default;

    virtual void pasterManagerWillDeletePasterController(
        const std::shared_ptr<ZanfoPasterController>&) {}
};

}  // namespace zanfo
