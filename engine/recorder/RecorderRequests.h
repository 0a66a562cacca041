#pragma once
// The request records of RecorderService: plain values that a caller builds on its stack for one
// call. The service copies what it keeps (strings by value, shared pointers); pointer fields need
// to stay valid only until the call returns. RecorderAudioFrameReq::data is the one exception: the
// service takes the bytes with the call, whatever it answers.
// RecorderTempoReq and RecorderSetCaptureSurfaceReq are the plugin messages of RecorderMessages.h
// (same fields, same order): callers build one on the stack and pass it by reference.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/RecorderMessages.h"

namespace platform {
class OffscreenView;
class PixelBuffer;
class SampleBuffer;
}  // namespace platform

namespace zerivo::nerbo {

class RecorderAudioSourceModel;
struct AudioAECConfig;

struct RecorderPrepareReq {
    int64_t reportId = -1;  // event report object of this recorder
};

struct RecorderStartReq {
    std::string path;          // output file of the part
    int64_t maxDuration = -1;  // µs; -1: no limit
};

struct RecorderSetEncodeParamReq {
    int32_t key = 0;
    int32_t value = 0;
};

struct RecorderVideoSizeReq {
    int32_t width = 0;
    int32_t height = 0;
};

struct RecorderSetDisplayReq {
    std::shared_ptr<platform::OffscreenView> display;  // empty: no preview display
};

struct RecorderSetDisplaySizeReq {
    int32_t width = 0;
    int32_t height = 0;
};

struct RecorderSurfaceMatrixReq {
    const float* matrix = nullptr;  // 16 floats, the caller's
    int32_t width = 0;
    int32_t height = 0;
};

struct RecorderBeautyLevelReq {
    int32_t level = 0;
};

struct RecorderFilterReq {
    std::string path;
};

struct RecorderAnimationFilterReq {
    std::string path;
    std::string param;  // empty when the caller gives none
};

struct RecorderUpdateAnimationFilterReq {
    int32_t index = 0;
    std::string value;
};

struct RecorderAddGifReq {
    std::string path;
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
    bool flip = false;
    int64_t duration = 0;  // µs
    int32_t endless = 0;   // non-zero: no end time
    int32_t vid = 0;
};

struct RecorderAddImageReq {
    std::string path;
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
    int32_t vid = 0;
    int32_t kind = 0;
};

struct RecorderAddImageDataReq {
    const uint8_t* data = nullptr;  // the caller's, for the call only
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    int32_t stride = 0;  // bytes per row
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
    int32_t vid = 0;
    int32_t kind = 0;
};

struct RecorderDeleteViewReq {
    int32_t vid = 0;
    int32_t kind = 0;
};

struct RecorderSetFaceReq {
    int32_t vid = 0;
    const float* points = nullptr;  // the caller's, for the call only
    int32_t count = 0;
};

struct RecorderVideoFrameReq {
    int32_t textureId = 0;  // 0 when a pixel buffer is given
    int32_t param = 0;
    std::shared_ptr<platform::SampleBuffer> pixelBuffer;  // empty when a texture is given
    int64_t pts = 0;                                      // capture time, system clock, µs
    bool mark = false;
    bool flag = false;
};

struct RecorderAudioFrameReq {
    MallocBytes data;  // PCM; taken by the service
    int32_t size = 0;  // bytes
    int32_t sampleCount = 0;
    int64_t pts = 0;        // capture time, µs
    int32_t sourceId = -1;  // -1: none given
};

struct RecorderTakePhotoReq {};

struct RecorderUpdateViewReq {
    int32_t kind = 0;
    int32_t vid = 0;
    float x = 0, y = 0, width = 0, height = 0;
};

struct RecorderMapPointReq {
    float* point = nullptr;  // {x, y}, mapped in place
};

struct RecorderVideoFlipReq {
    int32_t kind = 0;
    bool flip = false;
};

struct RecorderBgMusicSeekReq {
    int64_t seekTime = 0;  // µs in the music
};

struct RecorderBgMusicReq {
    std::string path;  // empty: no music
    int64_t startTime = 0;
    int64_t duration = 0;
    int64_t maxDuration = 0;
};

struct RecorderPureColorBorderReq {
    float borderWidth = 0;
    uint32_t color = 0;
    float cornerRadius = 0;
    int32_t displayId = 0;
};

struct RecorderRemovePureColorBorderReq {
    int32_t displayId = 0;
};

struct MsgCreateLayout {
    float x = 0, y = 0, width = 0, height = 0;
    int32_t level = 0;
    int32_t policy = 0;
    bool flag = false;
};

struct MsgUpdateLayout {
    int32_t layoutId = 0;
    float x = 0, y = 0, width = 0, height = 0;
    int32_t level = 0;
    int32_t policy = 1;
    bool flag = false;
};

struct MsgRemoveLayout {
    int32_t layoutId = 0;
};

struct MsgSetBackgroundColor {
    int32_t layoutId = 0;
    int64_t color = 0;
};

struct MsgSetBackgroundBuffer {
    int32_t layoutId = 0;
    // RGBA or BGRA pixels of one plane (size, stride and format are the buffer's); copied in
    // the call.
    std::shared_ptr<platform::PixelBuffer> pixels;
};

struct MsgSetBackgroundDisplayMode {
    int32_t layoutId = 0;
    int32_t mode = 0;
};

struct MsgClearBackground {
    int32_t layoutId = 0;
};

struct RecorderAddAudioSourceReq {
    bool useDefaultId = false;
    RecorderAudioSourceModel* model = nullptr;
};

struct RecorderUpdateAudioSourceReq {
    RecorderAudioSourceModel* model = nullptr;
};

struct RecorderRemoveAudioSourceReq {
    int32_t sourceId = 0;
};

struct RecorderConfigAECReq {
    const AudioAECConfig* config = nullptr;  // null: remove the configuration
};

}  // namespace zerivo::nerbo
