/*
 * Keeps a tree of wrappers and the links between their actions in step. Structural changes go
 * through add or removeIf, which undo the affected links, edit the record list and link again.
 * Attachments, dependencies and parts are linked by the sub-wrapper's root action, so a new root
 * has to travel upward: updateRootAction tells the observers, and onRootActionChanged swaps the
 * pointer in their own action or passes the change on. Parents own sub-wrappers through shared
 * pointers while observers are held weakly, so the two directions form no ownership cycle.
 */
#include "engine/model/ActionWrapper.h"

#include <algorithm>

#include "engine/model/ActionGroup.h"
#include "engine/model/ActionSource.h"

namespace zerivo::nerbo {

namespace {

// Lets the const getSubActionWrappers return a reference for a type without records, without
// inserting into subs_.
const ActionWrapper::SubList kNoRecords;

// Index before which a record with `id` goes: before the first with a greater id.
size_t insertionIndex(const ActionWrapper::SubList& list, uint64_t id) {
    // Equal ids are passed over, so records with the same id stay in insertion order: for ids 10,
    // 20, 20, 30 a new 20 goes to index 3.
    size_t i = 0;
    while (i < list.size() && list[i].id <= id) ++i;
    return i;
}

}  // namespace

std::shared_ptr<ActionWrapper> ActionWrapper::Create(std::shared_ptr<ActionFactory> factory,
                                                     int32_t groupType) {
    if (!factory) return nullptr;
    return std::make_shared<ActionWrapper>(Token{}, std::move(factory), groupType);
}

std::shared_ptr<ActionWrapper> ActionWrapper::Create(std::shared_ptr<ActionFactory> factory,
                                                     ActionSource& source) {
    auto wrapper = Create(std::move(factory), source.getGroupType());
    // The stored id is what create(source) later searches by, so the same source finds this
    // wrapper again once it is linked.
    if (wrapper) source.setActionId(wrapper->getActionId());
    return wrapper;
}

// make_shared needs a public constructor; the private Token type steers callers to Create. Shared
// ownership is a precondition, because linking and getRootActionWrapper call shared_from_this.
ActionWrapper::ActionWrapper(Token, std::shared_ptr<ActionFactory> factory, int32_t groupType)
    : factory_(std::move(factory)) {
    action_ = groupType < 0 ? factory_->createAction()
                            : factory_->createActionGroup(static_cast<uint32_t>(groupType));
    rootAction_ = action_;
}

ActionWrapper::~ActionWrapper() {
    // Unlinks the own action from every other action of the factory and deletes it. The records
    // go after; their wrappers remove their own actions when nobody else holds them.
    if (factory_ && action_) factory_->removeAction(action_);
    action_ = nullptr;
    rootAction_ = nullptr;
}

std::shared_ptr<ActionWrapper> ActionWrapper::create(ActionSource& source) {
    // The search covers all link types, so a child already linked as one type is reused when it is
    // added as another.
    if (auto found = findSubActionWrapper(source.getActionId())) return found;
    return Create(factory_, source);
}

std::shared_ptr<ActionWrapper> ActionWrapper::create(int32_t groupType) {
    return Create(factory_, groupType);
}

std::shared_ptr<Option> ActionWrapper::getOption() const {
    return action_ ? action_->getOption() : nullptr;
}

void ActionWrapper::setOption(std::shared_ptr<Option> option) {
    if (action_) action_->setOption(std::move(option));
}

// The recursion ends at a wrapper without decorators. Its own action is the one getRootAction
// answers here, since updateRootAction follows the same last-decorator path.
std::shared_ptr<ActionWrapper> ActionWrapper::getRootActionWrapper() {
    const SubList& decorators = getSubActionWrappers(kDecorator);
    if (!decorators.empty()) return decorators.back().wrapper->getRootActionWrapper();
    return shared_from_this();
}

const ActionWrapper::SubList& ActionWrapper::getSubActionWrappers(uint32_t type) const {
    auto it = subs_.find(type);
    return it == subs_.end() ? kNoRecords : it->second;
}

bool ActionWrapper::add(uint32_t type, const std::shared_ptr<ActionWrapper>& sub, uint64_t id) {
    if (!sub || sub.get() == this || type > kPart) return false;
    if (type == kPart && !action_->RTTI_CastTo(ActionGroup::RTTI_GetClsId())) return false;
    // This may leave an empty list behind when a later check refuses the link; the readers treat
    // an empty list like a missing one.
    SubList& list = subs_[type];
    const uint64_t subId = sub->getActionId();
    for (const SubActionWrapper& record : list) {
        if (record.wrapper->getActionId() != subId) continue;
        if (record.id == id) return false;
        // A move is a removal followed by a fresh link: a dependency going from id 1 to id 3 loses
        // its old input and is bound again at slot 3. The call erases from the vector being
        // iterated, so the loop must end here. `list` stays valid because removeIf keeps the map
        // entry.
        removeWithId(type, subId);
        break;
    }
    // A wrapper whose actions already lead to this one would close a loop.
    if (sub->getRootAction()->reaches(action_)) return false;

    SubActionWrapper record;
    record.id = id;
    record.wrapper = sub;
    switch (type) {
        case kAttachment:
            // Reconnecting layer by layer keeps every layer's children in id order.
            disconnectAttachments();
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(insertionIndex(list, id)),
                        record);
            connectAttachments();
            return true;
        case kDecorator: {
            // Attachments come off first because the decorator ids decide which layer holds each
            // of them, and they go back last, when the new chain is complete. The old chain must
            // be undone before the insert, as disconnectDecorators finds each link through the
            // list's neighbours.
            disconnectAttachments();
            disconnectDecorators();
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(insertionIndex(list, id)),
                        record);
            connectDecorators();
            updateRootAction();
            connectAttachments();
            return true;
        }
        case kDependency:
            list.push_back(record);
            linkDependency(list.back());
            return true;
        case kPart:
            list.push_back(record);
            linkPart(list.back());
            return true;
        default:
            return false;
    }
}

