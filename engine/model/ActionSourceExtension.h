#pragma once
// ActionSourceExtension: a source that presents another source's action (its origin): the action
// id, update, group type and option calls all forward to the origin. Without an origin the id is
// 0, the group type -1, updateAction answers a clean result and updateOption the given option.
// Thread contract: as ActionSource.
// Casts: RTTI_CastTo answers ActionSourceExtension's and ActionSource's class ids.

#include <cstdint>
#include <memory>

#include "engine/model/ActionSource.h"

namespace zerivo::nerbo {

class ActionSourceExtension : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(ActionSourceExtension)

    ActionSourceExtension() = default;
    explicit ActionSourceExtension(std::shared_ptr<ActionSource> origin);
    ~ActionSourceExtension() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    uint64_t getActionId() const override;
    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override;
    int32_t getGroupType() const override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;
    void setActionId(uint64_t id) override;

    const std::shared_ptr<ActionSource>& getOrigin() const { return origin_; }
    // Refuses (answers false, keeps the old origin) an origin whose chain leads back here.
    bool setOrigin(std::shared_ptr<ActionSource> origin);
    // The innermost origin that is not itself an extension (empty when there is no origin).
    std::shared_ptr<ActionSource> getOriginSource() const;

  private:
    std::shared_ptr<ActionSource> origin_;
};

}  // namespace zerivo::nerbo
