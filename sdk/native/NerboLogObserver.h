#pragma once
// What the product installs in the logger (LogManager::SetObserver): the maker of the statistics
// managers that upload the log. Each made manager is a bare facade of the statistics pipeline,
// owned by the caller (the upload executor configures it) until handed back to
// DestroyStatManager, which deletes it. Stateless; safe from any thread.

#include "engine/core/log/LogManager.h"

namespace zerivo::nerbo {

class NerboLogObserver final : public umb_logger::LogObserver {
  public:
    umb_stat::StatManager* CreateStatManager() override;
    // Null does nothing.
    void DestroyStatManager(umb_stat::StatManager* manager) override;
};

}  // namespace zerivo::nerbo
