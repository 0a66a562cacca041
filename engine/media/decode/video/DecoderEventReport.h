#pragma once
// The path by which the video decoders hand already formatted events (10201 statistics, 10202
// choice) to the event-report object registered under a report id. The SDK layer installs the
// sender that reaches its reporter registry; until then, and for ids it does not know, events
// are dropped. Tests install a sender of their own.
// Thread contract: any thread; the sender is called without a lock held and must be safe to call
// from several threads.

#include <cstdint>
#include <functional>
#include <string>

namespace zerivo::nerbo {

using DecoderEventSender =
    std::function<void(int64_t reportId, uint32_t eventId, const std::string& text)>;

// Replaces the process-wide sender; an empty function removes it.
void SetDecoderEventSender(DecoderEventSender sender);

// -1 (nothing sent) for a negative id; otherwise hands the event to the sender, if any, and
// answers 0.
int32_t SendDecoderEventById(int64_t reportId, uint32_t eventId, const std::string& text);

}  // namespace zerivo::nerbo
