/*
 * Gives each effect an id from the sticker id generator and derives its icon path and name from
 * its path. The path helpers work on text alone and never look at the disk.
 */
#include "api/edit/objects/ZanfoEffect.h"

#include <string_view>

#include "api/edit/objects/ZanfoStickerIDGenerator.h"

namespace zanfo {
namespace {

// The path without trailing separators ("/" stays).
std::string_view EffectTrimmedPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// "/fx/glow//" gives "glow", "glow" gives itself, and "/" stays "/".
std::string EffectLastComponent(std::string_view path) {
    path = EffectTrimmedPath(path);
    if (path == "/") return std::string(path);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string EffectAppendComponent(std::string_view path, std::string_view component) {
    path = EffectTrimmedPath(path);
    if (path.empty()) return std::string(component);
    std::string joined(path);
    // Only the root still ends in a slash after trimming, so "/" gives "/icon.png" and not
    // "//icon.png".
    if (joined.back() != '/') joined += '/';
    joined += component;
    return joined;
}

}  // namespace

// Members are initialised in declaration order, so vid_ has to be declared before originVid_.
ZanfoEffect::ZanfoEffect()
    : vid_(static_cast<int32_t>(ZanfoStickerIDGenerator::GenerateNextId())), originVid_(vid_) {}

// originVid_ is left alone and keeps the id given at construction.
void ZanfoEffect::updateVid() {
    vid_ = static_cast<int32_t>(ZanfoStickerIDGenerator::GenerateNextId());
}

void ZanfoEffect::setFile(const std::string& path) {
    // The path is kept as given: "/fx/glow/" keeps its slash, while the icon becomes
    // "/fx/glow/icon.png" and the name "glow".
    path_ = path;
    icon_ = EffectAppendComponent(path, "icon.png");
    name_ = EffectLastComponent(path);
}

const ZanfoJSONPropertyTable& ZanfoEffect::PropertyTable() {
    using C = ZanfoEffect;
    static const ZanfoJSONPropertyTable kTable{nullptr,
                                               {MakeJSONProperty("path", &C::path, &C::setPath),
                                                MakeJSONProperty("icon", &C::icon, &C::setIcon),
                                                MakeJSONProperty("name", &C::name, &C::setName)}};
    return kTable;
}

}  // namespace zanfo