std::shared_ptr<ActionWrapper> ActionWrapper::add(uint32_t type, ActionSource& source, uint64_t id,
                                                  bool* added) {
    auto sub = create(source);
    // False also covers a child that already sits there with the same id, which is the normal case
    // on repeated updates. The sub-wrapper is answered either way.
    const bool linked = add(type, sub, id);
    if (added) *added = linked;
    return sub;
}

void ActionWrapper::linkDependency(const SubActionWrapper& record) {
    // The id serves as texture slot and is narrowed to 32 bits, so it must fit in them. The root
    // action is bound rather than the own one, so that the sub-wrapper's decorators take effect;
    // the observer entry keeps that binding current.
    action_->setInput(record.wrapper->getRootAction(), static_cast<uint32_t>(record.id));
    record.wrapper->addRootActionObserver(shared_from_this(), kObserveInput);
}

void ActionWrapper::linkPart(const SubActionWrapper& record) {
    // add has already checked that the own action is a group before the record gets here.
    if (auto* group = static_cast<ActionGroup*>(action_->RTTI_CastTo(ActionGroup::RTTI_GetClsId())))
        group->addInnerAction(record.wrapper->getRootAction());
    record.wrapper->addRootActionObserver(shared_from_this(), kObservePart);
}

// Undoes connectDecorators and must run while the list still has the order it was connected in. It
// removes each predecessor's current root action, which is the bound one because the kObserveInput
// entries rebind it on each change.
void ActionWrapper::disconnectDecorators() {
    auto it = subs_.find(kDecorator);
    if (it == subs_.end()) return;
    const SubList& list = it->second;
    for (size_t i = 0; i < list.size(); ++i) {
        ActionWrapper* current = list[i].wrapper.get();
        if (i == 0) {
            current->action_->removeInput(action_);
        } else {
            ActionWrapper* previous = list[i - 1].wrapper.get();
            current->action_->removeInput(previous->getRootAction());
            previous->removeRootActionObserver(current, kObserveInput);
        }
        // connectDecorators registers this entry on the last decorator only; for the others the
        // removal finds nothing.
        current->removeRootActionObserver(this, kObserveDecoratorChain);
    }
}

// With own action A and decorators D1 and D2, D1 reads A at slot 0 and D2 reads D1's root at slot
// 0. D2 observes D1 to rebind its input, and this wrapper observes D2 because D2's root is its own
// root.
void ActionWrapper::connectDecorators() {
    auto it = subs_.find(kDecorator);
    if (it == subs_.end()) return;
    const SubList& list = it->second;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::shared_ptr<ActionWrapper>& current = list[i].wrapper;
        if (i == 0) {
            // The own action never changes, so the first decorator needs no observation.
            current->action_->setInput(action_, 0);
        } else {
            const std::shared_ptr<ActionWrapper>& previous = list[i - 1].wrapper;
            current->action_->setInput(previous->getRootAction(), 0);
            previous->addRootActionObserver(current, kObserveInput);
        }
    }
    if (!list.empty())
        list.back().wrapper->addRootActionObserver(shared_from_this(), kObserveDecoratorChain);
}

