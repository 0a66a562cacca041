#include "engine/media/decode/video/DecoderEventReport.h"

#include <memory>
#include <mutex>

namespace zerivo::nerbo {

namespace {

std::mutex& SenderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const DecoderEventSender>& Sender() {
    static std::shared_ptr<const DecoderEventSender> sender;
    return sender;
}

}  // namespace

void SetDecoderEventSender(DecoderEventSender sender) {
    auto next = sender ? std::make_shared<const DecoderEventSender>(std::move(sender)) : nullptr;
    std::lock_guard<std::mutex> lock(SenderMutex());
    Sender() = std::move(next);
}

int32_t SendDecoderEventById(int64_t reportId, uint32_t eventId, const std::string& text) {
    if (reportId < 0) return -1;
    std::shared_ptr<const DecoderEventSender> sender;
    {
        std::lock_guard<std::mutex> lock(SenderMutex());
        sender = Sender();
    }
    if (sender) (*sender)(reportId, eventId, text);
    return 0;
}

}  // namespace zerivo::nerbo
