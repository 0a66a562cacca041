// Feeds outside bytes as one track's JSON object through every track loader of the project file,
// and as a whole timeline: load, save, load the saved text again, save: both saves must give the
// same text. The object is also read as an animated paster's package dictionary, aimed at a folder
// that does not exist. Public stickers are not built (they would open whatever file the input
// names). Loaders that take the output size get it again on the second load, as the timeline
// hands it to them; it is the input's own "OutputWidth" and "OutputHeight" when it has them, else
// 720x1280.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/project/KTPAudioTrack.h"
#include "api/project/KTPEffectTrack.h"
#include "api/project/KTPGlobalTrack.h"
#include "api/project/KTPPipVideoTrack.h"
#include "api/project/KTPStickerTrack.h"
#include "api/project/KTPTimeline.h"
#include "api/project/KTPVideoTrack.h"

namespace {

using zanfo::KTPDictionary;
using zanfo::KTPValue;
using zanfo::ZanfoSize;
using Track = std::shared_ptr<zanfo::KTPDataProtocol>;
using Dict = const KTPDictionary*;

// A loader of the project file's tracks: nothing when the dictionary names no kind it knows.
struct TrackEntryPoint {
    const char* name;
    Track (*load)(Dict dictionary, ZanfoSize outputSize);
};

// Adapters from a loader to the table's form.
template <auto Load>
Track WithOutputSize(Dict dictionary, ZanfoSize outputSize) {
    return Load(dictionary, outputSize);
}
template <auto Load>
Track WithoutOutputSize(Dict dictionary, ZanfoSize) {
    return Load(dictionary);
}
// The timeline takes the output size from its configuration, in whole pixels (0 out of range).
int32_t TimelineSide(double side) {
    return side >= -2147483648.0 && side <= 2147483647.0 ? static_cast<int32_t>(side) : 0;
}
Track TimelineWithOutputSize(Dict dictionary, ZanfoSize outputSize) {
    auto config = std::make_shared<zanfo::KTPConfig>();
    config->setOutputWidth(TimelineSide(outputSize.width));
    config->setOutputHeight(TimelineSide(outputSize.height));
    auto timeline = std::make_shared<zanfo::KTPTimeline>();
    timeline->setConfig(config);
    timeline->loadFromDictionary(dictionary);
    return timeline;
}

// Every track loader, one line each.
constexpr TrackEntryPoint kTrackEntryPoints[] = {
    {"main", WithOutputSize<&zanfo::KTPVideoTrack::VideoTrackWithDictionary>},
    {"pip", WithOutputSize<&zanfo::KTPPipVideoTrack::VideoTrackWithDictionary>},
    {"audio", WithoutOutputSize<&zanfo::KTPAudioTrack::initWithDictionary>},
    {"effect", WithoutOutputSize<&zanfo::KTPEffectTrack::effectTrackWithDictionary>},
    {"global", WithOutputSize<&zanfo::KTPGlobalTrack::globalTrackWithDictionary>},
    {"sticker", WithOutputSize<&zanfo::KTPStickerTrack::pasterTrackWithDictionary>},
    {"timeline", TimelineWithOutputSize},
};

std::string TrackText(const Track& track) {
    std::optional<std::string> text =
        zanfo::KTPJSONString(KTPValue(track->saveToDictionary()), true);
    if (!text) abort();  // whatever was loaded has a JSON form
    return *text;
}

[[noreturn]] void TrackUnstable(const char* entry, const std::string& first,
                                const std::string& second) {
    fprintf(stderr, "%s track changed through its saved text:\n%s\n---\n%s\n", entry, first.c_str(),
            second.c_str());
    abort();
}

ZanfoSize TrackOutputSize(const KTPDictionary& d) {
    if (!d.pemrik_numberValueForKey("OutputWidth") || !d.pemrik_numberValueForKey("OutputHeight"))
        return {720.0, 1280.0};
    return {d.pemrik_floatValueForKey("OutputWidth"), d.pemrik_floatValueForKey("OutputHeight")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const std::optional<KTPValue> value =
        zanfo::KTPJSONParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value || !value->dictionary()) return 0;
    const std::shared_ptr<KTPDictionary> root = value->dictionary();
    const ZanfoSize outputSize = TrackOutputSize(*root);
    for (const TrackEntryPoint& entry : kTrackEntryPoints) {
        const Track track = entry.load(root.get(), outputSize);
        if (!track) continue;
        const std::string first = TrackText(track);
        const std::optional<KTPValue> saved = zanfo::KTPJSONParse(first);
        if (!saved || !saved->dictionary()) abort();
        const Track again = entry.load(saved->dictionary().get(), outputSize);
        if (!again) TrackUnstable(entry.name, first, "(nothing)");
        if (const std::string second = TrackText(again); second != first)
            TrackUnstable(entry.name, first, second);
    }
    root->set("path", "/nonexistent/zanfo-fuzz-package");
    if (const auto paster = zanfo::ZanfoEffectPaster::initWithDict(root.get())) {
        paster->convertToRatioPasterSize();
        paster->convertActions();
    }
    return 0;
}
