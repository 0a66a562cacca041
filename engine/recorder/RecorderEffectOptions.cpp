/*
 * Translates recorder requests into renderer options and callback hooks. The filter makers read an
 * effect package from a path, answer a status code and hand the option back through an out
 * parameter that is cleared first, so a failed call leaves it null. The texture makers work in two
 * steps: an application callback is wrapped into hooks, and the hooks are then packed into a
 * request for the render plugin. The hooks refer to the callback weakly, so its owner has to keep
 * it alive for as long as it should be called.
 */
#include "engine/recorder/RecorderEffectOptions.h"

#include <unistd.h>

#include <utility>

#include "engine/recorder/RecorderService.h"
#include "engine/recorder/RecorderServiceLog.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "engine/tools/ShaderEffectConfig.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo::recorder_effect_options {

namespace {
namespace effect_options_detail {

constexpr int32_t kDebug = ::umb_logger::kLevelDebug;
constexpr int32_t kWarning = ::umb_logger::kLevelWarning;
constexpr int32_t kError = ::umb_logger::kLevelError;

using TextureCallbackRef = std::weak_ptr<NativeRecTextureCallback>;

}  // namespace effect_options_detail
}  // namespace

namespace eod = effect_options_detail;

// Maps the type number in a package's config to a renderer tag. Types outside 1 to 5, including 0,
// count as a customized effect.
int32_t AnimationKindOfType(int32_t type) {
    switch (type) {
        case 1:
            return kTagOfSoul;
        case 2:
            return kTagOfLutGlitch;
        case 3:
            return kTagOfDissolve;
        case 4:
            return kTagOfShake;
        case 5:
            return kTagOfBlurFilter;
        default:
            return kTagOfCustomizedEffect;
    }
}

int32_t MakeFilterOption(const char* unit, const std::string& path,
                         std::shared_ptr<ShaderFilterOption>& out) {
    out.reset();
    if (path.empty()) {
        RECORDER_SERVICE_LOG(unit, eod::kWarning, "RecorderFilterReq failed");
        // An empty path is a success without an option, so callers have to test out as well as the
        // code.
        return 0;
    }
    zerivo::ShaderEffectConfig config;
    if (!zerivo::ParseShaderEffectConfig(path.c_str(), config)) {
        RECORDER_SERVICE_LOG(unit, eod::kError, "RecorderFilterReq parse effect fail");
        return recorder_view_options::kErrBadEffectPackage;
    }
    auto option = std::make_shared<ShaderFilterOption>();
    option->vertexText = config.vertex;
    option->fragmentText = config.fragment;
    // Keeps the order of the config's images. A name such as "pkg/lut.png" is kept, while "pkg/"
    // names only the folder and is dropped.
    for (const std::string& image : config.images) {
        // The reader answers an empty name as the folder itself.
        if (!image.empty() && image.back() != '/') option->lookupPaths.push_back(image);
    }
    out = std::move(option);
    return 0;
}

int32_t MakeAnimationFilterOption(const char* unit, const RecorderAnimationFilterReq& req,
                                  std::shared_ptr<AnimationFilterOption>& out) {
    out.reset();
    // Checked up front so that a missing path gets its own error code instead of the one for a
    // package that does not parse.
    if (req.path.empty() || ::access(req.path.c_str(), F_OK) != 0) {
        RECORDER_SERVICE_LOG(unit, eod::kError, "RecorderAnimationFilterReq path not found");
        return kRecorderErrNoResource;
    }
    int code = 0;
    // Two package formats are tried in turn, the customized effect first. A failed load is not an
    // error yet, and its code is not used; the shader config below gets its chance.
    if (auto package = tolm::CustomizedEffectBuilder::LoadConfig(req.path, code)) {
        out = std::make_shared<AnimationFilterOption>(kTagOfCustomizedEffect);
        out->package = std::move(package);
        // The request's parameters are used for this format only; the shader format below ignores
        // them.
        out->params = tolm::CustomizedEffectBuilder::ParseConfig(req.param);
        return 0;
    }
    zerivo::ShaderEffectConfig config;
    if (!zerivo::ParseShaderEffectConfig(req.path.c_str(), config)) {
        RECORDER_SERVICE_LOG(unit, eod::kError, "RecorderAnimationFilterReq parse effect fail");
        return recorder_view_options::kErrBadEffectPackage;
    }
    // Only the type is taken from the config here; its shader texts and images are not passed on.
    const int32_t kind = AnimationKindOfType(config.type);
    if (kind == kTagOfLutGlitch) {
        auto lut = std::make_shared<LutGlitchOption>();
        // The two table names are fixed, so a path "/fx" gives "/fx/color.png" and
        // "/fx/color2.png". Neither file is checked for existence here.
        lut->lutPath = req.path + "/" + "color.png";
        lut->noisePath = req.path + "/" + "color2.png";
        RECORDER_SERVICE_LOG(unit, eod::kDebug, "RecorderAnimationFilterReq tables %s %s",
                             lut->lutPath.c_str(), lut->noisePath.c_str());
        // The move empties lut, so the log line above has to come first.
        out = std::move(lut);
    } else {
        out = std::make_shared<AnimationFilterOption>(kind);
    }
    return 0;
}

