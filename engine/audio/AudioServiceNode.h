#pragma once
// The audio engine service's nodes: a graph of the same shape as the recorder's audio layout
// whose nodes create, link, play, pause and release the real plugins. A processor with exactly
// one input and one output ("pass-through") gets no plugin; the node after it gets a proxy audio
// process plugin that mixes all its inputs with each pass-through processor's options. Any other
// processor gets an audio process plugin of its own; a speaker an audio render plugin; an output
// with two or more inputs a proxy. Source nodes hand each data item to the plugin of every
// output (GetPlugin). BuildAudioServiceGraph builds the graph from a layout node into a map keyed
// by node id (GetIndex); nodes of unknown kinds are skipped with a log line.
// Codes: Setup answers 0 or the failing step's code (the node then releases itself); frame
// delivery 0 or -10000002.
// Thread contract: every node operation runs on the service's queue thread.
// Ownership: std::make_shared; the plugins are owned by their node; destruction releases them.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/audio/AudioLayoutNodes.h"
#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/FileStreamTrack.h"

namespace zerivo {
class MicroCoreHandler;
class PluginData;
}  // namespace zerivo

namespace zerivo::nerbo {

class TesqoPlugin;
class AudioProcessPlugin;
class AudioServiceNode;

inline constexpr int32_t kAudioServiceSendFailed = -10000002;
using AudioServiceNodeMap = std::map<int64_t, std::shared_ptr<AudioServiceNode>>;

class AudioServiceNode : public IAudioLayoutBaseNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioServiceNode)
    AudioServiceNode(uint32_t type, uint64_t id);
    ~AudioServiceNode() override;
    void* RTTI_DynamicCast(uint64_t classId) override;

    virtual int32_t Setup(MicroCoreHandler* core);
    virtual void Release();
    virtual void Play();
    virtual void Pause();
    virtual bool Update(const std::shared_ptr<IAudioLayoutNode>& layout);
    virtual int32_t SetupSelfService(MicroCoreHandler* core);
    virtual void ReleaseSelfService();
    // The source part of the nodes that have one; null otherwise.
    virtual AudioSourceNodeBase* SourcePart() { return nullptr; }

    // The plugin that consumes audio given to this node: proxy, else own plugin, else the single
    // output's; null otherwise.
    std::shared_ptr<TesqoPlugin> GetPlugin() const;
    const std::shared_ptr<TesqoPlugin>& plugin() const { return plugin_; }
    const std::shared_ptr<AudioProcessPlugin>& proxy() const { return proxy_; }
    bool needsProxy() const { return needsProxy_; }
    void SetNeedsProxy() { needsProxy_ = true; }
    std::vector<std::shared_ptr<AudioServiceNode>> ServiceOutputs() const;
    std::vector<std::shared_ptr<AudioServiceNode>> ServiceInputs() const;
    // The options a proxy of this node gets: each processor input's whole list when it is
    // pass-through, else its volume option.
    AudioProcessOptionList ProxyOptions() const;

    // Source → destination: AddSink (audio) when the source is a media base plugin, else a plain
    // link through the micro core.
    static int32_t Link(MicroCoreHandler* core, const std::shared_ptr<TesqoPlugin>& source,
                        const std::shared_ptr<TesqoPlugin>& destination);
    // A created, clocked, initialised and prepared audio process plugin, or null.
    static std::shared_ptr<AudioProcessPlugin> CreateProcess(MicroCoreHandler* core);
    // Channels, Init(1), stream list, options, query mode 0: 0 or the failing code.
    static int32_t SetupProcessService(const std::shared_ptr<AudioProcessPlugin>& plugin,
                                       int32_t channels, const FileStreamList& tracks,
                                       const AudioProcessOptionList& options);
    static void ReleaseProcess(std::shared_ptr<AudioProcessPlugin>& plugin);

  protected:
    int32_t SetupProxy(MicroCoreHandler* core);

    std::shared_ptr<TesqoPlugin> plugin_;
    bool needsProxy_ = false;
    std::shared_ptr<AudioProcessPlugin> proxy_;
};

class AudioServiceSourceNode : public AudioSourceNodeBase, public AudioServiceNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioServiceSourceNode)
    AudioServiceSourceNode(uint64_t id, uint64_t streamId, InfoPtr info);
    void* RTTI_DynamicCast(uint64_t classId) override;
    AudioSourceNodeBase* SourcePart() override { return this; }
    // Hands the item unchanged to GetPlugin of every output: 0, or -10000002 when any failed.
    int32_t DeliverFrame(const std::shared_ptr<PluginData>& data);
};

class AudioServiceProcessorNode : public AudioSourceNodeBase, public AudioServiceNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioServiceProcessorNode)
    AudioServiceProcessorNode(uint64_t id, const AudioProcessorNode& layout, bool passThrough);
    void* RTTI_DynamicCast(uint64_t classId) override;
    AudioSourceNodeBase* SourcePart() override { return this; }
    bool Update(const std::shared_ptr<IAudioLayoutNode>& layout) override;
    int32_t SetupSelfService(MicroCoreHandler* core) override;
    void ReleaseSelfService() override;

    bool passThrough() const { return passThrough_; }
    const FileStreamTrack& track() const { return track_; }
    const AudioProcessOptionList& options() const { return options_; }
    const AudioProcessOptionList& volumeOptions() const { return volumeOptions_; }

  private:
    void ReadOptions(const AudioProcessorNode& layout);

    const bool passThrough_;
    FileStreamTrack track_;
    AudioProcessOptionList options_;
    AudioProcessOptionList volumeOptions_;
};

class AudioServiceSpeakerNode : public AudioSourceNodeBase, public AudioServiceNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioServiceSpeakerNode)
    AudioServiceSpeakerNode(uint64_t id, const AudioSpeakerNode& layout);
    void* RTTI_DynamicCast(uint64_t classId) override;
    AudioSourceNodeBase* SourcePart() override { return this; }
    int32_t SetupSelfService(MicroCoreHandler* core) override;
    void ReleaseSelfService() override;
    uint8_t voiceProcessing() const { return voiceProcessing_; }

  private:
    const uint8_t voiceProcessing_;
};

class AudioServiceOutputNode : public AudioServiceNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioServiceOutputNode)
    explicit AudioServiceOutputNode(uint64_t id) : AudioServiceNode(kOutput, id) {}
    void* RTTI_DynamicCast(uint64_t classId) override;
    // Links the producer (proxy, else the first input's plugin) to each destination: 0 or the
    // first failure.
    int32_t SetupOutput(MicroCoreHandler* core,
                        const std::vector<std::shared_ptr<TesqoPlugin>>& destinations);
};

// Builds the service node of `layout` (and everything downstream) into `nodes`; null for a null
// node or an unknown kind.
std::shared_ptr<AudioServiceNode> BuildAudioServiceGraph(
    const std::shared_ptr<IAudioLayoutNode>& layout, AudioServiceNodeMap& nodes);

}  // namespace zerivo::nerbo
