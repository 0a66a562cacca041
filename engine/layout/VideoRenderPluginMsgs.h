#pragma once
// The messages of the video render plugin: its requests (built on the caller's stack by the
// request interface, or sent through the message centre by editors, recorders and the mix
// composer), the photo-capture answer it sends to its event address, and the buffer target of a
// draw-to-buffer request. Ids come from the render message family; the encoder's produce
// messages come from the encoder family. Immutable once sent; held by shared pointer.
// Application textures (RenderCreateTextureReq) may be shown as a source's picture: a frame
// without pixels whose second index names such a texture (RenderVideoFrameData) draws the
// texture, rows bottom-up as GL draws them, at the frame's size.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"
#include "renderer/loaders/FrameLoader.h"

namespace tolm {
class KeyframeAction;
}  // namespace tolm

namespace zerivo::nerbo {

class Option;
class RenderScene;

// A caller's pixel buffer for RenderReqDrawToBuffer: RGBA, top row first. `width` and `height`
// give its capacity in pixels; the plugin writes the display's picture (which must fit) and sets
// them to the size written.
struct RenderBufferTarget {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

class RenderInitReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderInitReq)
    explicit RenderInitReq(int64_t id) : PluginMsg(s_type_id), reportId(id) {}
    const int64_t reportId;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderInitReq, ::zerivo::type_id::kRenderMsgs)

class RenderUninitReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderUninitReq)
    RenderUninitReq() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(RenderUninitReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestSceneReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestSceneReq)
    explicit RenderRequestSceneReq(std::shared_ptr<RenderScene> s)
        : PluginMsg(s_type_id), scene(std::move(s)) {}
    const std::shared_ptr<RenderScene> scene;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestSceneReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestOptionReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestOptionReq)
    RenderRequestOptionReq(uint32_t actionId, std::shared_ptr<Option> o, uint32_t extra = 0)
        : PluginMsg(s_type_id), id(actionId), option(std::move(o)), reserved(extra) {}
    const uint32_t id;
    const std::shared_ptr<Option> option;
    const uint32_t reserved;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestOptionReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestAddFrameAnimationReq : public zerivo::PluginMsg {
  public:
    using AnimationMap = std::map<uint32_t, std::vector<std::shared_ptr<tolm::KeyframeAction>>>;
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestAddFrameAnimationReq)
    RenderRequestAddFrameAnimationReq(uint8_t clearFirst, AnimationMap map)
        : PluginMsg(s_type_id), clear(clearFirst), animations(std::move(map)) {}
    const uint8_t clear;
    const AnimationMap animations;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestAddFrameAnimationReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestRemoveAnimationReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestRemoveAnimationReq)
    // (node id, animation id) pairs.
    explicit RenderRequestRemoveAnimationReq(std::vector<std::pair<uint32_t, uint32_t>> list)
        : PluginMsg(s_type_id), pairs(std::move(list)) {}
    const std::vector<std::pair<uint32_t, uint32_t>> pairs;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestRemoveAnimationReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestClearAnimationReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestClearAnimationReq)
    explicit RenderRequestClearAnimationReq(std::vector<uint32_t> ids)
        : PluginMsg(s_type_id), nodeIds(std::move(ids)) {}
    const std::vector<uint32_t> nodeIds;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestClearAnimationReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestSceneByParamReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestSceneByParamReq)
    RenderRequestSceneByParamReq(std::shared_ptr<RenderScene> s, uint32_t sceneId)
        : PluginMsg(s_type_id), scene(std::move(s)), id(sceneId) {}
    const std::shared_ptr<RenderScene> scene;
    const uint32_t id;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestSceneByParamReq, ::zerivo::type_id::kRenderMsgs)

class RenderCreateTextureReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderCreateTextureReq)
    explicit RenderCreateTextureReq(uint32_t f = 22) : PluginMsg(s_type_id), format(f) {}
    const uint32_t format;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderCreateTextureReq, ::zerivo::type_id::kRenderMsgs)

class RenderReleaseTextureReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderReleaseTextureReq)
    RenderReleaseTextureReq() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(RenderReleaseTextureReq, ::zerivo::type_id::kRenderMsgs)

class RenderFileStreamListReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderFileStreamListReq)
    explicit RenderFileStreamListReq(FileStreamList list)
        : PluginMsg(s_type_id), streams(std::move(list)) {}
    const FileStreamList streams;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderFileStreamListReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestModeReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestModeReq)
    explicit RenderRequestModeReq(int32_t m) : PluginMsg(s_type_id), mode(m) {}
    const int32_t mode;  // 0 preview, 1 composer
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestModeReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestRefreshForceReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestRefreshForceReq)
    RenderRequestRefreshForceReq() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestRefreshForceReq, ::zerivo::type_id::kRenderMsgs)

class RenderEnterForegroundReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderEnterForegroundReq)
    RenderEnterForegroundReq() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(RenderEnterForegroundReq, ::zerivo::type_id::kRenderMsgs)

class RenderEnterBackgroundReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderEnterBackgroundReq)
    RenderEnterBackgroundReq() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(RenderEnterBackgroundReq, ::zerivo::type_id::kRenderMsgs)

class RenderRequestDrawReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestDrawReq)
    explicit RenderRequestDrawReq(int64_t t) : PluginMsg(s_type_id), time(t) {}
    const int64_t time;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestDrawReq, ::zerivo::type_id::kRenderMsgs)

// Kept by the plugin until the next frame arrives in preview mode, then fulfilled (set to 1).
struct RenderFramePromise {
    std::function<void()> fulfil;
};

class RenderRequestPrepareFrameReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderRequestPrepareFrameReq)
    RenderRequestPrepareFrameReq(int64_t t, std::shared_ptr<RenderFramePromise> p)
        : PluginMsg(s_type_id), time(t), promise(std::move(p)) {}
    const int64_t time;
    const std::shared_ptr<RenderFramePromise> promise;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderRequestPrepareFrameReq, ::zerivo::type_id::kRenderMsgs)

class RenderDrawToBufferReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderDrawToBufferReq)
    RenderDrawToBufferReq(int64_t t, std::shared_ptr<RenderBufferTarget> b)
        : PluginMsg(s_type_id), time(t), target(std::move(b)) {}
    const int64_t time;
    const std::shared_ptr<RenderBufferTarget> target;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderDrawToBufferReq, ::zerivo::type_id::kRenderMsgs)

// The capture callable of an asynchronous capture: the drawn time and a function that yields
// the pixels (RGBA, top row first), width and height.
using RenderCapturePixels = std::function<int(std::shared_ptr<uint8_t[]>*, uint32_t*, uint32_t*)>;
using RenderCaptureCompletion = std::function<void(int64_t, const RenderCapturePixels&)>;

class RenderAsyncScreenCaptureReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderAsyncScreenCaptureReq)
    RenderAsyncScreenCaptureReq(int64_t t, int64_t tol, RenderCaptureCompletion done)
        : PluginMsg(s_type_id), targetTime(t), tolerance(tol), completion(std::move(done)) {}
    const int64_t targetTime;
    const int64_t tolerance;
    const RenderCaptureCompletion completion;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderAsyncScreenCaptureReq, ::zerivo::type_id::kRenderMsgs)

class RenderScreenCaptureReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderScreenCaptureReq)
    explicit RenderScreenCaptureReq(uint32_t id) : PluginMsg(s_type_id), nodeId(id) {}
    const uint32_t nodeId;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderScreenCaptureReq, ::zerivo::type_id::kRenderMsgs)

// The answer to RenderScreenCaptureReq, sent to the plugin's event address: RGBA, top row first.
class RenderScreenCaptureRsp : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderScreenCaptureRsp)
    RenderScreenCaptureRsp() : PluginMsg(s_type_id) {}
    std::shared_ptr<uint8_t[]> pixels;
    uint32_t bufferWidth = 0;
    uint32_t bufferHeight = 0;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderScreenCaptureRsp, ::zerivo::type_id::kRenderMsgs)

class RenderSetCallbackReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderSetCallbackReq)
    RenderSetCallbackReq(int64_t stream, tolm::FrameLoader::CustomRenderCallback custom,
                         tolm::FrameLoader::TextureRenderCallback texture,
                         tolm::FrameLoader::BufferRenderCallback buffer,
                         std::function<void()> setupCallback, std::function<void()> destroyCallback)
        : PluginMsg(s_type_id),
          streamId(stream),
          customRender(std::move(custom)),
          textureRender(std::move(texture)),
          bufferRender(std::move(buffer)),
          setup(std::move(setupCallback)),
          destroy(std::move(destroyCallback)) {}
    const int64_t streamId;
    const tolm::FrameLoader::CustomRenderCallback customRender;
    const tolm::FrameLoader::TextureRenderCallback textureRender;
    const tolm::FrameLoader::BufferRenderCallback bufferRender;
    const std::function<void()> setup;
    const std::function<void()> destroy;
};
ZERIVO_TYPE_ID_INITIALIZER(RenderSetCallbackReq, ::zerivo::type_id::kRenderMsgs)

class RenderForceDestroyCallbackReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RenderForceDestroyCallbackReq)
    RenderForceDestroyCallbackReq() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(RenderForceDestroyCallbackReq, ::zerivo::type_id::kRenderMsgs)

// The recorders' names of the two callback messages: the source id and the five callables (custom
// render, buffer-texture render, buffer render, set-up, destroy), and the forced destroy.
using RenderCustomRenderCallbackReq = RenderSetCallbackReq;
using RenderDestroyCallbackReq = RenderForceDestroyCallbackReq;

}  // namespace zerivo::nerbo
