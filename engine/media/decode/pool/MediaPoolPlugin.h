#pragma once
// MediaPoolPlugin: the plugin face that the video and the audio pool share on top of
// MediaPoolBase. It owns the pool's private micro core (where the track processes and their
// decoder plugins live), keeps the single output link, runs the periodic decode loop and the
// one-off loop passes (a catch-up pass, or a speed-up pass of which at most one is queued), and
// reports an error once per episode: the track processes are released and the media type's
// MediaPoolStateReq goes to the event address; the next frame request ends the episode.
// A pool derives from it and gives its identity, its handlers, LooperProcess and the state
// message of its media type.
//
// Thread contract: everything but the output link runs on the pool's queue; the link is guarded,
// since the FrameSink face answers on decoder plugins' threads. Ownership: held by
// std::shared_ptr like every plugin; owns its private micro core and its track processes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/media/decode/pool/FrameSink.h"
#include "engine/media/decode/pool/MediaPoolBase.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class MediaPoolPlugin : public MediaPoolBase, public TesqoPlugin, public FrameSink {
  public:
    ~MediaPoolPlugin() override;

    // Keeps a non-empty link, replacing the one kept before; 0.
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    // Forgets the kept link when `link` is not empty; 0.
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

    // One decode pass at the clock's time, on the pool's queue.
    virtual int32_t LooperProcess() = 0;

    // For tests and diagnostics, on the pool's queue.
    std::shared_ptr<MediaTrackProcess> TrackProcess(int32_t streamId) const;
    MicroCoreHandler* private_core() const { return core_.get(); }

  protected:
    MediaPoolPlugin(MicroCoreHandler* core, int32_t id, const std::string& name,
                    const std::string& shortName);

    // Sends the media type's MediaPoolStateReq carrying `code` to the event address.
    virtual void SendPoolStateEvent(int32_t code) = 0;

    // Init's refusal while track processes exist: the live ones stay. kPoolErrorCheck.
    int32_t RefuseSecondInit();
    // Builds the track processes from `req` and registers the pool in its private core; 0.
    int32_t BuildStreams(const MediaPoolInitReq& req);
    // Releases every track process, leaves the private core and stops the loop.
    void ReleaseStreams();
    // At stop: waiting requests answered empty, and the track processes released unless they
    // are kept over stops; the loop stops.
    void StopStreams();
    // A frame request ends an error episode: the track processes are rebuilt first.
    void EndErrorEpisode();
    // Once per episode: release the track processes and tell the event address.
    void ReportError(int32_t code);

    void StartLoop(int32_t periodMs);
    void StopLoop();
    // Posts a one-off LooperProcess pass to the pool's queue.
    void PostLoop(const avbase::Location& location, const char* name);
    // Posts a speed-up pass unless one is queued already.
    void PostSpeedUp(const avbase::Location& location, const char* name);

    std::shared_ptr<zerivo::PluginLinkInfo> output_link() const;

    const std::shared_ptr<MicroCoreHandler> core_;

  private:
    void Post(const avbase::Location& location, const char* name, bool speedUp);

    std::atomic<bool> speed_up_{false};
    avbase::LooperHandle looper_;
    mutable platform::Mutex link_mutex_;
    std::shared_ptr<zerivo::PluginLinkInfo> output_link_ GUARDED_BY(link_mutex_);
};

}  // namespace zerivo::nerbo