// Carries new parameter values without loading a package; the package field is left unset.
std::shared_ptr<AnimationFilterOption> MakeAnimationParamsOption(const std::string& value) {
    auto option = std::make_shared<AnimationFilterOption>(kTagOfCustomizedEffect);
    option->params = tolm::CustomizedEffectBuilder::ParseConfig(value);
    return option;
}

// Wraps the callback's methods according to its flags; hooks whose flag is missing stay empty, and
// a null callback leaves all of them empty. The flags are read once, so changing them later needs
// new hooks.
TextureHooks MakeTextureHooks(const std::shared_ptr<NativeRecTextureCallback>& callback) {
    TextureHooks hooks;
    if (!callback) return hooks;
    const uint32_t flags = callback->flags;
    // Each hook locks this reference for the length of one call, so the callback cannot be
    // destroyed in the middle of it, and hooks that outlive the callback do nothing.
    const eod::TextureCallbackRef weak = callback;
    if ((flags & NativeRecTextureCallback::kCustomRender) != 0) {
        hooks.customRender = [weak](uint32_t texture, uint32_t width, uint32_t height,
                                    int64_t) -> uint32_t {
            if (auto held = weak.lock()) {
                held->OnCustomRender(static_cast<int32_t>(texture), static_cast<int32_t>(width),
                                     static_cast<int32_t>(height));
            }
            return 0;  // the hook draws into its input, which is shown
        };
    }
    if ((flags & NativeRecTextureCallback::kBufferTextureRender) != 0) {
        hooks.bufferTextureRender =
            [weak](const std::shared_ptr<platform::SampleBuffer>& sample) -> int32_t {
            auto held = weak.lock();
            // A callback that is gone and a missing sample both answer 0.
            if (!held || !sample) return 0;
            return held->OnBufferTextureRender(sample->ImageBuffer());
        };
    }
    if ((flags & NativeRecTextureCallback::kBufferRender) != 0) {
        hooks.bufferRender = [weak](const std::shared_ptr<platform::SampleBuffer>& sample)
            -> std::shared_ptr<platform::PixelBuffer> {
            std::shared_ptr<platform::PixelBuffer> input = sample ? sample->ImageBuffer() : nullptr;
            auto held = weak.lock();
            // Once the callback is gone the input buffer passes through unchanged. A null sample
            // still reaches a live callback, as a null buffer.
            return held ? held->OnBufferRender(input) : input;
        };
    }
    // Set whatever the flags say, so every callback that is still alive can be told when rendering
    // ends.
    hooks.destroy = [weak] {
        if (auto held = weak.lock()) held->OnDestroyRender();
    };
    return hooks;
}

// Passes on the two buffer hooks and destroy. hooks.customRender is not part of the request: an
// empty FrameLoader callback is passed instead, so a caller that needs that hook has to install it
// separately.
std::shared_ptr<RenderCustomRenderCallbackReq> MakeRenderCallbackReq(const TextureHooks& hooks) {
    return std::make_shared<RenderCustomRenderCallbackReq>(
        0, tolm::FrameLoader::CustomRenderCallback(), hooks.bufferTextureRender, hooks.bufferRender,
        std::function<void()>(), hooks.destroy);
}

}  // namespace zerivo::nerbo::recorder_effect_options