// Uses the layer remembered in each record instead of working it out again, so the detach reaches
// the action that really holds the attachment. A layer that has died is skipped, and its record is
// still reset for the next connect.
void ActionWrapper::disconnectAttachments() {
    auto it = subs_.find(kAttachment);
    if (it == subs_.end()) return;
    for (SubActionWrapper& record : it->second) {
        if (auto layer = record.attachedToRef.lock()) {
            if (layer->action_) layer->action_->detach(record.wrapper->getRootAction());
            record.wrapper->removeRootActionObserver(layer.get(), kObserveAttachment);
        }
        record.attachedTo = nullptr;
        record.attachedToRef.reset();
    }
}

void ActionWrapper::connectAttachments() {
    auto it = subs_.find(kAttachment);
    if (it == subs_.end()) return;
    const SubList& decorators = getSubActionWrappers(kDecorator);
    for (SubActionWrapper& record : it->second) {
        // With decorators 10 and 20, an attachment with id 5 stays on this wrapper, id 15 goes to
        // decorator 10 and id 20 to decorator 20. The early break relies on the decorators being
        // sorted by id.
        std::shared_ptr<ActionWrapper> layer = shared_from_this();
        for (const SubActionWrapper& decorator : decorators) {
            if (decorator.id > record.id) break;
            layer = decorator.wrapper;
        }
        layer->action_->attach(record.wrapper->getRootAction());
        record.attachedTo = layer.get();
        record.attachedToRef = layer;
        record.wrapper->addRootActionObserver(layer, kObserveAttachment);
    }
}

// Shared by the typed removals. `match` runs once in the search and again in the erase loop, so it
// must give the same answer both times.
bool ActionWrapper::removeIf(uint32_t type,
                             const std::function<bool(const ActionWrapper&)>& match) {
    auto it = subs_.find(type);
    if (it == subs_.end()) return false;
    SubList& list = it->second;
    const bool any = std::any_of(list.begin(), list.end(),
                                 [&](const SubActionWrapper& r) { return match(*r.wrapper); });
    // Without a match no link is touched and observers hear nothing; callers such as
    // ActionWrapperUpdater read false as an unchanged graph.
    if (!any) return false;
    // Keeps the removed wrappers alive until every link to their actions is gone.
    std::vector<std::shared_ptr<ActionWrapper>> removed;
    // Chains and layers are taken apart as a whole before the erase, because their links depend on
    // the full list. Dependencies and parts stand alone and are unlinked one by one in the loop.
    switch (type) {
        case kAttachment:
            disconnectAttachments();
            break;
        case kDecorator:
            disconnectAttachments();
            disconnectDecorators();
            break;
        default:
            break;
    }
    for (auto r = list.begin(); r != list.end();) {
        if (!match(*r->wrapper)) {
            ++r;
            continue;
        }
        ActionWrapper& sub = *r->wrapper;
        if (type == kDependency) {
            action_->removeInput(sub.getRootAction());
            sub.removeRootActionObserver(this, kObserveInput);
        } else if (type == kPart) {
            if (auto* group =
                    static_cast<ActionGroup*>(action_->RTTI_CastTo(ActionGroup::RTTI_GetClsId())))
                if (sub.getRootAction()) group->RemoveInnerActionById(sub.getRootAction()->getId());
            sub.removeRootActionObserver(this, kObservePart);
        }
        // Must come before the erase, which drops the record's own reference.
        removed.push_back(r->wrapper);
        r = list.erase(r);
    }
    if (type == kDecorator) {
        connectDecorators();
        // Falls back to the own action when no decorator is left. Observers receive the old root
        // as a plain pointer, possibly one owned by a wrapper in `removed`, so that vector has to
        // outlive this call.
        updateRootAction();
        connectAttachments();
    } else if (type == kAttachment) {
        connectAttachments();
    }
    return true;
}

bool ActionWrapper::removeWithId(uint32_t type, uint64_t actionId) {
    return removeIf(type,
                    [actionId](const ActionWrapper& w) { return w.getActionId() == actionId; });
}

bool ActionWrapper::removeWithId(uint64_t actionId) {
    // A wrapper linked under two types loses one link per call: as attachment and part, it first
    // loses the attachment.
    for (uint32_t type : {kAttachment, kDecorator, kDependency, kPart})
        if (removeWithId(type, actionId)) return true;
    return false;
}

