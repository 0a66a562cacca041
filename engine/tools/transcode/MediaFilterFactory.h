#pragma once
// CreateMediaFilter: 0 a VideoFilterRenderEngine, 1 the copying IMediaFilter, 2 a
// CheckedCopyFilter, 3 an AudioFilterTranscode; null for any other type. Each filter starts with
// its defaults. Any thread; the caller owns the filter (released through IMediaFilter::Release).

#include <cstdint>

#include "engine/tools/transcode/IMediaFilter.h"

namespace Ob {

inline constexpr int32_t kMediaFilterVideo = 0;
inline constexpr int32_t kMediaFilterCopy = 1;
inline constexpr int32_t kMediaFilterCheckedCopy = 2;
inline constexpr int32_t kMediaFilterAudioTranscode = 3;

MediaFilterPtr CreateMediaFilter(int32_t type);

}  // namespace Ob
