#pragma once
// ActionSource: a scene-model object that a layout puts on the render canvas through an
// ActionWrapper. updateAction refreshes the wrapper's option for the layout's size and answers
// what the render side must do: rebuild the node trees, or re-apply new options by action id.
//
// The default updateAction asks updateOption for the option; a different object than the
// wrapper's current one is set on the wrapper and marks a rebuild, the same object changed in
// place (and recorded with ActionUpdateResult::addOption) gives an option-only update.
// The action id is 0 until a wrapper is made for the source (ActionWrapper::Create).
// Thread contract: not locked; used on the layout's thread. The action id alone may also be
// read from other threads (it is atomic).
// Casts: RTTI_CastTo answers ActionSource's class id; derived classes add their own.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/plugin/RTTI.h"
#include "engine/model/ActionUpdateResult.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

class ActionWrapper;

class ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(ActionSource)

    ActionSource() = default;
    ActionSource(const ActionSource&) = delete;
    ActionSource& operator=(const ActionSource&) = delete;

    virtual void* RTTI_CastTo(uint64_t clsId);
    virtual uint64_t getActionId() const { return actionId_.load(std::memory_order_relaxed); }
    virtual ~ActionSource();
    // Always answers a result (clean for a null wrapper).
    virtual std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                             uint32_t height);
    // < 0: the wrapper makes a plain action; 0 to 4: an action group of that type.
    virtual int32_t getGroupType() const { return -1; }
    // The source's option for these sizes, given the wrapper's current one (may be empty).
    // Answer `option` itself (changed in place, recorded in `result` under the action id) for an
    // option-only update, or another object for a rebuild. The base answers `option` unchanged.
    virtual std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option,
                                                 uint32_t width, uint32_t height,
                                                 ActionUpdateResult* result);
    virtual void setActionId(uint64_t id) { actionId_.store(id, std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> actionId_{0};
};

}  // namespace zerivo::nerbo
