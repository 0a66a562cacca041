#pragma once
// ZanfoVodPublishManager: the publishing manager of the older interface, kept for its place. It is
// not supported: init logs "Not supported now" and yields no object, so there is nothing to call.
// Thread contract: any thread.

#include <memory>

namespace zanfo {

class ZanfoVodPublishManager {
  public:
    // Always none, with the error line.
    static std::shared_ptr<ZanfoVodPublishManager> init();

  private:
    ZanfoVodPublishManager() = default;
};

}  // namespace zanfo
