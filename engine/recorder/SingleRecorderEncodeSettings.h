#pragma once
// The classic service's name for the encoder settings that both recorder services share
// (RecorderEncodeSettings.h).

#include "engine/recorder/RecorderEncodeSettings.h"

namespace zerivo::nerbo {

using SingleRecorderEncodeSettings = RecorderEncodeSettings;

}  // namespace zerivo::nerbo
