#pragma once
// VideoDecoder: what the FFmpeg and the hardware video decoders share: the configuration copy,
// the output stage every decoded frame passes through (VideoDecoderOutput), the per-packet time
// records that carry a packet's timing and decode-task index to its frame, the monitor, and the
// error report (statistics event 20303).
//
// Lifecycle: made by CreateVideoDecoder (VideoDecoderFactory.h), Init, Decode packet by packet,
// flushCache at the end of a stream or clearCache on a seek, Uninit, then destroyed (the owner
// holds it in a unique_ptr). Destruction sends the monitor's figures as event 10201 to the
// configured report id and logs them.
// Thread contract: every operation but the time records and the output stage runs on the
// owner's thread (the plugin's queue). The time records have their own mutex: records are stored
// on the decoding thread and taken on the delivering thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/media/Packet.h"
#include "engine/media/decode/video/MonitorInfo.h"
#include "engine/media/decode/video/VideoDecodeConfig.h"
#include "engine/media/decode/video/VideoDecoderCallback.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class VideoDecoderOutput;

inline constexpr uint32_t kVideoDecoderTypeHardware = 1;
inline constexpr uint32_t kVideoDecoderTypeFFmpeg = 2;

// The timing of one packet submitted for output, matched to its frame by presentation time.
struct VideoTimeInfo {
    int64_t poc = 0;  // relative picture order count (hardware decoder only)
    int64_t pts = 0;
    int64_t duration = 0;
    int64_t stamp = 0;  // the packet's decode-task index
    bool key = false;
    bool valid = true;  // false: a hidden (discarded) packet, shown as a reorder placeholder
};

class VideoDecoder {
  public:
    VideoDecoder();
    virtual ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Where frames and codes go; not owned, must outlive the decoder's last delivery.
    virtual void SetCallback(VideoDecoderCallback* callback);
    virtual uint32_t GetDecoderType() const = 0;
    virtual int32_t Init(const VideoDecodeConfig& config) = 0;
    // One packet (type 1 frame, 5 key frame, 9 information). 0, a positive warning or a negative
    // error. A null packet is an error.
    virtual int32_t Decode(const VideoPacket* packet) = 0;
    // Delivers what the decoder still holds; keepBuffers is passed on where a decoder uses it.
    virtual int32_t flushCache(bool keepBuffers) = 0;
    // Drops what the decoder holds without delivering it; the base empties the time records.
    virtual void clearCache();
    virtual void Uninit() = 0;
    // No effect in either decoder.
    virtual void SetInterrupt(bool interrupt);
    // Statistics event 20303 with the code, when the common statistics manager exists.
    virtual void ReportError(int64_t code);
    // The hardware decoder's asynchronous-decompression switch; no effect elsewhere.
    virtual void SetAsyncDecode(bool async);
    // Whether pictures the decoder has finished are still on their way to the callback from a
    // thread of their own (the hardware session's); what it holds for want of input does not
    // count. The base: never (frames reach the callback within Decode). A decoder that can answer
    // true calls its callback's OnDeliveryIdle each time it turns false.
    virtual bool IsDelivering();

    void StoreTimeInfo(const VideoTimeInfo& info);
    // Finds the first record with this time stamp, copies it out and removes it. TakeTimeInfo
    // looks at the records of shown packets (valid), TakeHiddenTimeInfo at those of hidden ones.
    bool TakeTimeInfo(int64_t pts, VideoTimeInfo* info);
    bool TakeHiddenTimeInfo(int64_t pts, VideoTimeInfo* info);
    size_t TimeInfoCount() const;

    // Bytes of an image per the engine's pixel-format table: stride = width x the plane's bytes
    // per pixel and rows = height x the plane's height factor, both truncated; packed formats
    // count their first plane, planar ones every plane (the PAL8 palette 1024). -1 for an id
    // not in the table.
    static int32_t GetImageSize(int32_t width, int32_t height, int32_t format);

    const VideoDecodeConfig& config() const { return mConfig; }
    const std::string& name() const { return mName; }
    MonitorInfo& monitor() { return mMonitor; }
    VideoDecoderOutput& output() { return *mOutput; }

  protected:
    void EmptyTimeInfos();

    VideoDecodeConfig mConfig;
    std::string mName;
    MonitorInfo mMonitor;

  private:
    bool TakeRecord(int64_t pts, bool valid, VideoTimeInfo* info);

    std::unique_ptr<VideoDecoderOutput> mOutput;
    mutable platform::Mutex mTimeMutex;
    std::deque<VideoTimeInfo> mTimeInfos GUARDED_BY(mTimeMutex);  // in submission order
};

}  // namespace zerivo::nerbo
