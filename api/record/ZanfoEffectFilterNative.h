#pragma once
// The engine filter records of a ZanfoEffectFilter, as the recorder's video controllers install
// them: an EffectFilterInfo of the filter's folder, and an AnimationFilterInfo of the folder and
// the filter's parameter string (getFliterParamString, empty when none). Both are empty when no
// file or folder exists at the filter's path.
// Thread contract: as the filter (one thread at a time); reads the file system.

#include "api/edit/objects/ZanfoEffectFilter.h"
#include "engine/model/AnimationFilterInfo.h"
#include "engine/model/EffectFilterInfo.h"
#include "engine/model/Optional.h"

namespace zanfo {

// Whether a file or folder exists at the filter's path (false without a path).
bool native_path_exist(const ZanfoEffectFilter& filter);
zerivo::nerbo::Optional<zerivo::nerbo::EffectFilterInfo> native_filter_model(
    const ZanfoEffectFilter& filter);
// Not const: getFliterParamString reads the filter's package and keeps its parameters.
zerivo::nerbo::Optional<zerivo::nerbo::AnimationFilterInfo> native_animation_filter_model(
    ZanfoEffectFilter& filter);

}  // namespace zanfo
