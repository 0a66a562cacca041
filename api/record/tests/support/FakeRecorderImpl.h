#pragma once
// FakeRecorderImpl: a recorder for controller tests. addSource gives the native model the next
// source id (1, 2, ...) unless a refusal code is set; every call is recorded under a lock, so
// delivery threads and the test thread may use it together. Video and audio answers are settable;
// audio bytes are kept (or counted only, with keepBuffers false); waitFor* block with a bound.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/record/ZanfoRecorderImpl.h"

namespace zanfo::record_test {

class FakeRecorderImpl : public ZanfoRecorderImpl {
  public:
    struct VideoCall {
        std::shared_ptr<platform::SampleBuffer> buffer;
        uint64_t sourceId = 0;
        std::thread::id thread;
    };
    struct AudioCall {
        std::vector<uint8_t> bytes;  // the first `size` bytes handed in (empty when not kept)
        uint64_t size = 0;
        uint64_t sourceId = 0;
        std::thread::id thread;
    };

    int32_t addSource(const std::shared_ptr<TesqoNativeSource>& source) override;
    int32_t updateSource(const std::shared_ptr<TesqoNativeSource>& source) override;
    int32_t removeSource(uint64_t sourceId) override;
    bool addVideoData(const std::shared_ptr<platform::SampleBuffer>& buffer,
                      uint64_t sourceId) override;
    bool addAudioData(std::vector<uint8_t> bytes, uint64_t size, uint64_t sourceId) override;
    void resizeVideo(platform::Size size) override;
    void resetVideoConfig() override;
    void setBgInfo(const std::shared_ptr<ZanfoRecorderBackgroundInfo>& bgInfo) override;
    void updateOutputStickers(
        const std::shared_ptr<TesqoNativeStickerManager>& stickerManager) override;
    void seek(double seconds) override;
    void takePhoto(uint64_t sourceId) override;

    // Settings.
    void setAddSourceCode(int32_t code);  // non-zero: addSource refuses with it, gives no id
    void setAcceptVideo(bool accept);
    void setAcceptAudio(bool accept);
    void setKeepBuffers(bool keep);
    // Runs inside addVideoData / addAudioData (after recording the call).
    void setOnVideo(std::function<void(const VideoCall&)> hook);
    void setOnAudio(std::function<void(const AudioCall&)> hook);

    // Observations (copies, taken under the lock).
    int addSourceCount() const;
    int updateSourceCount() const;
    std::vector<uint64_t> removedSources() const;
    std::vector<VideoCall> videoCalls() const;
    std::vector<AudioCall> audioCalls() const;
    size_t videoCount() const;
    uint64_t audioByteCount() const;
    // Audio bytes of one source, in arrival order.
    std::vector<uint8_t> audioBytes(uint64_t sourceId) const;
    std::vector<uint64_t> photoRequests() const;
    std::vector<double> seeks() const;
    std::vector<platform::Size> resizes() const;
    int resetVideoConfigCount() const;
    int bgInfoCount() const;
    int outputStickersCount() const;

    // Wait until at least `count` frames / `bytes` audio bytes arrived; false at the bound.
    bool waitForVideo(size_t count, std::chrono::milliseconds bound) const;
    bool waitForAudioBytes(uint64_t bytes, std::chrono::milliseconds bound) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t nextId_ = 1;
    int32_t addSourceCode_ = 0;
    bool acceptVideo_ = true;
    bool acceptAudio_ = true;
    bool keepBuffers_ = true;
    std::function<void(const VideoCall&)> onVideo_;
    std::function<void(const AudioCall&)> onAudio_;
    int addSourceCount_ = 0;
    int updateSourceCount_ = 0;
    int resetVideoConfigCount_ = 0;
    int bgInfoCount_ = 0;
    int outputStickersCount_ = 0;
    std::vector<uint64_t> removed_;
    std::vector<VideoCall> video_;
    size_t videoCount_ = 0;
    std::vector<AudioCall> audio_;
    uint64_t audioByteCount_ = 0;
    std::vector<uint64_t> photos_;
    std::vector<double> seeks_;
    std::vector<platform::Size> resizes_;
};

}  // namespace zanfo::record_test
