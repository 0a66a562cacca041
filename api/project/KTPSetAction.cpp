/*
 * Converts a set of actions, with the sets nested in it, to and from a dictionary and a public
 * ZanfoSetAction. Members go through the general action functions, whatever their kind. The depth
 * is checked before members are saved, taken over or handed out, so a set that contains itself is
 * stopped before its members are walked. Loading passes a level down through level_ instead, as
 * the tree is not built yet.
 */
#include "api/project/KTPSetAction.h"

#include <unordered_set>

#include "api/edit/objects/ZanfoSetAction.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kSetActionTag = "KTPSetAction";

}  // namespace

int KTPSetAction::nestingDepth() const {
    // Level by level, each set once a level, so shared members and cycles stay cheap.
    int depth = 1;
    std::vector<const KTPSetAction*> level{this};
    while (depth <= kMaxSetDepth) {
        std::vector<const KTPSetAction*> next;
        // Fresh for each level: if A holds B and C, C holds B, and B holds a set D, the path A, C,
        // B, D has depth 4 (limit permitting), and remembering B across levels would report 3.
        std::unordered_set<const KTPSetAction*> seen;
        for (const KTPSetAction* set : level) {
            for (const std::shared_ptr<KTPAction>& member : set->subList_) {
                // A missing member or an action that is no set gives null here and adds no depth.
                const auto* inner = dynamic_cast<const KTPSetAction*>(member.get());
                if (inner && seen.insert(inner).second) next.push_back(inner);
            }
        }
        if (next.empty()) break;
        // A set containing itself never leaves the next level empty, so the loop condition ends
        // the count at kMaxSetDepth + 1.
        ++depth;
        level = std::move(next);
    }
    return depth;
}

std::shared_ptr<KTPDictionary> KTPSetAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPAction::saveToDictionary();
    dictionary->pemrik_setInt(static_cast<int32_t>(subSetMode_), "Mode");
    if (nestingDepth() > kMaxSetDepth) {
        UMB_LOGE(kSetActionTag, "sets nested deeper than %d; members not written", kMaxSetDepth);
        // An empty list keeps the key present; the mode already written stays.
        dictionary->pemrik_setObject(KTPValue(std::make_shared<KTPArray>()), "ActionList");
        return dictionary;
    }
    dictionary->pemrik_setObject(KTPValue(saveActions(subList_)), "ActionList");
    return dictionary;
}

void KTPSetAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    subSetMode_ = static_cast<uint64_t>(read.pemrik_intValueForKey("Mode"));
    // Cleared before the list is looked up, so a dictionary without one leaves an empty set and a
    // reload does not add to old members.
    subList_.clear();
    std::shared_ptr<KTPArray> list = read.pemrik_arrayValueForKey("ActionList");
    if (!list) return;
    const ZanfoSize outputSize{read.pemrik_floatValueForKey("OutputWidth"),
                               read.pemrik_floatValueForKey("OutputHeight")};
    for (const KTPValue& element : list->items()) {
        std::shared_ptr<KTPDictionary> nested = element.dictionary();
        if (!nested) {
            UMB_LOGW(kSetActionTag, "\"ActionList\" element is no object; skipped");
            continue;
        }
        // level_ must be set before loading, since members are read at level_ + 1; a null result
        // adds nothing.
        if (std::shared_ptr<KTPAction> action = loadActionOrRaw(nested, outputSize, level_ + 1))
            subList_.push_back(std::move(action));
    }
}

void KTPSetAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPAction::updateWithNativeAction(action);
    const auto* set = dynamic_cast<const ZanfoSetAction*>(action.get());
    if (!set) return;
    subSetMode_ = set->subSetMode();
    subList_.clear();
    if (set->nestingDepth() > kMaxSetDepth) {
        UMB_LOGE(kSetActionTag, "public set nested deeper than %d; members left out", kMaxSetDepth);
        return;
    }
    for (const std::shared_ptr<ZanfoAction>& member : set->subList()) {
        if (std::shared_ptr<KTPAction> nested = actionWithNativeAction(member))
            subList_.push_back(std::move(nested));
    }
}

void KTPSetAction::fillNativeAction(ZanfoAction& action) const {
    KTPAction::fillNativeAction(action);
    auto* set = dynamic_cast<ZanfoSetAction*>(&action);
    if (!set) return;
    set->setSubSetMode(subSetMode_);
    std::vector<std::shared_ptr<ZanfoAction>> members;
    if (nestingDepth() > kMaxSetDepth) {
        UMB_LOGE(kSetActionTag, "sets nested deeper than %d; members left out", kMaxSetDepth);
    } else {
        for (const std::shared_ptr<KTPAction>& nested : subList_) {
            if (!nested) continue;
            if (const std::shared_ptr<ZanfoAction>& member = nested->nativeAction())
                members.push_back(member);
        }
    }
    // Called in both cases, so a set nested too deep passes an empty list instead of leaving the
    // members the public object had.
    set->setSubList(std::move(members));
}

std::shared_ptr<ZanfoAction> KTPSetAction::toNativeAction() const {
    auto action = std::make_shared<ZanfoSetAction>();
    fillNativeAction(*action);
    return action;
}

}  // namespace zanfo
