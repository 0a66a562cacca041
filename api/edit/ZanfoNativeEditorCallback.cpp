/*
 * Forwards engine callbacks to the editor without keeping it alive between calls. Each slot opens
 * an EditorSlotScope, locks the weak reference, calls the matching impl_ handler if the editor
 * still exists, and gives its reference to finishSlot. The local strong reference keeps the editor
 * alive while the handler runs, even if its other owners let go meanwhile.
 */
#include "api/edit/ZanfoNativeEditorCallback.h"

#include "api/edit/KeepAliveUntilMainThread.h"
#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorSlot.h"
#include "engine/core/task/MainQueue.h"

namespace zanfo {

std::shared_ptr<ZanfoEditor> ZanfoNativeEditorCallback::lockEditor() const {
    return editor_.lock();
}

// Takes the reference by value, and the slots move theirs in: a copy left behind in a slot would
// raise use_count to 2, and the test for a last reference would not succeed. An empty pointer is
// accepted. A reference that is not handed on is dropped when this function returns.
void ZanfoNativeEditorCallback::finishSlot(std::shared_ptr<ZanfoEditor> editor) {
    // The slot's reference is the only one left: the editor's teardown (which releases the native
    // editor) must not run on the engine's thread.
    if (editor && editor.use_count() == 1 && !avbase::MainQueue::IsCurrent()) {
        KeepAliveUntilMainThread::Hold(std::move(editor));
    }
}

// As in the other slots, the scope is declared first and so is destroyed last, after finishSlot
// has taken the editor reference.
void ZanfoNativeEditorCallback::OnSeekDone() {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onEditorDidSeekDone();
    finishSlot(std::move(editor));
}

void ZanfoNativeEditorCallback::OnEnd(int32_t code) {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onEditorDidEnd(code);
    finishSlot(std::move(editor));
}

void ZanfoNativeEditorCallback::OnError(int32_t code) {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onEditorDidError(code);
    finishSlot(std::move(editor));
}

void ZanfoNativeEditorCallback::OnRenderSetup() {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onRenderSetup();
    finishSlot(std::move(editor));
}

void ZanfoNativeEditorCallback::OnRenderDestroy() {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onRenderDestroy();
    finishSlot(std::move(editor));
}

// The input texture is the default result, so with the editor gone the engine gets its own texture
// back. The result is kept in a local because finishSlot still has to run after the handler.
uint32_t ZanfoNativeEditorCallback::OnCustomRender(uint32_t texture, int32_t width, int32_t height,
                                                   int64_t pts) {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    uint32_t result = texture;
    if (editor) {
        result = editor->impl_onCustomRender(texture, {double(width), double(height)}, pts);
    }
    finishSlot(std::move(editor));
    return result;
}

// Same path and default as OnCustomRender, but through impl_onTextureRender.
uint32_t ZanfoNativeEditorCallback::OnTextureRender(uint32_t texture, int32_t width, int32_t height,
                                                    int64_t pts) {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    uint32_t result = texture;
    if (editor) {
        result = editor->impl_onTextureRender(texture, {double(width), double(height)}, pts);
    }
    finishSlot(std::move(editor));
    return result;
}

void ZanfoNativeEditorCallback::OnProgress(int64_t playedUs, int64_t streamPlayedUs) {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onEditorProgress(playedUs, streamPlayedUs);
    finishSlot(std::move(editor));
}

void ZanfoNativeEditorCallback::OnWritePacket(const uint8_t* data, int32_t size) {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onEditorWritePacket(data, size);
    finishSlot(std::move(editor));
}

void ZanfoNativeEditorCallback::OnWritePacketSeek(int64_t offset) {
    detail::EditorSlotScope scope;
    auto editor = lockEditor();
    if (editor) editor->impl_onEditorWritePacketSeek(offset);
    finishSlot(std::move(editor));
}

}  // namespace zanfo
