// Feeds outside bytes to the font effect template reader as a folder's config.json, then turns the
// colour words into colours, parses the input itself as a colour text and applies the folder to a
// caption (as font effect and as bubble template) so the merge sees every value let through.
#include <cstdint>
#include <string_view>

#include "engine/model/Caption.h"
#include "engine/model/Color.h"
#include "engine/model/FontEffectTemplate.h"
#include "engine/model/ParseHexColor.h"
#include "engine/tools/fuzz/PackageFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    zerivo::nerbo::Color color;
    color.set(zerivo::nerbo::ParseHexColor(
        std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16)));
    auto& folder = zerivo::fuzz::PackageFolder::Instance();
    if (!folder.Write(data, size)) return 0;
    zerivo::nerbo::FontEffectTemplate effect;
    if (zerivo::nerbo::ReadFontEffectTemplate(effect, folder.path()) == 0) {
        color.set(effect.color);
        (void)color.toARGB();
    }
    zerivo::nerbo::Caption caption;
    caption.setOutlineWidth(300);
    caption.setFontEffectTemplatePath(folder.path());
    caption.setBubbleEffectTemplatePath(folder.path());
    caption.prepareTextGeneratorData(1280, 720);
    caption.prepareRenderData(1280, 720);
    caption.setFontEffectTemplatePath("");
    caption.setBubbleEffectTemplatePath("");
    return 0;
}
