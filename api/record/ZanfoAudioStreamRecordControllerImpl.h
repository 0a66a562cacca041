#pragma once
// ZanfoAudioStreamRecordControllerImpl: the common base of the controllers of pushed audio
// (microphone, PCM). Audio is not ready at prepare but with the first delivered buffer, and stop
// clears readiness again, telling the state delegate at once on the stopping thread.
//
// The buffer path (onAudioFlush, on the source's delivery thread): without a recorder the buffer
// is dropped (false). Otherwise its bytes are copied (one allocation, the sample's real size) and
// queued with the source id on the controller's serial queue "com.zanfo.nerbo.record.audio.output",
// which hands them to the recorder's addAudioData in delivery order; when the recorder is gone by
// then, the bytes are freed there. The answer (true) does not wait for the recorder.
// Threads: control members on the main queue; onAudioFlush from one delivery thread at a time.

#include <memory>

#include "api/record/ZanfoAudioRecordControllerImpl.h"
#include "api/record/ZanfoSerialQueue.h"

namespace zanfo {

class ZanfoAudioStreamRecordControllerImpl : public ZanfoAudioRecordControllerImpl {
  public:
    static constexpr const char* kClassName = "ZanfoAudioStreamRecordControllerImpl";
    static constexpr const char* kOutputQueueName = "com.zanfo.nerbo.record.audio.output";

    explicit ZanfoAudioStreamRecordControllerImpl(Token token);
    ~ZanfoAudioStreamRecordControllerImpl() override;
    const char* className() const override { return kClassName; }

    bool isStreamAudio() const override { return true; }
    void stop() override;
    bool onAudioFlush(const std::shared_ptr<platform::SampleBuffer>& buffer) override;

    ZanfoSerialQueue& audioOutputQueue() { return *audioOutputQueue_; }

  private:
    std::unique_ptr<ZanfoSerialQueue> audioOutputQueue_;
};

}  // namespace zanfo
