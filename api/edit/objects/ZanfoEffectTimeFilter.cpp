/*
 * Restores a time effect from its dictionary and describes the same five fields in a property
 * table. Both factories run one reading path, so they cannot drift apart. A new field needs a line
 * in initWithRestore as well as an entry in the table.
 */
#include "api/edit/objects/ZanfoEffectTimeFilter.h"

#include "api/edit/objects/ZanfoRestoreValue.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectTimeFilter> ZanfoEffectTimeFilter::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto effect = std::make_shared<ZanfoEffectTimeFilter>();
    // Each read falls back to the new effect's own value, so a dictionary without "param" gives
    // 1.0, not 0.
    effect->startTime_ = ZanfoRestoreFloat(stored, "startTime", effect->startTime_);
    effect->endTime_ = ZanfoRestoreFloat(stored, "endTime", effect->endTime_);
    effect->type_ = ZanfoRestoreLong(stored, "type", effect->type_);
    effect->param_ = ZanfoRestoreFloat(stored, "param", effect->param_);
    effect->originDuration_ = ZanfoRestoreBool(stored, "originDuration", effect->originDuration_);
    return effect;
}

std::shared_ptr<ZanfoEffectTimeFilter> ZanfoEffectTimeFilter::initWithDictionary(
    const KTPDictionary* dictionary) {
    return initWithRestore(dictionary);
}

const ZanfoJSONPropertyTable& ZanfoEffectTimeFilter::PropertyTable() {
    using C = ZanfoEffectTimeFilter;
    // Built once, on the first call, and shared by all effects. Calling the base class's
    // PropertyTable() here makes sure that table exists before this one points to it.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("startTime", &C::startTime, &C::setStartTime),
         MakeJSONProperty("endTime", &C::endTime, &C::setEndTime),
         MakeJSONProperty("type", &C::type, &C::setType),
         MakeJSONProperty("param", &C::param, &C::setParam),
         MakeJSONProperty("originDuration", &C::originDuration, &C::setOriginDuration)}};
    return kTable;
}

}  // namespace zanfo
