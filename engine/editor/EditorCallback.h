#pragma once
// EditorCallback: what the application hears from an editor. End and error carry a code; the
// render hooks are forwarded unchanged from the render plugin's thread. The application sets
// renderCapabilities (bit 0 custom render, bit 1 texture render) and streamExport (1 when it
// writes and seeks the exported packets itself) before handing the callback to an editor.
//
// Thread contract: OnProgress, OnEnd and OnError come from the editor service's queue thread;
// the render hooks from the render plugin's thread. Not owned by the editor.

#include <cstdint>

namespace zerivo::nerbo {

class EditorCallback {
  public:
    virtual ~EditorCallback() = default;
    uint32_t renderCapabilities = 3;
    uint32_t streamExport = 0;
    virtual void OnProgress(int64_t playedUs, int64_t streamPlayedUs) = 0;
    virtual void OnEnd(int32_t code) = 0;
    virtual void OnError(int32_t code) = 0;
    virtual void OnSeekDone() {}
    virtual void OnRenderSetup(int64_t* context) { (void)context; }
    virtual void OnRenderDestroy() {}
    virtual uint32_t OnCustomRender(uint32_t texture, uint32_t width, uint32_t height,
                                    int64_t timeUs) {
        (void)width, (void)height, (void)timeUs;
        return texture;
    }
    virtual uint32_t OnTextureRender(uint32_t texture, uint32_t width, uint32_t height,
                                     int64_t timeUs) {
        (void)width, (void)height, (void)timeUs;
        return texture;
    }
};

}  // namespace zerivo::nerbo
