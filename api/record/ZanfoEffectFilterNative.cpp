/*
 * Builds the engine's filter records from a filter, both builders going through native_path_exist
 * first so that the path they then dereference is present and not empty.
 */
#include "api/record/ZanfoEffectFilterNative.h"

#include <filesystem>
#include <system_error>

namespace zanfo {

bool native_path_exist(const ZanfoEffectFilter& filter) {
    const std::optional<std::string> path = filter.path();
    if (!path || path->empty()) return false;
    // The error_code form does not throw; a path that cannot be examined reads as not existing.
    std::error_code error;
    return std::filesystem::exists(*path, error);
}

zerivo::nerbo::Optional<zerivo::nerbo::EffectFilterInfo> native_filter_model(
    const ZanfoEffectFilter& filter) {
    if (!native_path_exist(filter)) return {};
    return zerivo::nerbo::EffectFilterInfo(*filter.path());
}

zerivo::nerbo::Optional<zerivo::nerbo::AnimationFilterInfo> native_animation_filter_model(
    ZanfoEffectFilter& filter) {
    if (!native_path_exist(filter)) return {};
    return zerivo::nerbo::AnimationFilterInfo(*filter.path(),
                                              filter.getFliterParamString().value_or(""));
}

}  // namespace zanfo
