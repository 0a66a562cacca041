// The application's callback as the editor service's plugins call it: render set-up and destroy
// through the render plugin, the custom and texture render hooks as actions of the layout. Each
// hook holds the callback pointer it was made with; the pointer is set before the first prepare
// and outlives the render plugin (the service's release takes the plugin down first).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"

namespace zerivo::nerbo {
namespace {

constexpr int32_t kCustomRenderFlag = 1;
constexpr int32_t kTextureRenderFlag = 2;
// No frame loader has this stream id: the request carries only the set-up and destroy hooks.
constexpr int64_t kNoCallbackStream = -1;

int32_t Side(uint32_t side) {
    return int32_t(std::min<uint32_t>(side, uint32_t(std::numeric_limits<int32_t>::max())));
}

}  // namespace

int32_t EditorService::SetCallback(EditorCallback* callback) {
    if (callback == callback_) return 0;
    callback_ = callback;
    std::function<void()> setup;
    std::function<void()> destroy;
    if (callback) {
        setup = [callback] { callback->OnRenderSetup(); };
        destroy = [callback] { callback->OnRenderDestroy(); };
    }
    if (render_) {
        // Waited for: the set-up runs before any scene reaches the render plugin.
        const int32_t rc = render_->RenderRequest(std::make_shared<RenderSetCallbackReq>(
            kNoCallbackStream, nullptr, nullptr, nullptr, std::move(setup), std::move(destroy)));
        if (rc != 0) UMB_LOGE(kEditorServiceTag, "render set-up hooks not taken %d", rc);
    }
    // The layout again, with hooks that call the new callback (or none).
    RebuildLayout();
    return 0;
}

void EditorService::InstallRenderHooks() {
    EditorCallback* const callback = callback_;
    if (!callback) return;
    if (renderFlags_ & kCustomRenderFlag) {
        layout_.SetCustomInterface(
            nullptr, nullptr,
            [callback](uint32_t texture, uint32_t width, uint32_t height, int64_t pts) {
                return callback->OnCustomRender(texture, Side(width), Side(height), pts);
            },
            nullptr);
    }
    if (renderFlags_ & kTextureRenderFlag) {
        layout_.SetTextureInterface(
            nullptr, nullptr,
            [callback](uint32_t texture, uint32_t width, uint32_t height, int64_t pts) {
                return callback->OnTextureRender(texture, Side(width), Side(height), pts);
            },
            nullptr);
    }
}

}  // namespace zerivo::nerbo
