/*
 * Keeps the process-wide event sender as a shared pointer to a constant function, guarded by a
 * mutex. Installing swaps the pointer; sending copies it under the mutex and calls through the
 * copy afterwards.
 */
#include "engine/core/event/EngineEventReport.h"

#include <memory>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

platform::Mutex& SenderMutex() {
    static platform::Mutex mutex;
    return mutex;
}

std::shared_ptr<const EngineEventSender>& Sender() {
    static std::shared_ptr<const EngineEventSender> sender;
    return sender;
}

}  // namespace

void SetEngineEventSender(EngineEventSender sender) {
    // An empty function is stored as a null pointer, so sending has only the pointer to test.
    auto next = sender ? std::make_shared<const EngineEventSender>(std::move(sender)) : nullptr;
    platform::MutexLock lock(SenderMutex());
    Sender() = std::move(next);
}

int32_t SendEngineEventById(int64_t reportId, uint32_t eventId, uint8_t priority,
                            const std::string& text) {
    if (reportId < 0) return -1;
    // This copy keeps the function alive during the call even when another thread replaces the
    // sender meanwhile.
    std::shared_ptr<const EngineEventSender> sender;
    {
        platform::MutexLock lock(SenderMutex());
        sender = Sender();
    }
    if (sender) (*sender)(reportId, eventId, priority, text);
    return 0;
}

}  // namespace zerivo::nerbo
