#pragma once
// ZanfoRecorderImpl: how the recorder configuration and the record controllers reach the
// multi-source recorder. Every member is required.
// - addSource/updateSource/removeSource: register, refresh, forget a native source model; the
//   answer is the engine code (0 success). After addSource the wrapper's sourceId() is set.
// - addVideoData: the frame is copied during the call; the caller keeps its sample buffer.
// - addAudioData: signed 16-bit interleaved PCM in the source's announced format; the bytes are
//   moved in and belong to the recorder whether it accepts them or not. `size` is the number of
//   valid bytes (at most bytes.size()).
// Threads: addVideoData and addAudioData come from the sources' capture, player and audio queues;
// every other member is called on the main queue.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Geometry.h"
#include "platform/media/SampleBuffer.h"

namespace zanfo {

class TesqoNativeSource;
class TesqoNativeStickerManager;
class ZanfoRecorderBackgroundInfo;

class ZanfoRecorderImpl {
  public:
    virtual ~ZanfoRecorderImpl() = default;

    virtual int32_t addSource(const std::shared_ptr<TesqoNativeSource>& source) = 0;
    virtual int32_t updateSource(const std::shared_ptr<TesqoNativeSource>& source) = 0;
    virtual int32_t removeSource(uint64_t sourceId) = 0;
    virtual bool addVideoData(const std::shared_ptr<platform::SampleBuffer>& buffer,
                              uint64_t sourceId) = 0;
    virtual bool addAudioData(std::vector<uint8_t> bytes, uint64_t size, uint64_t sourceId) = 0;
    virtual void resizeVideo(platform::Size size) = 0;
    virtual void resetVideoConfig() = 0;
    // Null restores the default background.
    virtual void setBgInfo(const std::shared_ptr<ZanfoRecorderBackgroundInfo>& bgInfo) = 0;
    virtual void updateOutputStickers(
        const std::shared_ptr<TesqoNativeStickerManager>& stickerManager) = 0;
    virtual void seek(double seconds) = 0;
    // Asks for a picture of that source's next rendered frame.
    virtual void takePhoto(uint64_t sourceId) = 0;
};

}  // namespace zanfo
