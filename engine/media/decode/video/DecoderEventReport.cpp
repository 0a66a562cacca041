/*
 * Adapts the decoders' event sender to the engine's: installing wraps it to leave out the
 * priority, and sending adds the decoders' fixed one.
 */
#include "engine/media/decode/video/DecoderEventReport.h"

#include "engine/core/event/EngineEventReport.h"

namespace zerivo::nerbo {

void SetDecoderEventSender(DecoderEventSender sender) {
    // An empty sender must not be wrapped: the lambda would count as a sender and throw
    // std::bad_function_call when called.
    if (!sender) {
        SetEngineEventSender(nullptr);
        return;
    }
    SetEngineEventSender(
        [sender = std::move(sender)](int64_t reportId, uint32_t eventId, uint8_t,
                                     const std::string& text) { sender(reportId, eventId, text); });
}

int32_t SendDecoderEventById(int64_t reportId, uint32_t eventId, const std::string& text) {
    return SendEngineEventById(reportId, eventId, kDecoderEventPriority, text);
}

}  // namespace zerivo::nerbo
