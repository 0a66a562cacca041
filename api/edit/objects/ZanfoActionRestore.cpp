/*
 * Picks the concrete animation class from the "type" tag and hands it the whole dictionary. It
 * sits apart from the base's other code, which thus needs no include of the derived kinds.
 */
#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCustomAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"

namespace zanfo {

std::shared_ptr<ZanfoAction> ZanfoAction::actionWithRestore(const KTPDictionary* dictionary) {
    if (!dictionary) return nullptr;
    const std::optional<std::string> type = dictionary->pemrik_stringValueForKey("type");
    if (!type) return nullptr;
    // Tags are compared whole and with case, so "rotate" cannot catch "rotateTo" and the order of
    // the tests is free. A new kind needs its own line here, matching the tag it writes.
    if (*type == "move") return ZanfoMoveAction::initWithRestore(dictionary);
    if (*type == "scale") return ZanfoScaleAction::initWithRestore(dictionary);
    if (*type == "rotate") return ZanfoRotateAction::initWithRestore(dictionary);
    if (*type == "rotateTo") return ZanfoRotateToAction::initWithRestore(dictionary);
    if (*type == "rotateBy") return ZanfoRotateByAction::initWithRestore(dictionary);
    if (*type == "rotateRepeat") return ZanfoRotateRepeatAction::initWithRestore(dictionary);
    if (*type == "custom") return ZanfoCustomAction::initWithRestore(dictionary);
    if (*type == "alpha") return ZanfoAlphaAction::initWithRestore(dictionary);
    return nullptr;
}

}  // namespace zanfo
