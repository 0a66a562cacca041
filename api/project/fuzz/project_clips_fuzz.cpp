// Feeds outside bytes to the clip records and the records a clip holds: JSON text, and its
// top-level object as a clip effect, an action, a list holder ("Effects", "Actions"), a main, a
// picture-in-picture and an audio clip, through every factory of the table below. Each load is
// saved, loaded and saved again: both saves give the same text. Each record is also turned into its
// public object and back, and must keep that very object. Then every key of the object is given a
// value of each JSON kind in turn and the whole is run again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPAction.h"
#include "api/project/KTPAudioTrackClip.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPPipVideoTrackClip.h"
#include "api/project/KTPTransitionEffect.h"
#include "api/project/KTPVideoTrackClip.h"

namespace {

using zanfo::KTPAction;
using zanfo::KTPArray;
using zanfo::KTPAudioTrackClip;
using zanfo::KTPDictionary;
using zanfo::KTPEffect;
using zanfo::KTPPipVideoTrackClip;
using zanfo::KTPValue;
using zanfo::KTPVideoTrackClip;
using zanfo::ZanfoSize;

// Loads a record (or a list of them) from the dictionary and saves it; nothing when nothing was
// made. A clip class reads its own "OutputWidth" and "OutputHeight".
using ClipsRoundTrip = std::shared_ptr<KTPDictionary> (*)(const std::shared_ptr<KTPDictionary>&,
                                                          ZanfoSize);

std::shared_ptr<KTPDictionary> SavedEffect(const std::shared_ptr<KTPEffect>& effect) {
    return effect ? effect->saveToDictionary() : nullptr;
}

std::shared_ptr<KTPDictionary> SavedAction(const std::shared_ptr<KTPAction>& action) {
    return action ? action->saveToDictionary() : nullptr;
}

const ClipsRoundTrip kClipsRoundTrips[] = {
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize) {
        return SavedEffect(KTPEffect::effectWithDictionary(d.get()));
    },
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize) {
        return SavedEffect(KTPEffect::effectOrRawWithDictionary(d));
    },
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize size) {
        return SavedAction(KTPAction::actionWithDictionary(d.get(), size));
    },
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize size) {
        return SavedAction(KTPAction::actionOrRawWithDictionary(d, size));
    },
    // A holder's lists, read as a clip reads them: "Effects" element by element, "Actions"
    // through the action list loader.
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize size) {
        auto saved = std::make_shared<KTPDictionary>();
        auto effects = std::make_shared<KTPArray>();
        if (const std::shared_ptr<KTPArray> list = d->pemrik_arrayValueForKey("Effects")) {
            for (const KTPValue& item : list->items()) {
                if (const std::shared_ptr<KTPDictionary> element = item.dictionary())
                    effects->pemrik_addObject(
                        KTPValue(SavedEffect(KTPEffect::effectOrRawWithDictionary(element))));
            }
        }
        saved->pemrik_setObject(KTPValue(effects), "Effects");
        const std::shared_ptr<KTPArray> actions = d->pemrik_arrayValueForKey("Actions");
        saved->pemrik_setObject(
            KTPValue(KTPAction::saveActions(KTPAction::actionsWithArray(actions.get(), size))),
            "Actions");
        return saved;
    },
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize) {
        return KTPVideoTrackClip::initWithDictionary(d.get())->saveToDictionary();
    },
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize) {
        return KTPPipVideoTrackClip::initWithDictionary(d.get())->saveToDictionary();
    },
    [](const std::shared_ptr<KTPDictionary>& d, ZanfoSize) {
        return KTPAudioTrackClip::initWithDictionary(d.get())->saveToDictionary();
    },
};

// The output size is never saved; the second load gets the input's, as a track hands it over.
constexpr const char* kClipsTransientKeys[] = {"OutputWidth", "OutputHeight"};

std::string ClipsText(const std::shared_ptr<KTPDictionary>& dictionary) {
    std::optional<std::string> text = zanfo::KTPJSONString(KTPValue(dictionary), true);
    if (!text) abort();  // a record read from text has a text form
    return *text;
}

// Load, save, load, save: the two saves are the same text.
void CheckClipsRoundTrip(ClipsRoundTrip roundTrip, const std::shared_ptr<KTPDictionary>& input,
                         ZanfoSize size) {
    const std::shared_ptr<KTPDictionary> saved = roundTrip(input, size);
    if (!saved) return;
    const std::string first = ClipsText(saved);
    const std::optional<KTPValue> parsed = zanfo::KTPJSONParse(first);
    if (!parsed || !parsed->dictionary()) abort();
    const std::shared_ptr<KTPDictionary> reloaded = parsed->dictionary();
    for (const char* key : kClipsTransientKeys) {
        const KTPValue* value = input->pemrik_fetchDataForKey(key);
        if (value && !reloaded->pemrik_fetchDataForKey(key)) reloaded->set(key, *value);
    }
    const std::shared_ptr<KTPDictionary> again = roundTrip(reloaded, size);
    if (!again || ClipsText(again) != first) abort();
}

