#pragma once
// EditorMvTemplate: what the editor service builds from an MV template's configuration, without
// touching the service: the repeating parts of an MV clip or music track over the timeline, one
// MvBlendOption per "effects" entry, the animation table handed to the layout, and the layout
// operation each blend name selects. Plain functions of their arguments; any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/layout/EditorLayoutOptions.h"
#include "renderer/options/MvBlendOption.h"

namespace zerivo {
struct MvEffectConfig;
}  // namespace zerivo

namespace zerivo::nerbo {

// The most parts one MV track may get (a very short clip over a long edit is refused).
inline constexpr int64_t kMaxMvParts = 100000;

// Sets `track` up as stream `id` over the timeline 0..total playing its file 0..length, repeated:
// parts i*length..(i+1)*length for every whole period, then the remainder (no empty part when
// length divides total); one part 0..total when length >= total. Every part is plain at factor
// 1. False, leaving the track unchanged, for length <= 0, total <= 0 or more than kMaxMvParts
// parts.
bool LayMvRepeats(FileStreamTrack& track, const std::string& path, int32_t id, int64_t total,
                  int64_t length);

enum class MvOperation { kBlend, kAnimation, kFilter, kFreeze, kPlainVideo };

// The layout operation of a blend name; `blendType` gets 0..4 for kBlend.
MvOperation MvOperationOf(const std::string& blendName, int32_t* blendType);

// The path a consumer opens for the template's file `name`: the resolved path of the file the
// reader found and opened inside the folder (no link of the package is followed again), or
// folder + "/" + name when it was missing.
std::string MvFilePath(const zerivo::MvEffectConfig& config, const std::string& folder,
                       const std::string& name);

// One option per "effects" entry, in order: item id from "eid", item name and clip from "video"
// (MvFilePath of video unless empty or "main"), inputs from "src" (integers; other tokens are
// skipped), blend name, animation name from "info"; the shader blends get the "filters" entry of
// their name (vertex, fragment, MvFilePath of each image).
std::vector<std::shared_ptr<MvBlendOption>> BuildMvBlendOptions(
    const zerivo::MvEffectConfig& config, const std::string& folder);

// The animation table by animation name (tracks by frame track name, keyed by frame time) and
// the largest frame time in `length`.
std::shared_ptr<MvAnimationMap> BuildMvAnimationMap(const zerivo::MvEffectConfig& config,
                                                    int64_t* length);

// True when the option's clip must be opened (its "video" is neither empty nor "main").
bool MvOptionHasClip(const MvBlendOption& option);

}  // namespace zerivo::nerbo
