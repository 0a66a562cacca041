#pragma once
// Records of the native editor: its encoder values as the function interface hands them over, and
// the records of the service tasks whose area defines none (the other areas' records come with
// their headers, included here). Plain values, copied by the task before the call returns.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/editor/EditorDisplayArgs.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/EditorMusicArgs.h"
#include "engine/editor/EditorTimeEffect.h"
#include "engine/editor/EditorTypes.h"
#include "engine/editor/EditorViewArgs.h"

namespace zerivo::nerbo {

// Encoder values in the order the facade receives them (bitrate before group of pictures).
struct NativeEncodeParams {
    int32_t fps = 25;
    int32_t bitrate = 0;
    int32_t gop = 0;
    int32_t crf = 23;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t quality = 1;
    int32_t codec = 1;
};

// "ApplyRunningDisplayMode".
struct RunningDisplayModeArgs {
    int64_t start = 0;
    int64_t duration = 0;
    int32_t streamId = 0;
    int32_t mode = 0;
};

}  // namespace zerivo::nerbo
