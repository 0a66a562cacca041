// Actions restored from outside bytes, converted to the engine's frame-animation records and
// parsed by the engine. JSON text: an object is one action, restored from its dictionary form
// ("type") or, with "kind" 0 to 9, through the reflective model (the raw p_ markers included); an
// array is a set of its elements; a number n inside an array names the set n levels up, so sets
// can hold themselves. Checks the record's invariants: member counts match, sets nest at most
// ZanfoSetAction::kMaxNestingDepth deep, the kinds without keyframes carry none.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCustomAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/edit/objects/ZanfoWipeAction.h"

namespace {

using zanfo::KTPDictionary;
using zanfo::KTPValue;
using zanfo::ZanfoAction;
using zanfo::ZanfoSetAction;
using Record = zanfo::ZanfoNativeAnimationUtil::Record;

// Actions an input may build at most.
constexpr size_t kMaxActions = 2000;

std::shared_ptr<ZanfoAction> Reflective(int64_t kind, const KTPDictionary* d) {
    using zanfo::ZanfoJSONModel;
    switch (kind) {
        case 0:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoAlphaAction>(d);
        case 1:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoScaleAction>(d);
        case 2:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoMoveAction>(d);
        case 3:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoRotateRepeatAction>(d);
        case 4:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoRotateByAction>(d);
        case 5:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoRotateToAction>(d);
        case 6:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoWipeAction>(d);
        case 7:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoCustomAction>(d);
        case 8:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoSetAction>(d);
        case 9:
            return ZanfoJSONModel::initWithDictionary<zanfo::ZanfoRotateAction>(d);
        default:
            return nullptr;
    }
}

struct Builder {
    std::vector<std::shared_ptr<ZanfoSetAction>> sets;  // every set made, to break cycles
    std::vector<std::shared_ptr<ZanfoSetAction>> enclosing;
    size_t made = 0;

    std::shared_ptr<ZanfoAction> Build(const KTPValue& value) {
        if (++made > kMaxActions) return nullptr;
        if (const std::shared_ptr<KTPDictionary> d = value.dictionary()) {
            if (std::shared_ptr<ZanfoAction> restored = ZanfoAction::actionWithRestore(d.get())) {
                return restored;
            }
            const KTPValue* kind = d->find("kind");
            return kind ? Reflective(kind->int64Value(), d.get()) : nullptr;
        }
        const std::shared_ptr<zanfo::KTPArray> array = value.array();
        if (!array) return nullptr;
        auto set = std::make_shared<ZanfoSetAction>();
        sets.push_back(set);
        enclosing.push_back(set);
        std::vector<std::shared_ptr<ZanfoAction>> members;
        for (const KTPValue& item : array->items()) {
            if (item.isNumber()) {
                const uint64_t up = item.uint64Value();
                if (up < enclosing.size()) members.push_back(enclosing[enclosing.size() - 1 - up]);
                continue;
            }
            if (std::shared_ptr<ZanfoAction> member = Build(item)) members.push_back(member);
        }
        set->setSubList(std::move(members));
        enclosing.pop_back();
        return set;
    }
};

// The set levels of the record; aborts on a broken invariant.
int Check(const Record& record) {
    if (record.mSubCount != int32_t(record.mSubList.size())) abort();
    const uint32_t type = record.mAnimationType;
    if ((type == 6 || type == 7 || type == 8) && !record.mAnimationConfig.empty()) abort();
    int deepest = 0;
    for (const auto& member : record.mSubList) {
        if (!member) abort();
        deepest = std::max(deepest, Check(*member));
    }
    const int levels = type == 8 ? deepest + 1 : 0;
    if (levels > ZanfoSetAction::kMaxNestingDepth) abort();
    return levels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::optional<KTPValue> parsed =
        zanfo::KTPJSONParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    Builder builder;
    const std::shared_ptr<ZanfoAction> action = builder.Build(*parsed);
    if (action) {
        // Half the inputs convert against the editor's size first.
        if (size % 2 == 0)
            zanfo::ZanfoNativeAnimationUtil::updateActionDisplaySizeIfNeed(action, {640, 360});
        Check(*zanfo::ZanfoNativeAnimationUtil::converFrameAnimation(action));
        zanfo::ZanfoNativeAnimationUtil::nativeFrameParamfromAction(action);
    }
    for (const auto& set : builder.sets) set->setSubList({});
    return 0;
}
