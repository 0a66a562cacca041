#pragma once
// ScriptedPool: a stand-in for the audio pool that answers each frame request with one frame cut
// from an endless test signal on a fixed grid: frames of `frameSamples` starting at `gridOffset`
// + n x frameSamples (44.1 kHz stereo s16); the frame answered is the one holding the requested
// stream time. It keeps every request and can stay silent (no answers) on demand.
// Thread contract: settings and reads are locked; answers go out on the plugin's own queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/TesqoPlugin.h"

namespace audiotest {

class ScriptedPool : public zerivo::nerbo::TesqoPlugin {
  public:
    struct Request {
        int32_t stream;
        int32_t part;
        int64_t pts;
    };
    ScriptedPool(zerivo::MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "scripted_pool", "scripted_pool", 1) {}

    // The signal's value at a sample index of a channel.
    static int16_t Signal(int64_t index, int channel);

    void Script(int32_t frameSamples, int32_t gridOffset, bool answer = true);
    std::vector<Request> Requests() const;

    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

  private:
    mutable std::mutex mutex_;
    int32_t frame_samples_ = 1024;
    int32_t grid_offset_ = 0;
    bool answer_ = true;
    std::vector<Request> requests_;
    std::shared_ptr<zerivo::PluginLinkInfo> link_;
};

}  // namespace audiotest
