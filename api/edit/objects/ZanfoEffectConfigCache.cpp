/*
 * Keeps configurations in an ordered map keyed by folder and parameter string. Lookups go through
 * a key of string views, which the transparent comparison accepts, so a find allocates no strings.
 */
#include "api/edit/objects/ZanfoEffectConfigCache.h"

#include <tuple>
#include <utility>

namespace zanfo {

bool ZanfoEffectConfigCache::Less::Compare(const KeyView& a, const KeyView& b) {
    // hasParams sits between the two strings so that no parameter string and an empty one stay
    // different keys: ("a", false, "") sorts before ("a", true, "").
    return std::tie(a.folder, a.hasParams, a.params) < std::tie(b.folder, b.hasParams, b.params);
}

ZanfoEffectConfigCache::KeyView ZanfoEffectConfigCache::ViewOf(
    std::string_view folder, const std::optional<std::string>& paramString) {
    return {folder, paramString.has_value(),
            paramString ? std::string_view(*paramString) : std::string_view()};
}

const ZanfoEffectConfigCache::Entry* ZanfoEffectConfigCache::find(
    std::string_view folder, const std::optional<std::string>& paramString) const {
    const auto found = entries_.find(ViewOf(folder, paramString));
    return found == entries_.end() ? nullptr : &found->second;
}

void ZanfoEffectConfigCache::keep(std::string_view folder,
                                  const std::optional<std::string>& paramString,
                                  const ZanfoEffectConfig* config,
                                  std::optional<std::string> paramsJson) {
    if (!config) return;
    const KeyView view = ViewOf(folder, paramString);
    // The map owns its strings because the view points into the caller's. Copying the
    // configuration keeps the caller's later changes out of the entry.
    entries_.insert_or_assign(
        Key{std::string(view.folder), view.hasParams, std::string(view.params)},
        Entry{config->copy(), std::move(paramsJson)});
}

}  // namespace zanfo
