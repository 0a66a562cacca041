// Feeds outside bytes through the older project file's dictionary forms: JSON text whose top
// level, and every member that is an object, is restored as each effect, paster, image, caption,
// caption sticker and roll-caption kind and written again. Every written form has JSON text; for
// the kinds whose readers keep what they read, a second pass writes the same text as the first.
// Animated stickers are left out: their restore reads the template folder the input names.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"

namespace {

using zanfo::KTPDictionary;
using zanfo::KTPValue;
using Form = std::function<std::shared_ptr<KTPDictionary>(const KTPDictionary*)>;

struct Kind {
    Form form;
    bool stable;  // a second pass writes what the first wrote
};

template <typename T>
Form ByRestore() {
    return [](const KTPDictionary* d) -> std::shared_ptr<KTPDictionary> {
        auto object = T::initWithRestore(d);
        return object ? object->toDictionary() : nullptr;
    };
}

template <typename T>
Form ByDictionary() {
    return [](const KTPDictionary* d) -> std::shared_ptr<KTPDictionary> {
        auto object = T::initWithDictionary(d);
        return object ? object->toDictionary() : nullptr;
    };
}

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {ByRestore<zanfo::ZanfoEffectFilter>(), true},
        {ByDictionary<zanfo::ZanfoEffectFilter>(), true},
        {ByRestore<zanfo::ZanfoEffectTimeFilter>(), true},
        {ByRestore<zanfo::ZanfoEffectBlurBackground>(), true},
        {ByRestore<zanfo::ZanfoEffectRunningDisplayMode>(), true},
        {ByDictionary<zanfo::ZanfoEffectMusic>(), true},
        {ByDictionary<zanfo::ZanfoEffectDub>(), true},
        {ByDictionary<zanfo::ZanfoEffectMV>(), true},
        {ByRestore<zanfo::ZanfoEffectImage>(), false},
        {ByRestore<zanfo::ZanfoEffectSubtitle>(), false},
        {ByRestore<zanfo::ZanfoEffectPaster>(), false},
        {ByRestore<zanfo::ZanfoEffectStaticImage>(), false},
        {ByRestore<zanfo::ZanfoEffectCaption>(), false},
        {ByRestore<zanfo::ZanfoCaptionSticker>(), false},
        {[](const KTPDictionary* d) {
             return zanfo::ZanfoRollCaptionItemStyle::itemWithDict(d)->toDictionary();
         },
         false},
    };
    return kinds;
}

std::string Text(const std::shared_ptr<KTPDictionary>& form) {
    std::optional<std::string> text = zanfo::KTPJSONString(KTPValue(form), false);
    if (!text) abort();  // every written form has JSON text
    return *text;
}

// The form written from the text's object.
std::shared_ptr<KTPDictionary> Again(const Kind& kind, const std::string& text) {
    const std::optional<KTPValue> parsed = zanfo::KTPJSONParse(text);
    if (!parsed || !parsed->dictionary()) abort();
    return kind.form(parsed->dictionary().get());
}

void Check(const KTPDictionary& input) {
    for (const Kind& kind : Kinds()) {
        const std::shared_ptr<KTPDictionary> first = kind.form(&input);
        if (!first) continue;
        const std::string once = Text(first);
        const std::shared_ptr<KTPDictionary> second = Again(kind, once);
        if (!second) abort();
        if (!kind.stable) continue;
        if (Text(second) != once) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::optional<KTPValue> parsed =
        zanfo::KTPJSONParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->dictionary()) return 0;
    const std::shared_ptr<KTPDictionary> top = parsed->dictionary();
    Check(*top);
    for (const auto& [key, value] : top->entries()) {
        if (const std::shared_ptr<KTPDictionary> member = value.dictionary()) Check(*member);
    }
    return 0;
}