// Record to public object and back: the new record holds that object and saves as text.
void CheckPublicObjects(const std::shared_ptr<KTPDictionary>& input, ZanfoSize size) {
    if (const std::shared_ptr<KTPEffect> effect = KTPEffect::effectOrRawWithDictionary(input)) {
        if (const std::shared_ptr<zanfo::ZanfoJSONModel> native = effect->nativeEffect()) {
            ClipsText(native->toDictionary());
            std::shared_ptr<KTPEffect> copy;
            if (const auto transition =
                    std::dynamic_pointer_cast<zanfo::ZanfoTransitionEffect>(native)) {
                copy = zanfo::KTPTransitionEffect::projectTransitionEffect(transition);
            } else {
                copy = KTPEffect::effectWithDictionary(effect->saveToDictionary().get());
                if (copy) copy->updateWithEffect(native);
            }
            if (copy) {
                if (copy->nativeEffect() != native) abort();
                ClipsText(copy->saveToDictionary());
            }
        }
    }
    if (const std::shared_ptr<KTPAction> action =
            KTPAction::actionWithDictionary(input.get(), size)) {
        const std::shared_ptr<zanfo::ZanfoAction> native = action->nativeAction();
        if (!native || action->nativeAction() != native) abort();  // built once, then kept
        ClipsText(native->toDictionary());
        if (const std::shared_ptr<KTPAction> copy = KTPAction::actionWithNativeAction(native)) {
            if (copy->nativeAction() != native) abort();
            ClipsText(copy->saveToDictionary());
        }
    }

    // Clip records: the public object made from the record, and a record made from it keeps it.
    const std::shared_ptr<KTPVideoTrackClip> main =
        KTPVideoTrackClip::initWithDictionary(input.get());
    const std::shared_ptr<zanfo::ZanfoClip> clip = main->toNativeClip();
    const std::shared_ptr<KTPVideoTrackClip> mainCopy = KTPVideoTrackClip::initWithClip(clip);
    if (mainCopy->nativeClip() != clip) abort();
    ClipsText(mainCopy->saveToDictionary());

    const std::shared_ptr<KTPPipVideoTrackClip> pip =
        KTPPipVideoTrackClip::initWithDictionary(input.get());
    const auto controller = std::make_shared<zanfo::ZanfoPipClipController>(pip->toNativeClip());
    const std::shared_ptr<KTPPipVideoTrackClip> pipCopy =
        KTPPipVideoTrackClip::initWithPipClipController(controller);
    if (pipCopy->editorClipController() != controller ||
        pipCopy->toNativeClip() != controller->clip())
        abort();
    ClipsText(pipCopy->saveToDictionary());

    const std::shared_ptr<KTPAudioTrackClip> audio =
        KTPAudioTrackClip::initWithDictionary(input.get());
    const std::shared_ptr<zanfo::ZanfoEffectMusic> music = audio->toNativeAudio();
    const std::shared_ptr<KTPAudioTrackClip> audioCopy = KTPAudioTrackClip::initWithAudio(music);
    if (audioCopy->nativeAudio() != music) abort();
    ClipsText(audioCopy->saveToDictionary());
}

void RunClips(const std::shared_ptr<KTPDictionary>& input) {
    const ZanfoSize size{input->pemrik_floatValueForKey("OutputWidth"),
                         input->pemrik_floatValueForKey("OutputHeight")};
    for (ClipsRoundTrip roundTrip : kClipsRoundTrips) CheckClipsRoundTrip(roundTrip, input, size);
    CheckPublicObjects(input, size);
}

// A value of each JSON kind, the numeric text among them.
std::vector<KTPValue> WrongKinds() {
    return {KTPValue(),
            KTPValue::Bool(true),
            KTPValue::Int(-1),
            KTPValue::UInt(UINT64_MAX),
            KTPValue::Double(-1e300),
            KTPValue("1e999"),
            KTPValue(" 12.7x"),
            KTPValue(std::make_shared<KTPArray>()),
            KTPValue(std::make_shared<KTPDictionary>())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4 << 20)) return 0;
    const std::optional<KTPValue> value =
        zanfo::KTPJSONParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value || !value->dictionary()) return 0;
    const std::shared_ptr<KTPDictionary> input = value->dictionary();
    RunClips(input);

    // Every key of a small object with a value of every kind, one key at a time.
    if (size > 8192 || input->size() > 32) return 0;
    static const std::vector<KTPValue> kinds = WrongKinds();
    for (size_t i = 0; i < input->size(); ++i) {
        for (const KTPValue& wrong : kinds) {
            auto changed = std::make_shared<KTPDictionary>(*input);
            changed->set(input->entries()[i].first, wrong);
            RunClips(changed);
        }
    }
    return 0;
}
