// Feeds outside bytes through the sticker-track factory: JSON text to a track at a fixed output
// size, saved, read again and saved again; both saves must give the same text. Public stickers
// are not built (they would open whatever file the input names).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPStickerTrack.h"

namespace {

constexpr zanfo::ZanfoSize kStickerFuzzOutput{720.0, 1280.0};

std::string StickerFuzzText(const std::shared_ptr<zanfo::KTPDictionary>& dictionary) {
    std::optional<std::string> text = zanfo::KTPJSONString(zanfo::KTPValue(dictionary), true);
    if (!text) abort();  // whatever was read has a JSON form
    return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4 << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<zanfo::KTPValue> value = zanfo::KTPJSONParse(text);
    // Input the JSON layer reads but cannot write back (escapes of lone surrogates) is its
    // own concern, not the tracks'.
    if (!value || !value->dictionary() || !zanfo::KTPJSONString(*value, false)) return 0;
    using zanfo::KTPStickerTrack;
    const auto track =
        KTPStickerTrack::pasterTrackWithDictionary(value->dictionary().get(), kStickerFuzzOutput);
    if (!track) return 0;
    const std::string first = StickerFuzzText(track->saveToDictionary());
    const std::optional<zanfo::KTPValue> parsed = zanfo::KTPJSONParse(first);
    if (!parsed || !parsed->dictionary()) abort();
    const auto again =
        KTPStickerTrack::pasterTrackWithDictionary(parsed->dictionary().get(), kStickerFuzzOutput);
    if (!again || StickerFuzzText(again->saveToDictionary()) != first) abort();
    track->updateTrackId(7);
    track->allResources();
    return 0;
}
