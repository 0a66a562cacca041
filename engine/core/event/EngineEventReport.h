#pragma once
// The one path by which engine units (decoders, the render plugin) hand already formatted events
// to the event-report object registered under an owner's report id. The SDK layer installs the
// sender that reaches its reporter registry; until then, and for ids it does not know, events are
// dropped. Tests install a sender of their own.
// Thread contract: any thread; the sender is called without a lock held and must be safe to call
// from several threads.

#include <cstdint>
#include <functional>
#include <string>

namespace zerivo::nerbo {

using EngineEventSender = std::function<void(int64_t reportId, uint32_t eventId, uint8_t priority,
                                             const std::string& text)>;

// Replaces the process-wide sender; an empty function removes it.
void SetEngineEventSender(EngineEventSender sender);

// -1 (nothing sent) for a negative id; otherwise hands the event to the sender, if any, and
// answers 0.
int32_t SendEngineEventById(int64_t reportId, uint32_t eventId, uint8_t priority,
                            const std::string& text);

}  // namespace zerivo::nerbo
