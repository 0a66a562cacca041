#include "api/edit/KeepAliveUntilMainThread.h"

#include "engine/core/task/MainQueue.h"

namespace zanfo {

bool KeepAliveUntilMainThread::Hold(std::shared_ptr<void> target) {
    auto holder = std::make_shared<KeepAliveUntilMainThread>();
    holder->setTarget(std::move(target));
    // The task owns the holder; a refused task is destroyed at once, dropping the target here.
    return avbase::MainQueue::Async(AVBASE_FROM_HERE, [holder] { holder->setTarget(nullptr); }) ==
           avbase::kTaskOk;
}

}  // namespace zanfo
