#pragma once
// ActionUpdateResult: what one update pass of the scene model asks of the render side: either a
// rebuild of the node trees, or new options by action id for the nodes that exist. Once marked
// for rebuild a result stays so and collects no options.
// Thread contract: not locked; lives for one update pass on the layout's thread.

#include <cstdint>
#include <map>
#include <memory>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

class ActionUpdateResult {
  public:
    using OptionMap = std::map<uint64_t, std::shared_ptr<Option>>;

    bool needRebuild() const { return rebuild_; }
    // Sets the rebuild flag and drops every collected option.
    void markRebuild();
    // Records `option` for `actionId`, replacing an earlier one; ignored when a rebuild is
    // marked, the option is empty or the id is 0.
    void addOption(std::shared_ptr<Option> option, uint64_t actionId);
    // A rebuild on either side wins; otherwise the other's options are recorded here, replacing
    // entries with the same id.
    void merge(const ActionUpdateResult& other);
    const OptionMap& getOptions() const { return options_; }
    // True when a rebuild is marked or at least one option is recorded.
    bool isChanged() const { return rebuild_ || !options_.empty(); }

  private:
    bool rebuild_ = false;
    OptionMap options_;
};

}  // namespace zerivo::nerbo
