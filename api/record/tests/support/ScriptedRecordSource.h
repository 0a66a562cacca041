#pragma once
// ScriptedRecordSource: a buffer source for controller tests. Its kinds, prepare answer and
// named controller class are settable; it counts prepare/start/stop and hands test buffers to its
// data-source delegate on the calling thread (false when it has none). Thread-safe counters.

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/record/ZanfoRecordSource.h"

namespace zanfo::record_test {

class ScriptedRecordSource : public ZanfoRecordDataSource {
  public:
    explicit ScriptedRecordSource(ZanfoRecordMediaType mediaType,
                                  ZanfoRecordSourceType sourceType = ZanfoRecordSourceTypeBuffer)
        : mediaType_(mediaType), sourceType_(sourceType) {}

    bool prepare() override {
        ++prepareCount;
        return prepareAnswer.load();
    }
    void start() override {
        ++startCount;
        running_ = true;
    }
    void stop() override {
        ++stopCount;
        running_ = false;
    }
    ZanfoRecordSourceType sourceType() const override { return sourceType_; }
    ZanfoRecordMediaType mediaType() const override { return mediaType_; }
    bool isRunning() const override { return running_.load(); }
    ZanfoRecordControllerClass SourceSpecifyController() const override { return named; }

    bool deliverVideo(const std::shared_ptr<platform::SampleBuffer>& buffer,
                      const platform::Transform3D& matrix = platform::Transform3D::Identity()) {
        const auto delegate = dataSourceDelegate();
        return delegate && delegate->onZanfoRecordSourceDidOutputVideoBuffer(*this, buffer, matrix);
    }
    bool deliverAudio(const std::shared_ptr<platform::SampleBuffer>& buffer) {
        const auto delegate = dataSourceDelegate();
        return delegate && delegate->onZanfoRecordSourceDidOutputAudioBuffer(*this, buffer);
    }

    std::atomic<bool> prepareAnswer{true};
    std::atomic<int> prepareCount{0};
    std::atomic<int> startCount{0};
    std::atomic<int> stopCount{0};
    ZanfoRecordControllerClass named;

  private:
    const ZanfoRecordMediaType mediaType_;
    const ZanfoRecordSourceType sourceType_;
    std::atomic<bool> running_{false};
};

}  // namespace zanfo::record_test
