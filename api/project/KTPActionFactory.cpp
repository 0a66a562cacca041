/*
 * Makes project actions from stored dictionaries or from public actions. The two reading entries
 * start at level 1 and pass to loaders that check the "Type" tag, create an object of that kind
 * and let it load itself. The opposite direction goes by the class of the public object instead of
 * a tag. Both ways refuse a set deeper than kMaxSetDepth with an error log and a null result, so
 * callers have to expect null.
 */
#include <array>
#include <string_view>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCustomAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/edit/objects/ZanfoWipeAction.h"
#include "api/project/KTPAction.h"
#include "api/project/KTPAlphaAction.h"
#include "api/project/KTPCustomAction.h"
#include "api/project/KTPRotateAction.h"
#include "api/project/KTPScaleAction.h"
#include "api/project/KTPSetAction.h"
#include "api/project/KTPTranslateAction.h"
#include "api/project/KTPWipeAction.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kActionFactoryTag = "KTPAction";

// The kinds by tag, in the order the tags are compared.
constexpr std::array<std::string_view, 9> kActionTypes = {
    KTPAlphaAction::kType,    KTPScaleAction::kType,    KTPTranslateAction::kType,
    KTPRotateToAction::kType, KTPRotateByAction::kType, KTPRotateRepeatAction::kType,
    KTPWipeAction::kType,     KTPCustomAction::kType,   KTPSetAction::kType};

// Must cover the same tags as kActionTypes: loadAction checks a tag against that array first and
// then uses this result without a null test. A kind added here alone would never be reached.
std::shared_ptr<KTPAction> NewActionOfType(std::string_view type) {
    if (type == KTPAlphaAction::kType) return std::make_shared<KTPAlphaAction>();
    if (type == KTPScaleAction::kType) return std::make_shared<KTPScaleAction>();
    if (type == KTPTranslateAction::kType) return std::make_shared<KTPTranslateAction>();
    if (type == KTPRotateToAction::kType) return std::make_shared<KTPRotateToAction>();
    if (type == KTPRotateByAction::kType) return std::make_shared<KTPRotateByAction>();
    if (type == KTPRotateRepeatAction::kType) return std::make_shared<KTPRotateRepeatAction>();
    if (type == KTPWipeAction::kType) return std::make_shared<KTPWipeAction>();
    if (type == KTPCustomAction::kType) return std::make_shared<KTPCustomAction>();
    if (type == KTPSetAction::kType) return std::make_shared<KTPSetAction>();
    return nullptr;
}

// Compares the whole tag, case included: "alpha" matches, "Alpha" does not. A missing or
// non-string tag arrives as nullopt and counts as unknown.
bool IsActionType(const std::optional<std::string>& type) {
    if (!type) return false;
    for (std::string_view known : kActionTypes) {
        if (*type == known) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<KTPAction> KTPAction::actionWithDictionary(const KTPDictionary* dictionary,
                                                           ZanfoSize outputSize) {
    return loadAction(dictionary, outputSize, 1);
}

std::shared_ptr<KTPAction> KTPAction::actionOrRawWithDictionary(
    const std::shared_ptr<KTPDictionary>& dictionary, ZanfoSize outputSize) {
    return loadActionOrRaw(dictionary, outputSize, 1);
}

std::shared_ptr<KTPAction> KTPAction::loadAction(const KTPDictionary* dictionary,
                                                 ZanfoSize outputSize, int level) {
    if (!dictionary) return nullptr;
    const std::optional<std::string> type = dictionary->pemrik_stringValueForKey("Type");
    if (!IsActionType(type)) return nullptr;
    std::shared_ptr<KTPAction> action = NewActionOfType(*type);
    auto* set = dynamic_cast<KTPSetAction*>(action.get());
    if (set) {
        // A set at level kMaxSetDepth still loads, and one at kMaxSetDepth + 1 is refused. Other
        // kinds are not checked, so an alpha action at that deeper level loads.
        if (level > kMaxSetDepth) {
            UMB_LOGE(kActionFactoryTag, "action set nested deeper than %d; refused", kMaxSetDepth);
            return nullptr;
        }
        // Given before loadFromDictionary, so the set already knows its own level while it loads.
        set->setNestingLevel(level);
    }
    // Only moves and sets read the output size; the others load without a copy.
    if (!set && !dynamic_cast<KTPTranslateAction*>(action.get())) {
        action->loadFromDictionary(dictionary);
        return action;
    }
    // The size goes into a local copy so that it never reaches the caller's dictionary. The copy
    // ends with this call, so a kind must not keep the pointer it loads from.
    KTPDictionary sized(*dictionary);
    sized.pemrik_setFloat(outputSize.width, "OutputWidth");
    sized.pemrik_setFloat(outputSize.height, "OutputHeight");
    action->loadFromDictionary(&sized);
    return action;
}

std::shared_ptr<KTPAction> KTPAction::loadActionOrRaw(
    const std::shared_ptr<KTPDictionary>& dictionary, ZanfoSize outputSize, int level) {
    if (!dictionary) return nullptr;
    const std::optional<std::string> type = dictionary->pemrik_stringValueForKey("Type");
    // A known tag ends here even when loadAction answers null, so a set refused for its depth is
    // not kept as a raw action.
    if (IsActionType(type)) return loadAction(dictionary.get(), outputSize, level);
    UMB_LOGW(kActionFactoryTag, "action of unknown type \"%s\" kept as it was read",
             type ? type->c_str() : "(none)");
    return std::make_shared<KTPRawAction>(dictionary);
}

std::shared_ptr<KTPAction> KTPAction::actionWithNativeAction(
    const std::shared_ptr<ZanfoAction>& action) {
    // A dynamic_cast of null gives null, so without an action every test below fails and null is
    // returned with no warning. Each cast also accepts subclasses: a class derived from another
    // one listed here has to be tested before its base.
    ZanfoAction* native = action.get();
    if (dynamic_cast<ZanfoMoveAction*>(native))
        return initWithNativeAction<KTPTranslateAction>(action);
    if (dynamic_cast<ZanfoAlphaAction*>(native))
        return initWithNativeAction<KTPAlphaAction>(action);
    if (dynamic_cast<ZanfoScaleAction*>(native))
        return initWithNativeAction<KTPScaleAction>(action);
    if (dynamic_cast<ZanfoRotateToAction*>(native))
        return initWithNativeAction<KTPRotateToAction>(action);
    if (dynamic_cast<ZanfoRotateByAction*>(native))
        return initWithNativeAction<KTPRotateByAction>(action);
    if (dynamic_cast<ZanfoRotateRepeatAction*>(native))
        return initWithNativeAction<KTPRotateRepeatAction>(action);
    if (dynamic_cast<ZanfoWipeAction*>(native)) return initWithNativeAction<KTPWipeAction>(action);
    if (dynamic_cast<ZanfoCustomAction*>(native))
        return initWithNativeAction<KTPCustomAction>(action);
    if (auto* set = dynamic_cast<ZanfoSetAction*>(native)) {
        // Checked before the conversion starts, so a refused set leaves no half-built project
        // action.
        if (set->nestingDepth() > kMaxSetDepth) {
            UMB_LOGE(kActionFactoryTag, "public action set nested deeper than %d; refused",
                     kMaxSetDepth);
            return nullptr;
        }
        return initWithNativeAction<KTPSetAction>(action);
    }
    if (native) {
        UMB_LOGW(kActionFactoryTag, "public action of animation type %lld has no project kind",
                 static_cast<long long>(native->animationType()));
    }
    return nullptr;
}

}  // namespace zanfo
