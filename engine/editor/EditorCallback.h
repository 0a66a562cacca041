#pragma once
// EditorCallback: what the application hears from an editor. End and error carry a code; progress
// carries the timeline time and the stream play time (the time played in the main track's source
// streams laid end to end, overlaps counted once, through the time effect in force). The
// application sets renderFlags (bit 0 custom render wanted, bit 1 texture render wanted) and
// streamExport (the export writes no file: its bytes go to OnWritePacket, its repositionings to
// OnWritePacketSeek) before handing the callback to an editor; both are read once at init.
//
// Thread contract: OnProgress, OnEnd, OnError and OnSeekDone come from the editor service's queue
// thread; the render hooks from the render thread with the engine's GL context current (set-up
// with the thread's first GL work, before any frame: an export composed without GL calls neither
// set-up nor destroy); the packet hooks from the export's writing thread. Not owned by the editor.

#include <cstdint>

namespace zerivo::nerbo {

class EditorCallback {
  public:
    virtual ~EditorCallback() = default;
    int32_t renderFlags = 3;
    bool streamExport = false;
    virtual void OnNotify() {}
    virtual void OnSeekDone() {}
    virtual void OnEnd(int32_t code) = 0;
    virtual void OnError(int32_t code) = 0;
    virtual void OnRenderSetup() {}
    virtual void OnRenderDestroy() {}
    virtual uint32_t OnCustomRender(uint32_t texture, int32_t width, int32_t height, int64_t pts) {
        (void)width, (void)height, (void)pts;
        return texture;
    }
    virtual uint32_t OnTextureRender(uint32_t texture, int32_t width, int32_t height, int64_t pts) {
        (void)width, (void)height, (void)pts;
        return texture;
    }
    virtual void OnProgress(int64_t playedUs, int64_t streamPlayedUs) = 0;
    virtual void OnWritePacket(const uint8_t* data, int32_t size) { (void)data, (void)size; }
    virtual void OnWritePacketSeek(int64_t offset) { (void)offset; }
};

}  // namespace zerivo::nerbo
