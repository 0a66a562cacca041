#pragma once
// Records of the editor service: initialisation parameters, a driven plugin's cycle record, a
// main-track transition and the arguments of the stream tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zerivo::nerbo {

struct RenderBufferTarget;

struct EditorInitParams {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t apiLevel = 0;
    int32_t sceneDelay = 0;
    int32_t renderFlags = 3;
    uint8_t packetOutput = 0;
    int64_t eventReportId = -1;
};

// The editor's modes, numbered as the application's set_mode passes them.
inline constexpr int32_t kEditorModeNone = 0;
inline constexpr int32_t kEditorModePreview = 1;
inline constexpr int32_t kEditorModeExport = 2;

// Step codes of PluginRecord.
inline constexpr uint32_t kStepPrepare = 100100;
inline constexpr uint32_t kStepPlay = 100101;
inline constexpr uint32_t kStepPause = 100102;
inline constexpr uint32_t kStepStop = 100103;
inline constexpr uint32_t kStepUnPrepare = 100104;

struct PluginRecord {
    uint32_t pluginId = 0;
    uint32_t requestedStep = 0;
    uint64_t completedStep = 0;
};

// Type: 0 shutter, 1 translate, 2 circle, 3 five-point star, 4 fade, other custom.
struct TransitionInfo {
    int32_t type = 0;
    int64_t overlapDuration = 0;
    int32_t orientation = 0;
    int32_t direction = 0;
    float lineWidth = 0.0f;
    std::string resourceFolder;
    std::string parameterText;
};

struct AddVideoArgs {
    std::string path;
    int64_t start = 0;
    int64_t duration = 0;
    TransitionInfo transition;
    int32_t width = 0;
    int32_t height = 0;
};

struct UpdateStreamArgs {
    int32_t streamId = 0;
    int64_t start = 0;
    int64_t duration = 0;
};

// A fade of one stream's audio, duration in milliseconds (below 1 removes the stream's fades
// of that direction); shape 0/2 fade in, 1/3 fade out (linear, sine).
struct FadeArgs {
    uint32_t streamId = 0;
    int64_t durationMs = 0;
    uint32_t shape = 0;
    bool fadeIn = true;
};

// "DrawToBuffer": the frame of `time` (negative: what the display holds, without waiting) read
// back into `target` (RGBA, top row first; its width and height give the capacity).
struct DrawToBufferArgs {
    int64_t time = 0;
    std::shared_ptr<RenderBufferTarget> target;
};

// A voice effect of one stream: the editor's effect type 0..13 and its value ("AudioEffect"), or
// the effect to remove ("RemoveAudioEffect", value unused).
struct AudioEffectArgs {
    uint32_t streamId = 0;
    int32_t type = 0;
    float value = 0.0f;
};

// "AsyncScreenCapture": `done` gets, for each frame drawn within `tolerance` of `time`, the
// frame's time and a reader of its pixels (RGBA, top row first), width and height.
struct ScreenCaptureArgs {
    int64_t time = 0;
    int64_t tolerance = 0;
    std::function<void(
        int64_t, const std::function<int(std::shared_ptr<uint8_t[]>*, uint32_t*, uint32_t*)>&)>
        done;
};

// Export parameters in the service's order.
struct EncodeParams {
    double fps = 25.0;
    int32_t gop = 100;
    int32_t bitrate = 1000;  // kbit/s
    int32_t crf = 23;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t quality = 1;
    int32_t codec = 1;
};

}  // namespace zerivo::nerbo
