#pragma once
// OpenH264Tuning: the software H.264 encoder's tuning block, replaced whole by control message
// kind 100. The defaults are what the recording path runs with. A plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct OpenH264Tuning {
    uint8_t screenSlices = 1;
    uint8_t screenLowMinQp = 0;
    uint8_t enableRcc = 0;
    uint8_t enableIbc = 0;
    uint8_t sceneChangeT0 = 0;
    uint8_t constantParamSetIds = 0;
    int32_t cameraPresetTable = 0;
    int32_t ltrMode = 0;
    int32_t minQpChoice = 0;
    uint8_t lowestMinQp = 0;
    uint8_t highMaxQp = 0;
    uint8_t screenHighMaxQp = 0;
    int32_t maxQpIndex = 0;
    uint8_t fastConverge = 0;
    uint8_t largePicturePreset = 0;
    uint8_t adaptiveCabac = 0;
    uint8_t raiseTemporalLayers = 0;
    uint8_t screenLayersByRate = 0;
    uint8_t keyFrameQpLimit = 0;
    int32_t keyFrameQpLimitIntervalMs = 1000;
    uint8_t parameterFlag = 0;
    uint8_t psnr = 0;
    uint8_t singleLayer = 0;
};

}  // namespace zerivo::nerbo