bool ActionWrapper::removeWithIds(const std::set<uint64_t>& actionIds) {
    bool any = false;
    // The call stands left of `||` so that an earlier success does not short-circuit the remaining
    // removals.
    for (uint64_t id : actionIds) any = removeWithId(id) || any;
    return any;
}

bool ActionWrapper::removeWithTag(uint32_t type, int32_t tag) {
    return removeIf(type, [tag](const ActionWrapper& w) {
        // A sub-wrapper without an option matches no tag.
        auto option = w.getOption();
        return option && option->tag == tag;
    });
}

bool ActionWrapper::remove(uint32_t type) {
    return removeIf(type, [](const ActionWrapper&) { return true; });
}

bool ActionWrapper::remove() {
    bool any = false;
    // Decorators go last, so their removal finds no attachments left to move to another layer.
    for (uint32_t type : {kAttachment, kDependency, kPart, kDecorator}) any = remove(type) || any;
    return any;
}

bool ActionWrapper::checkIsSubAction(uint64_t actionId, uint32_t type) const {
    const SubList& list = getSubActionWrappers(type);
    return std::any_of(list.begin(), list.end(), [actionId](const SubActionWrapper& r) {
        return r.wrapper->getActionId() == actionId;
    });
}

std::shared_ptr<ActionWrapper> ActionWrapper::findSubActionWrapper(uint64_t actionId) const {
    // getActionId answers 0 for a wrapper without an action, so 0 must not count as a match.
    if (actionId == 0) return nullptr;
    for (const auto& [type, list] : subs_)
        for (const SubActionWrapper& record : list)
            if (record.wrapper->getActionId() == actionId) return record.wrapper;
    return nullptr;
}

void ActionWrapper::addRootActionObserver(const std::shared_ptr<ActionWrapper>& observer,
                                          uint32_t type) {
    if (!observer) return;
    // Drops expired entries on the way.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [](const Observer& o) { return o.ref.expired(); }),
                     observers_.end());
    for (const Observer& o : observers_)
        if (o.type == type && o.raw == observer.get()) return;
    observers_.push_back({type, observer.get(), observer});
}

// Matches type as well as address: a sub-wrapper linked to the same parent as dependency and part
// keeps its kObservePart entry when the dependency goes.
void ActionWrapper::removeRootActionObserver(const ActionWrapper* observer, uint32_t type) {
    observers_.erase(
        std::remove_if(observers_.begin(), observers_.end(),
                       [&](const Observer& o) { return o.type == type && o.raw == observer; }),
        observers_.end());
}

void ActionWrapper::updateRootAction() {
    const SubList& decorators = getSubActionWrappers(kDecorator);
    Action* next = decorators.empty() ? action_ : decorators.back().wrapper->getRootAction();
    // An unchanged root ends the propagation here.
    if (next == rootAction_) return;
    Action* old = rootAction_;
    // Set before the calls, so an observer that reads getRootAction during its callback gets the
    // new root.
    rootAction_ = next;
    // The loop runs over a copy, so a callback may change observers_ without invalidating it; lock
    // skips observers that have died and holds the others for the call.
    const std::vector<Observer> observers = observers_;
    for (const Observer& o : observers) {
        if (auto observer = o.ref.lock()) observer->onRootActionChanged(o.type, old, next);
    }
}

void ActionWrapper::onRootActionChanged(uint32_t type, Action* oldRoot, Action* newRoot) {
    if (!action_) return;
    switch (type) {
        case kObserveInput: {
            // The slot must be read before removeInput drops the binding. If the old root sat at
            // slot 2, the new one is bound at 2; an old root that is no input here changes
            // nothing.
            const uint32_t slot = action_->getInputSlot(oldRoot);
            if (slot == Action::kNoSlot || !newRoot) return;
            // The new root keeps the texture slot of the old binding.
            action_->removeInput(oldRoot);
            action_->setInput(newRoot, slot);
            return;
        }
        case kObserveAttachment:
            action_->replaceAttachment(oldRoot, newRoot);
            return;
        case kObservePart:
            if (auto* group =
                    static_cast<ActionGroup*>(action_->RTTI_CastTo(ActionGroup::RTTI_GetClsId())))
                group->replaceInnerAction(oldRoot, newRoot);
            return;
        case kObserveDecoratorChain:
            // The two pointers are not needed, as the root is taken afresh from the last
            // decorator. This carries a change up several levels: if X is the last decorator of Y
            // and Y a dependency of Z, a new root of X becomes Y's root, and Z then rebinds its
            // input.
            updateRootAction();
            return;
        default:
            return;
    }
}

}  // namespace zerivo::nerbo
