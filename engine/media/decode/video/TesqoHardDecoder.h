#pragma once
// TesqoHardDecoder: the VideoDecoder over the platform's hardware decompression session (on
// Linux the VirtualDecompressionSession stand-in). It accepts H.264 and HEVC packets in Annex B
// or length-prefixed form, keeps a format description built from the stream's parameter sets,
// creates the session on the first packet that needs it and re-creates it when a format change
// cannot be accepted or the session was lost, submits one packet per Decode, and refuses to
// submit while the application is not active.
// Pictures come back on the session's callback thread in decoding order (the callback's
// OnDeliveryIdle follows whenever that thread has handed over all it had); each becomes a
// VideoFrame (wrapping the session's pixel buffer, or with mForceBuffer a copy into a block of the
// output stage's pool) and, with
// mbIsOutputCacheForBFrame, waits in a picture-order-count cache so that frames leave in display
// order.
//
// Thread contract: Init, Decode, flushCache, clearCache and Uninit run on the owner's thread.
// The session callback runs on the session's thread and takes the reorder mutex, the time-record
// mutex and the monitor's mutex; frames are delivered with the reorder mutex held. The
// application-state callbacks run on the notification thread and take only the state mutex.
// Ownership: owns its session and format description; registered with the application-state
// handler from construction to destruction.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/media/codec/VirtualDecompressionSession.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/H264Parser.h"
#include "engine/media/container/HevcParser.h"
#include "engine/media/decode/video/PocReorderCache.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class TesqoHardDecoder : public VideoDecoder, public AppStateObserver {
  public:
    enum class CodecType { kNone, kAvc1, kHvc1, kMp4v };

    TesqoHardDecoder();
    ~TesqoHardDecoder() override;

    uint32_t GetDecoderType() const override { return kVideoDecoderTypeHardware; }
    // 0, kVdecHwErrorUnsupported (HEVC below system version 11.0) or kVdecHwErrorUnknownCodec.
    int32_t Init(const VideoDecodeConfig& config) override;
    int32_t Decode(const VideoPacket* packet) override;
    // Waits for the session, delivers every frame of the reorder cache, empties the time
    // records. 0.
    int32_t flushCache(bool keepBuffers) override;
    // Waits for the session and drops what it and the reorder cache hold.
    void clearCache() override;
    void Uninit() override;
    void SetAsyncDecode(bool async) override;
    // Samples the session has let go of are still on its callback thread.
    bool IsDelivering() override;

    void appWillResignActive() override;
    void appDidBecomeActive() override;

    // Relative picture order count of a packet (its NAL units given): the count minus the first
    // count after start, flush or clear; -2, -3 or -4 (also relative) when it cannot be read.
    int32_t getPoc(const VideoPacket& packet, const H2645NalParser& units);

  private:
    // Parameter sets of the packet's units into the stores and a new description in *out;
    // the platform status, or -1 without any usable set.
    int32_t createFormatDesc(const VideoPacket& packet, const H2645NalParser& units,
                             std::shared_ptr<const VideoFormatDescription>* out);
    int32_t createDecompressionSession();
    int32_t decodeFrame(const VideoPacket& packet, const H2645NalParser& units);
    bool useYuvOutput() const;
    void onFetchFrame(int32_t status, uint32_t infoFlags,
                      const std::shared_ptr<platform::PixelBuffer>& image, platform::MediaTime pts,
                      platform::MediaTime duration);
    void outputFrameByPoc(const RefPtr<VideoFrame>& frame, int64_t poc);
    void WaitForSession();
    void DestroySession();

    std::unique_ptr<VirtualDecompressionSession> mSession;
    std::shared_ptr<const VideoFormatDescription> mFormat;
    CodecType mCodecType = CodecType::kNone;
    H264ParamSets mH264ParamSets;
    HevcParamSets mHevcParamSets;
    std::optional<int64_t> mFirstPoc;
    int64_t mLastPoc = 0;  // count of the previous packet, for HEVC dependent slice segments
    uint32_t mSubmitted = 0;
    std::vector<uint8_t> mSampleBuffer;  // start-code packets rewritten length-prefixed
    bool mNeedKeyFrame = false;
    std::atomic<bool> mOutputEnabled{true};
    std::atomic<bool> mAsync{false};
    std::atomic<bool> mYuvOutput{true};

    platform::Mutex mReorderMutex;
    PocReorderCache mReorder GUARDED_BY(mReorderMutex);

    platform::Mutex mStateMutex;
    bool mAppActive GUARDED_BY(mStateMutex) = true;
};

}  // namespace zerivo::nerbo
