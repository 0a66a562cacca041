// Feeds outside bytes to the global track factory and to the animated paster's package
// dictionary: a track loaded from any object saves, and what it saved loads and saves again to the
// same text; a package dictionary (aimed at a folder that does not exist) is read without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/project/KTPGlobalTrack.h"

namespace {

using zanfo::KTPDictionary;
using zanfo::KTPGlobalTrack;
using zanfo::KTPValue;

std::string GlobalFuzzText(const std::shared_ptr<KTPDictionary>& dictionary) {
    std::optional<std::string> text = zanfo::KTPJSONString(KTPValue(dictionary), true);
    if (!text) abort();  // whatever was read has a JSON form
    return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4 << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<KTPValue> value = zanfo::KTPJSONParse(text);
    if (!value || !value->dictionary()) return 0;
    const std::shared_ptr<KTPDictionary> root = value->dictionary();

    const zanfo::ZanfoSize output{720, 1280};
    if (const auto track = KTPGlobalTrack::globalTrackWithDictionary(root.get(), output)) {
        const std::string first = GlobalFuzzText(track->saveToDictionary());
        const std::optional<KTPValue> saved = zanfo::KTPJSONParse(first);
        if (!saved || !saved->dictionary()) abort();
        const auto again =
            KTPGlobalTrack::globalTrackWithDictionary(saved->dictionary().get(), output);
        if (!again || again->type() != track->type()) abort();
        if (GlobalFuzzText(again->saveToDictionary()) != first) abort();
    }

    root->set("path", "/nonexistent/zanfo-fuzz-package");
    if (const auto paster = zanfo::ZanfoEffectPaster::initWithDict(root.get())) {
        paster->convertToRatioPasterSize();
        paster->convertActions();
    }
    return 0;
}
