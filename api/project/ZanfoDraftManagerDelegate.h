#pragma once
// Told by a ZanfoDraftManager that its list changed: on the manager's thread, before the changing
// operation returns, with a copy of the new list. The manager holds its delegate weakly; the one
// operation is optional (the default does nothing).

#include <memory>
#include <vector>

namespace zanfo {

class ZanfoDraft;
class ZanfoDraftManager;

class ZanfoDraftManagerDelegate {
  public:
    virtual ~ZanfoDraftManagerDelegate() = default;

    virtual void onZanfoDraftManager(ZanfoDraftManager& manager,
                                     const std::vector<std::shared_ptr<ZanfoDraft>>& draftList) {
        (void)manager;
        (void)draftList;
    }
};

}  // namespace zanfo
