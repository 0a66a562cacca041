#include "engine/media/decode/video/DecoderEventReport.h"

#include <memory>
#include <mutex>
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

platform::Mutex& SenderMutex() {
    static platform::Mutex mutex;
    return mutex;
}

std::shared_ptr<const DecoderEventSender>& Sender() {
    static std::shared_ptr<const DecoderEventSender> sender;
    return sender;
}

}  // namespace

void SetDecoderEventSender(DecoderEventSender sender) {
    auto next = sender ? std::make_shared<const DecoderEventSender>(std::move(sender)) : nullptr;
    platform::MutexLock lock(SenderMutex());
    Sender() = std::move(next);
}

int32_t SendDecoderEventById(int64_t reportId, uint32_t eventId, const std::string& text) {
    if (reportId < 0) return -1;
    std::shared_ptr<const DecoderEventSender> sender;
    {
        platform::MutexLock lock(SenderMutex());
        sender = Sender();
    }
    if (sender) (*sender)(reportId, eventId, text);
    return 0;
}

}  // namespace zerivo::nerbo
