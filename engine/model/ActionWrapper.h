#pragma once
// ActionWrapper: one node of the scene model's second graph. It owns one action made by its
// layout's ActionFactory (an ActionGroup when the group type is >= 0; removed from the factory
// when the wrapper dies) and links other wrappers to it:
// - attachments (type 0, ordered by id): their root actions hang under the own action of the
//   last decorator whose id is not greater, or under this wrapper's own action;
// - decorators (type 1, ordered by id): a chain; each takes the previous one's root action (the
//   own action for the first) as input slot 0; the last one's root action is this wrapper's root;
// - dependencies (type 2, insertion order): inputs of the own action at texture slot = id;
// - parts (type 3, insertion order): inner actions of the own action, only when it is a group.
// A sub-wrapper whose root action changes tells its observers, which relink it (a rebound
// input keeps the texture slot of its old binding).
// Thread contract: not locked; used on the layout's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

class ActionSource;

class ActionWrapper : public std::enable_shared_from_this<ActionWrapper> {
    struct Token {};

  public:
    enum SubType : uint32_t { kAttachment = 0, kDecorator = 1, kDependency = 2, kPart = 3 };
    enum ObserverType : uint32_t {
        kObserveInput = 0,
        kObserveAttachment = 1,
        kObservePart = 2,
        kObserveDecoratorChain = 3,
    };

    struct SubActionWrapper {
        // Order key of attachments and decorators; texture slot of a dependency.
        uint64_t id = 0;
        std::shared_ptr<ActionWrapper> wrapper;
        // For an attachment: the layer wrapper whose own action holds it.
        ActionWrapper* attachedTo = nullptr;
        std::weak_ptr<ActionWrapper> attachedToRef;
    };
    using SubList = std::vector<SubActionWrapper>;

    // A wrapper with a new action of `factory` (a plain action when groupType < 0). Null for a
    // null factory.
    static std::shared_ptr<ActionWrapper> Create(std::shared_ptr<ActionFactory> factory,
                                                 int32_t groupType);
    // The same with the source's group type; the source then takes the new action's id.
    static std::shared_ptr<ActionWrapper> Create(std::shared_ptr<ActionFactory> factory,
                                                 ActionSource& source);

    ActionWrapper(Token, std::shared_ptr<ActionFactory> factory, int32_t groupType);
    ~ActionWrapper();
    ActionWrapper(const ActionWrapper&) = delete;
    ActionWrapper& operator=(const ActionWrapper&) = delete;

    // The sub-wrapper (any type) whose own action id is the source's, else a new wrapper for it.
    std::shared_ptr<ActionWrapper> create(ActionSource& source);
    std::shared_ptr<ActionWrapper> create(int32_t groupType);

    Action* getAction() const { return action_; }
    Action* getRootAction() const { return rootAction_; }
    uint64_t getActionId() const { return action_ ? action_->getId() : 0; }
    std::shared_ptr<Option> getOption() const;
    void setOption(std::shared_ptr<Option> option);
    const std::shared_ptr<ActionFactory>& getFactory() const { return factory_; }

    // The last decorator's root-action wrapper (recursively), or this wrapper.
    std::shared_ptr<ActionWrapper> getRootActionWrapper();

    // Links `sub` as `type` under `id`. False when nothing was linked: null or self, an unknown
    // type, the same wrapper already there with the same id, a part on a plain action. The same
    // wrapper with another id is moved.
    bool add(uint32_t type, const std::shared_ptr<ActionWrapper>& sub, uint64_t id);
    // create(source), then add; `added` (may be null) tells whether it was linked.
    std::shared_ptr<ActionWrapper> add(uint32_t type, ActionSource& source, uint64_t id,
                                       bool* added);

    // Removal of the records of `type` whose wrapper's own action id (or option tag) matches.
    bool removeWithId(uint32_t type, uint64_t actionId);
    // Types 0, 1, 2, 3 in turn; stops at the first that removed something.
    bool removeWithId(uint64_t actionId);
    bool removeWithIds(const std::set<uint64_t>& actionIds);
    bool removeWithTag(uint32_t type, int32_t tag);
    bool remove(uint32_t type);
    // Types 0, 2, 3, then 1.
    bool remove();

    bool checkIsSubAction(uint64_t actionId, uint32_t type) const;
    // The sub-wrapper of any type whose own action id is `actionId`, or null.
    std::shared_ptr<ActionWrapper> findSubActionWrapper(uint64_t actionId) const;
    // The records of `type` (empty for unknown types).
    const SubList& getSubActionWrappers(uint32_t type) const;

    // `observer` is told (per `type`) when this wrapper's root action changes. One live entry per
    // (type, observer).
    void addRootActionObserver(const std::shared_ptr<ActionWrapper>& observer, uint32_t type);
    void removeRootActionObserver(const ActionWrapper* observer, uint32_t type);

  private:
    struct Observer {
        uint32_t type;
        ActionWrapper* raw;
        std::weak_ptr<ActionWrapper> ref;
    };

    bool removeIf(uint32_t type, const std::function<bool(const ActionWrapper&)>& match);
    void linkDependency(const SubActionWrapper& record);
    void linkPart(const SubActionWrapper& record);
    void connectDecorators();
    void disconnectDecorators();
    void connectAttachments();
    void disconnectAttachments();
    void updateRootAction();
    void onRootActionChanged(uint32_t type, Action* oldRoot, Action* newRoot);

    std::shared_ptr<ActionFactory> factory_;
    Action* action_ = nullptr;
    Action* rootAction_ = nullptr;
    std::map<uint32_t, SubList> subs_;
    std::vector<Observer> observers_;
};

}  // namespace zerivo::nerbo
