#pragma once
// What the effect requests of the recorder services share: the filter option of a shader package,
// the animation filter option of a customised effect or shader package, the parameter option of an
// animation filter update, and the render functions that reach the application's texture
// callback. Refusals are logged under the caller's log unit (tag "RecorderService") and answered
// with the code the request returns. Plain functions, any thread; the render functions run on the
// render thread and reach the callback only while its owner still holds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/RecorderRequests.h"

namespace zerivo::nerbo {
class AnimationFilterOption;
class ShaderFilterOption;
}  // namespace zerivo::nerbo

namespace zerivo::nerbo::recorder_effect_options {

// The animation filter's option tag for a shader package of `type`: 1 → 41, 2 → 40, 3 → 45,
// 4 → 42, 5 → 43, any other → 44.
int32_t AnimationKindOfType(int32_t type);

// The filter of the shader package at `path`: 0 with the option; 0 with none for an empty path
// (logged "RecorderFilterReq failed"); kErrBadEffectPackage for a package that does not read.
int32_t MakeFilterOption(const char* unit, const std::string& path,
                         std::shared_ptr<ShaderFilterOption>& out);
// The animation filter of `req`: 0 with the option, kRecorderErrNoResource (no such path) or
// kErrBadEffectPackage.
int32_t MakeAnimationFilterOption(const char* unit, const RecorderAnimationFilterReq& req,
                                  std::shared_ptr<AnimationFilterOption>& out);
// The tag 44 option that carries the parameters parsed from `value`.
std::shared_ptr<AnimationFilterOption> MakeAnimationParamsOption(const std::string& value);

// The render functions of a texture callback, chosen by its flags: custom render (bit 0),
// buffer-texture render (bit 3), buffer render (bit 2); destroy whenever there is a callback.
struct TextureHooks {
    std::function<uint32_t(uint32_t, uint32_t, uint32_t, int64_t)> customRender;
    tolm::FrameLoader::TextureRenderCallback bufferTextureRender;
    tolm::FrameLoader::BufferRenderCallback bufferRender;
    std::function<void()> destroy;
};
TextureHooks MakeTextureHooks(const std::shared_ptr<NativeRecTextureCallback>& callback);
// The render plugin's callback message of `hooks`; its custom-render slot stays empty (the layout
// carries that hook).
std::shared_ptr<RenderCustomRenderCallbackReq> MakeRenderCallbackReq(const TextureHooks& hooks);

}  // namespace zerivo::nerbo::recorder_effect_options
