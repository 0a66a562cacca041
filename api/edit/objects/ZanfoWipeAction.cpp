/*
 * Creates and copies wipe actions and lists their two settings in a property table linked to the
 * one of ZanfoAction.
 */
#include "api/edit/objects/ZanfoWipeAction.h"

namespace zanfo {

std::shared_ptr<ZanfoWipeAction> ZanfoWipeAction::initWithRestore(const KTPDictionary*) {
    return std::make_shared<ZanfoWipeAction>();
}

// The base part is copied first; a null source or another kind of model then leaves wipeMode_ and
// direction_ unchanged.
void ZanfoWipeAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoAction::cloneFrom(source);
    const auto* wipe = dynamic_cast<const ZanfoWipeAction*>(source);
    if (!wipe) return;
    wipeMode_ = wipe->wipeMode_;
    direction_ = wipe->direction_;
}

// Copies through cloneFrom, so a field added to the class must be added there or copies lose it.
std::shared_ptr<ZanfoAction> ZanfoWipeAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoWipeAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoWipeAction::actionDictionary() const {
    return std::make_shared<KTPDictionary>();
}

const ZanfoJSONPropertyTable& ZanfoWipeAction::PropertyTable() {
    using C = ZanfoWipeAction;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoAction::PropertyTable(),
        {MakeJSONProperty("wipeMode", &C::wipeMode, &C::setWipeMode),
         MakeJSONProperty("direction", &C::direction, &C::setDirection)}};
    return kTable;
}

}  // namespace zanfo
