#pragma once
// VideoPoolPlugin: the video media pool. It holds one VideoTrackProcess per video stream of an
// edit, a recording source or a composition, keeps them decoding ahead of the clock on a 5 ms loop
// (back to back while a track waits for its first frame to show, and at once when a request
// misses the cache or a track's cache runs low), and answers the render plugin's
// VideoPoolPluginGetVideoFrameMsg by sending RenderVideoFrameData along its output link: at once
// when the frame is cached, later when decoding reaches it; an answer without a frame carries an
// empty frame field. Errors of the tracks and decoders reach the event address as
// video_pool::MediaPoolStateReq; after an error the track processes are released until the next
// frame request rebuilds them.
//
// Identity: "video_pool_plugin", its own queue (mode 1), the id the creator gives (the editor
// uses 34, the mix composer 15).
// Thread contract: handlers, the loop and the operations of the table (which wait for their task)
// run on the pool's queue; the FrameSink face also runs on decoder plugins' threads, where it only
// posts to the pool's queue and sends on the output link. Ownership: held by std::shared_ptr like
// every plugin; the pool owns its private micro core and its track processes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/MediaPoolPlugin.h"
#include "engine/media/decode/video/VideoDecoderPluginMsgs.h"
#include "engine/media/decode/video/VideoPoolPluginGetVideoFrameMsg.h"

namespace zerivo::nerbo {

class VideoPoolPlugin : public MediaPoolPlugin {
  public:
    static constexpr int32_t kLoopPeriodMs = 5;

    VideoPoolPlugin(MicroCoreHandler* core, int32_t id);
    ~VideoPoolPlugin() override;

    // Builds the track processes from the request: 0, or kPoolErrorCheck (nothing changes) while
    // track processes exist.
    int32_t Init(const MediaPoolInitReq& req);
    // Takes a new stream list: unchanged initialised tracks keep their track processes. 0.
    int32_t UpdateFileStreamList(FileStreamList list);
    // Drops the waiting data tasks, releases every track process and the private micro core; 0.
    // Also run by CommonUninit.
    int32_t UnInit() override;
    // Export decoding (see VideoTrackProcess) for the track processes made from now on: set
    // before the prepare that builds them. Off by default (playback). Any thread.
    void SetExportDecoding(bool on) { export_decoding_.store(on); }
    bool export_decoding() const { return export_decoding_.load(); }

    std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const FileStreamTrack& track) override;
    void OnReceiveFrame(const MediaFrameHolder& frame, MediaTrackProcess* track,
                        const FrameRequest& request) override;
    // Runs a cycle soon (coalesced with the speed-up passes).
    void OnDecoderReturned(MediaTrackProcess* track) override;

    // One decode pass at the clock's time (prepared or playing only): 0, or -1 in another state.
    int32_t LooperProcess() override;

    // Message handlers, on the pool's queue. The frame request answers 0, -2 (a stream the pool
    // does not hold) or -4 (before prepare, or a stream without a track process).
    int32_t OnGetVideoFrame(const std::shared_ptr<VideoPoolPluginGetVideoFrameMsg>& msg);
    int32_t OnFileStreamList(const std::shared_ptr<VideoPoolPluginFileStreamListMsg>& msg);
    int32_t OnWarningSize(const std::shared_ptr<VideoPoolPluginWarningSizeMsg>& msg);
    int32_t OnCacheDir(const std::shared_ptr<video_pool::MediaPoolSDCardCacheReq>& msg);
    int32_t OnDecoderFlushed(const std::shared_ptr<VideoDecoderPluginFlushRsp>& msg);
    int32_t OnDecoderState(const std::shared_ptr<VideoDecoderPluginStateRsp>& msg);
    int32_t OnTrackState(const std::shared_ptr<video_pool::MediaPoolStateReq>& msg);

  protected:
    using TesqoPlugin::Init;
    int32_t OnPrepare(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

    void SendPoolStateEvent(int32_t code) override;

  private:
    int32_t DoInit(const MediaPoolInitReq& req);
    int32_t DoUnInit();
    void PrintStreamInfo() const;

    std::atomic<bool> export_decoding_{false};
};

}  // namespace zerivo::nerbo
