/*
 * Builds and copies sets of actions and measures how deeply sets nest inside one another. Copying
 * goes through cloneFrom, which the mutable copy also uses. Members are held by shared pointer and
 * may form a cycle, so the depth count is bounded instead of trusting the structure to end.
 */
#include "api/edit/objects/ZanfoSetAction.h"

#include <unordered_set>

namespace zanfo {

ZanfoSetAction::ZanfoSetAction() {
    setP_repeatMode(-1);
    setP_fillAfter(-1);
    setP_fillBefore(-1);
    setP_startOffset(-1.0f);
    setP_duration(-1.0f);
    setP_startTime(-1.0f);
}

std::shared_ptr<ZanfoSetAction> ZanfoSetAction::initWithRestore(const KTPDictionary*) {
    return std::make_shared<ZanfoSetAction>();
}

int ZanfoSetAction::nestingDepth() const {
    // Level by level, each set once a level: members shared or a set holding itself stay cheap.
    int depth = 1;
    // A set holding one plain set starts at depth 1, finds the inner one, goes to 2, finds nothing
    // more and answers 2. A set holding itself finds itself each round until depth is 17, which
    // ends the loop.
    std::vector<const ZanfoSetAction*> level{this};
    while (depth <= kMaxNestingDepth) {
        std::vector<const ZanfoSetAction*> next;
        // Fresh for each level, so a set reachable at two depths still counts at the deeper one.
        std::unordered_set<const ZanfoSetAction*> seen;
        for (const ZanfoSetAction* set : level) {
            for (const std::shared_ptr<ZanfoAction>& member : set->subList_) {
                const auto* inner = dynamic_cast<const ZanfoSetAction*>(member.get());
                if (inner && seen.insert(inner).second) next.push_back(inner);
            }
        }
        if (next.empty()) break;
        ++depth;
        level = std::move(next);
    }
    return depth;
}

void ZanfoSetAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoAction::cloneFrom(source);
    const auto* set = dynamic_cast<const ZanfoSetAction*>(source);
    if (!set) return;
    subSetMode_ = set->subSetMode_;
    // Only the list is duplicated: a later setSubList on either set leaves the other's list alone.
    subList_ = set->subList_;
}

std::shared_ptr<ZanfoAction> ZanfoSetAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoSetAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoSetAction::actionDictionary() const {
    return std::make_shared<KTPDictionary>();
}

const ZanfoJSONPropertyTable& ZanfoSetAction::PropertyTable() {
    using C = ZanfoSetAction;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoAction::PropertyTable(),
        {MakeJSONProperty("subSetMode", &C::subSetMode, &C::setSubSetMode)}};
    return kTable;
}

}  // namespace zanfo
