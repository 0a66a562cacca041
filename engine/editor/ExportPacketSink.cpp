/*
 * Passes muxer output on to the application while the sink is open; a counter grows only after its
 * callback returns, so dropped calls add nothing.
 */
#include "engine/editor/ExportPacketSink.h"

#include "engine/editor/EditorCallback.h"

namespace zerivo::nerbo {

void ExportPacketSink::Write(const uint8_t* data, int32_t size) {
    if (!open_.load() || !callback_ || !data || size <= 0) return;
    callback_->OnWritePacket(data, size);
    bytes_.fetch_add(size);
}

void ExportPacketSink::Seek(int64_t offset) {
    if (!open_.load() || !callback_ || offset < 0) return;
    callback_->OnWritePacketSeek(offset);
    seeks_.fetch_add(1);
}

}  // namespace zerivo::nerbo
