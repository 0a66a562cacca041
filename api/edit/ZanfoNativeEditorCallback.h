#pragma once
// The editor's side of the engine callback: each slot takes a strong reference to the editor
// from its weak one, calls the editor's handler (nothing once the editor is gone) and, on an
// engine thread, hands a reference that turned out to be the last one to the main queue
// (KeepAliveUntilMainThread), so that the editor's teardown always runs there. renderFlags and
// streamExport are set by the editor before the native editor is initialised.
//
// Thread contract: slots are called on the engine's threads (service queue, render thread,
// writing thread) as EditorCallback says. Owned by the editor; outlives the native editor.

#include <cstdint>
#include <memory>

#include "engine/editor/EditorCallback.h"

namespace zanfo {

class ZanfoEditor;

class ZanfoNativeEditorCallback : public zerivo::nerbo::EditorCallback {
  public:
    explicit ZanfoNativeEditorCallback(std::weak_ptr<ZanfoEditor> editor)
        : editor_(std::move(editor)) {}
    ~ZanfoNativeEditorCallback() override = default;

    // Drops the reference to the editor: every later slot does nothing.
    void releaseEditor() { editor_.reset(); }

    void OnSeekDone() override;
    void OnEnd(int32_t code) override;
    void OnError(int32_t code) override;
    void OnRenderSetup() override;
    void OnRenderDestroy() override;
    uint32_t OnCustomRender(uint32_t texture, int32_t width, int32_t height, int64_t pts) override;
    uint32_t OnTextureRender(uint32_t texture, int32_t width, int32_t height, int64_t pts) override;
    void OnProgress(int64_t playedUs, int64_t streamPlayedUs) override;
    void OnWritePacket(const uint8_t* data, int32_t size) override;
    void OnWritePacketSeek(int64_t offset) override;

  private:
    // The editor for one slot, or none.
    std::shared_ptr<ZanfoEditor> lockEditor() const;
    // After a slot: a last reference held off the main queue is released on it.
    static void finishSlot(std::shared_ptr<ZanfoEditor> editor);

    // Written on the main queue while no engine thread calls (before init, after release).
    std::weak_ptr<ZanfoEditor> editor_;
};

}  // namespace zanfo
