#pragma once
// The video decoders' face of the engine's event path (EngineEventReport.h): already formatted
// events (10201 statistics, 10202 choice) for the event-report object registered under a report
// id, sent with priority 1. Until the SDK layer installs its sender, and for ids it does not
// know, events are dropped. Tests install a sender of their own (it replaces the engine's one
// sender and sees every engine event, without the priority).
// Thread contract: any thread; the sender is called without a lock held and must be safe to call
// from several threads.

#include <cstdint>
#include <functional>
#include <string>

namespace zerivo::nerbo {

// The priority of the decoders' events.
inline constexpr uint8_t kDecoderEventPriority = 1;

using DecoderEventSender =
    std::function<void(int64_t reportId, uint32_t eventId, const std::string& text)>;

// Replaces the process-wide sender; an empty function removes it.
void SetDecoderEventSender(DecoderEventSender sender);

// -1 (nothing sent) for a negative id; otherwise hands the event to the sender, if any, and
// answers 0.
int32_t SendDecoderEventById(int64_t reportId, uint32_t eventId, const std::string& text);

}  // namespace zerivo::nerbo
