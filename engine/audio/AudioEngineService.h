#pragma once
// AudioEngineService (plugin 18): the audio stage of multi-source recording. Init mirrors the
// recorder's audio layout (its source nodes and output node) as service nodes; Setup (or play)
// creates, links and plays their audio process and audio render plugins and links the plugin that
// produces the final mix to the service's own audio output destinations; AddAudioFrameData items
// are routed by their vid to the plugins that consume that source. Pause, stop and unprepare
// clear the graph (a new Init is needed), and so does CommonUninit.
// Codes: Init 0/-4 (already set up or initialised); Setup 0 or the first node error (the graph is
// then cleared); Update 0, -2 (unknown node id), -1 (node refused); RemoveAllSources 0/-4 (set
// up); frames -2 (unknown vid), -10000002 (a send failed). A failed set-up started by play
// answers its code too.
// Thread contract: every operation runs on the service's own queue; the synchronous operations
// may be called from any other thread and wait. Ownership: std::shared_ptr; owns the nodes.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/audio/AudioServiceNode.h"
#include "engine/core/plugin/MediaBasePlugin.h"

namespace zerivo::nerbo {

class AddAudioFrameData;

class AudioEngineService : public MediaBasePlugin {
  public:
    AVBASE_RTTI_CLASS_ID(AudioEngineService)
    static constexpr int32_t kPluginId = 18;

    explicit AudioEngineService(MicroCoreHandler* core);
    ~AudioEngineService() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    int32_t Init(const std::vector<std::shared_ptr<IAudioLayoutNode>>& sources,
                 const std::shared_ptr<IAudioLayoutNode>& output);
    int32_t Setup();
    int32_t Update(const std::vector<std::shared_ptr<IAudioLayoutNode>>& nodes);
    int32_t RemoveAllSources();

    int32_t OnData(const std::shared_ptr<PluginData>& data,
                   const std::shared_ptr<PluginLinkInfo>& link) override;

    // Snapshots for tests and diagnostics, taken on the queue.
    AudioServiceNodeMap Nodes();
    std::map<int64_t, std::shared_ptr<AudioServiceNode>> Sources();
    std::shared_ptr<AudioServiceNode> OutputNode();
    bool IsSetUp();

  protected:
    using TesqoPlugin::Init;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) override;
    // CommonUninit without a pause or stop before: the graph's plugins are released too.
    int32_t UnInit() override;

  private:
    int32_t DoSetup();
    void Clear();
    int32_t OnAudioFrameReq(const std::shared_ptr<AddAudioFrameData>& req);

    bool setUp_ = false;
    AudioServiceNodeMap nodes_;
    std::shared_ptr<AudioServiceNode> outputNode_;
    std::map<int64_t, std::shared_ptr<AudioServiceNode>> sources_;
};

}  // namespace zerivo::nerbo
