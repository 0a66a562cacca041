#include "sdk/native/NerboLogObserver.h"

#include <memory>

#include "engine/base/StatManager.h"

namespace zerivo::nerbo {

umb_stat::StatManager* NerboLogObserver::CreateStatManager() {
    // Ownership crosses the logger's interface as a raw pointer; DestroyStatManager takes it back.
    return std::make_unique<umb_stat::StatManager>().release();
}

void NerboLogObserver::DestroyStatManager(umb_stat::StatManager* manager) {
    std::unique_ptr<umb_stat::StatManager> owned(manager);
}

}  // namespace zerivo::nerbo
