#pragma once
// VideoCapturePlugin: where camera frames enter a recorder's graph. Each frame is stamped with its
// time since the last prepare (capture time minus prepare time, on the system clock), optionally
// thinned to a set rate, and, while recording, given an encode time that starts at 0 at the first
// frame of the part allowed to open it and is divided by the tempo. A start request may name the
// part's zero instead: frames taken before it are passed as pictures only (no encoded frame, no
// report), and when the first frame of the part comes after the zero, the latest picture of each
// source (kept from preview) opens the part at encode time 0, so that the part starts at its zero
// with every layer that has a picture. Passed frames go along the
// output link as RenderVideoFrameData; while recording each frame, passed or not, is reported to
// the event address as FrameProgressReq.
//
// Identity: type 16 as both services create it, "video_capture_plugin", "video_cap_p", own queue.
// A frame item without a frame but with a source id above 0 is an application texture of that
// name (a render-plugin texture the application filled): it becomes a frame without pixels of the
// capture surface's size, sent on the camera's stream with the texture as second index.
// Inputs: VideoCapturePluginFrameData (data type 11) and RecorderSetCaptureFpsReq,
// RecorderSetCaptureSurfaceReq, VideoCaptureTempoReq, VideoCaptureStartReq, VideoCaptureStopReq.
// Codes: 0; -2 a bad value (fps <= 0, unusable tempo, null, foreign or backward frame; nothing
// changed; also a texture frame before a capture surface size); -4 frame or fps request outside the
// prepared and playing states (skipped); -20008012 a frame without pixel format; -10000002 no sink
// for a passed frame (its progress was sent). Thread contract: messages, data, hooks and the two
// queries run on the plugin's own queue; the surface producer and DropWithoutRelease may be called
// from any thread. Ownership: held by std::shared_ptr; owns its surface producer, which may outlive
// it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/recorder/SurfaceProducer.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class RecorderSetCaptureFpsReq;
class VideoFrame;
class RecorderSetCaptureSurfaceReq;
class VideoCaptureStartReq;
class VideoCaptureStopReq;
class VideoCaptureTempoReq;

inline constexpr int32_t kVideoCaptureNoPixelFormat = -20008012;
inline constexpr int32_t kVideoCaptureNoSink = -10000002;
inline constexpr int32_t kVideoCaptureBadValue = -2;
inline constexpr int32_t kVideoCaptureWrongState = -4;

class VideoCapturePlugin : public TesqoPlugin, public SurfaceConsumer {
  public:
    static constexpr int32_t kDefaultType = 16;
    static constexpr int32_t kPreviewFps = 30;

    enum Mode : int32_t { kModeIdle = 0, kModePreview = 1, kModeRecord = 2 };

    // Microseconds on the system clock, the clock in which callers stamp captured frames.
    using NowMicros = std::function<int64_t()>;

    // `nowUs` empty: the system clock.
    explicit VideoCapturePlugin(MicroCoreHandler* core, int32_t type = kDefaultType,
                                NowMicros nowUs = {});
    ~VideoCapturePlugin() override;

    // Now minus the prepare time (µs), computed on the plugin's queue; -1 when the queue no
    // longer runs.
    int64_t GetCaptureNowTime();
    // The preview rate: 30, whatever rate thins the frames.
    int32_t GetPreviewFps();
    // Now on the clock the plugin reads (µs); any thread.
    int64_t NowUs() const { return now_us_(); }
    const std::shared_ptr<SurfaceProducer>& GetSurfaceProducer() const { return producer_; }

    int32_t DropWithoutRelease(int32_t key) override;
    int32_t ReleaseSurface(int32_t key, int64_t pts, int64_t extra) override;

    int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;

  protected:
    int32_t OnPrepare(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    int32_t OnFrame(const std::shared_ptr<PluginData>& data);
    int32_t OnSetFps(const std::shared_ptr<RecorderSetCaptureFpsReq>& msg);
    int32_t OnSetSurface(const std::shared_ptr<RecorderSetCaptureSurfaceReq>& msg);
    int32_t OnTempo(const std::shared_ptr<VideoCaptureTempoReq>& msg);
    int32_t OnStartReq(const std::shared_ptr<VideoCaptureStartReq>& msg);
    int32_t OnStopReq(const std::shared_ptr<VideoCaptureStopReq>& msg);
    bool InActiveState() const;
    std::shared_ptr<PluginLinkInfo> OutputLink() const;
    // Sends the kept pictures as the part's frames at encode time 0, drawn at `drawTime`.
    void OpenWithKeptPictures(int64_t drawTime);

    const NowMicros now_us_;
    // Own queue only.
    int64_t frame_interval_ = -1;
    int64_t next_due_ = 0;
    int64_t prepare_time_ = 0;
    int64_t record_start_ = 0;
    int64_t last_pts_ = -1;  // capture time of the last frame handled since prepare
    int32_t surface_width_ = 0;
    int32_t surface_height_ = 0;
    int32_t surface_param_ = 0;
    int32_t mode_ = kModeIdle;
    double tempo_ = 1.0;
    // The latest picture of each source (by source id) while no part is open, and whether a part
    // with a named zero still waits for its first frame.
    std::map<int32_t, std::shared_ptr<VideoFrame>> kept_;
    bool opening_ = false;

    const std::shared_ptr<SurfaceProducer> producer_;
    mutable platform::Mutex link_mutex_;
    std::shared_ptr<PluginLinkInfo> input_link_ GUARDED_BY(link_mutex_);
    std::shared_ptr<PluginLinkInfo> output_link_ GUARDED_BY(link_mutex_);
};

}  // namespace zerivo::nerbo
