#pragma once
// FrameAsyncLoader: the frame loader of a stream whose frames are decoded elsewhere and arrive
// later. Load maps the scene time into the stream through the stream's track (loop, freeze,
// rate and reverse parts): a time outside the stream shows nothing and is ready at once; a time
// the shown frame covers (frames carry file time: stream time plus the track's
// mStreamAbsStartPts) is ready at once; any other time asks the decoding side for the frame
// (stream id, index of the track part, stream time, scene time) and waits for OnLoaded, which
// always ends ready, with the new frame or, for a refused one, the previous frame.
// Thread contract and ownership: as FrameLoader. The request callback runs on the render thread
// inside Load.

#include <cstdint>
#include <functional>

#include "renderer/loaders/FrameLoader.h"

namespace tolm {

class FrameAsyncLoader : public FrameLoader {
  public:
    using FrameRequestCallback = std::function<void(uint32_t streamId, uint32_t partIndex,
                                                    int64_t streamTime, int64_t sceneTime)>;

    FrameAsyncLoader();
    ~FrameAsyncLoader() override;

    // Type 2: the track, and the frame rate when positive (0 is refused, logged); type 11: the
    // track; type 3: the second track. Other types change nothing.
    void Configure(const FrameLoaderConfig& config) override;
    void Load(int64_t time) override;
    void OnLoaded(zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame) override;
    bool IsReady() const override { return ready_; }

    int32_t GetStreamId() const { return track_.mid; }
    const zerivo::nerbo::FileStreamTrack& GetTrack() const { return track_; }
    void SetFrameRequestCallback(FrameRequestCallback callback);
    // The last scene time that mapped outside the stream.
    uint64_t GetLastTime() const { return lastTime_; }

  private:
    zerivo::nerbo::FileStreamTrack track_;
    FrameRequestCallback requestCallback_;
    uint64_t lastTime_ = 0;
    bool ready_ = false;
};

}  // namespace tolm
