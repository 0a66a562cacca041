/*
 * Carries pushed audio from the delivery thread to the recorder through a serial queue.
 * onAudioFlush copies the bytes and returns, and the queued task calls addAudioData later.
 */
#include "api/record/ZanfoAudioStreamRecordControllerImpl.h"

#include <utility>
#include <vector>

#include "api/record/TesqoNativeSource.h"
#include "api/record/ZanfoRecorderImpl.h"

namespace zanfo {

ZanfoAudioStreamRecordControllerImpl::ZanfoAudioStreamRecordControllerImpl(Token token)
    : ZanfoAudioRecordControllerImpl(token),
      audioOutputQueue_(std::make_unique<ZanfoSerialQueue>(kOutputQueueName)) {}

// The queue drains first: buffers still queued reach the recorder or are freed.
ZanfoAudioStreamRecordControllerImpl::~ZanfoAudioStreamRecordControllerImpl() {
    // Reset in the body, so the queue is gone before the base class is destroyed.
    audioOutputQueue_.reset();
}

void ZanfoAudioStreamRecordControllerImpl::stop() {
    ZanfoAudioRecordControllerImpl::stop();
    // When clearReady answers false, the delegate is not told.
    if (!clearReady()) return;
    if (const auto delegate = stateDelegate()) {
        if (delegate->respondsTo(ZanfoRecordControllerImplStateDelegate::kReadyChange)) {
            delegate->onZanfoRecordControllerImplReadyChange(*this);
        }
    }
}

bool ZanfoAudioStreamRecordControllerImpl::onAudioFlush(
    const std::shared_ptr<platform::SampleBuffer>& buffer) {
    const std::shared_ptr<ZanfoRecorderImpl> recorder = recorderImpl();
    if (!recorder || !buffer) return false;
    const auto data = buffer->DataBytes();
    if (data.empty()) return false;
    std::vector<uint8_t> bytes(data.begin(), data.end());
    // Read at delivery and not in the task, so a later change of model does not relabel queued
    // bytes; 0 without a model.
    const uint64_t sourceId = nativeModel() ? nativeModel()->sourceId() : 0;
    std::weak_ptr<ZanfoRecorderImpl> weakRecorder = recorder;
    // The weak pointer keeps waiting tasks from holding the recorder alive.
    audioOutputQueue_->async(
        [weakRecorder = std::move(weakRecorder), bytes = std::move(bytes), sourceId]() mutable {
            // Without the recorder the bytes die with this task.
            if (const auto target = weakRecorder.lock()) {
                // Read before the move, because argument evaluation order is not fixed and a
                // moved-from vector could report 0.
                const uint64_t size = bytes.size();
                target->addAudioData(std::move(bytes), size, sourceId);
            }
        });
    return true;
}

}  // namespace zanfo
