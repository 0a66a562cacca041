/*
 * Turns an audio layout into a running chain of plugins. The build step walks the layout
 * downstream and shares one node per id; Setup then walks the finished graph depth first, making a
 * node's plugins before linking them to the next node's. Audio enters a node through GetPlugin and
 * leaves from its own plugin, or from its proxy when it has no other. Mixing stages collect their
 * inputs' tracks once, during Setup, so every branch that joins must be built before the first
 * Setup. SetupOutput comes last because it links plugins that Setup made, while Update later swaps
 * option lists without relinking.
 */
#include "engine/audio/AudioServiceNode.h"

#include <algorithm>

#include "engine/audio/AudioLayoutOptions.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MediaBasePlugin.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"

namespace zerivo::nerbo {

namespace {
constexpr const char* kServiceNodeTag = "audio_engine_service";
// Command number for SetControlCmd; the value sent with it is the channel count.
constexpr uint32_t kControlOutputChannels = 14;

// Shared cast for the nodes with two bases. The result is a void pointer, so it must already point
// at the requested base part: the static_cast shifts the address to the AudioSourceNodeBase part,
// which a plain return of self would not do.
template <typename T>
void* CastServiceNode(T* self, uint64_t classId) {
    if (classId == T::RTTI_GetClsId()) return self;
    if (classId == AudioSourceNodeBase::RTTI_GetClsId())
        return static_cast<AudioSourceNodeBase*>(self);
    // The qualified call turns off virtual dispatch. A plain call would land in the derived
    // override, which calls this function again, and recurse without end.
    return self->AudioServiceNode::RTTI_DynamicCast(classId);
}
}  // namespace

// ---- AudioServiceNode ----

AudioServiceNode::AudioServiceNode(uint32_t type, uint64_t id) : IAudioLayoutBaseNode(type) {
    // Takes over the layout node's id, so GetIndex gives the same number here as in the layout and
    // as the key in the node map.
    SetIndex(id);
}

// Covers only this node and does not walk the outputs, since other nodes or the map may still hold
// them. The plugin steps are written out because a virtual call from a base destructor no longer
// reaches a derived override.
AudioServiceNode::~AudioServiceNode() {
    // Plugins still held (a graph dropped without Clear) are let go here.
    if (proxy_) ReleaseProcess(proxy_);
    if (plugin_) {
        PluginHelper::UnPrepare(plugin_, true);
        plugin_->CommonUninit();
        plugin_.reset();
    }
}

void* AudioServiceNode::RTTI_DynamicCast(uint64_t classId) {
    if (classId == AudioServiceNode::RTTI_GetClsId()) return this;
    return IAudioLayoutBaseNode::RTTI_DynamicCast(classId);
}

// Keeps the order of GetOutputs and silently leaves out nodes that are not service nodes. The
// returned pointers keep the outputs alive while a caller loops over them.
std::vector<std::shared_ptr<AudioServiceNode>> AudioServiceNode::ServiceOutputs() const {
    std::vector<std::shared_ptr<AudioServiceNode>> out;
    for (const auto& node : GetOutputs())
        if (auto s = LayoutNodeCast<AudioServiceNode>(node)) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<AudioServiceNode>> AudioServiceNode::ServiceInputs() const {
    std::vector<std::shared_ptr<AudioServiceNode>> in;
    for (const auto& node : LiveInputs())
        if (auto s = LayoutNodeCast<AudioServiceNode>(node)) in.push_back(s);
    return in;
}

// Finds where audio enters the node. The proxy comes first because it feeds plugin_. A
// pass-through processor without a proxy defers to its single output: in source, pass-through,
// speaker, the source's data goes straight to the speaker's proxy. With no output, or several,
// there is no single answer and the result is null.
std::shared_ptr<TesqoPlugin> AudioServiceNode::GetPlugin() const {
    if (proxy_) return proxy_;
    if (plugin_) return plugin_;
    if (GetOutputs().size() == 1) {
        auto next = LayoutNodeCast<AudioServiceNode>(GetOutputs().front());
        return next ? next->GetPlugin() : nullptr;
    }
    return nullptr;
}

int32_t AudioServiceNode::Link(MicroCoreHandler* core, const std::shared_ptr<TesqoPlugin>& source,
                               const std::shared_ptr<TesqoPlugin>& destination) {
    if (auto media = avbase::RTTI::DynamicPointerCast<MediaBasePlugin>(source))
        return media->AddSink(destination, MediaBasePlugin::kLinkAudio);
    return core->LinkSourceDest(source, destination, nullptr);
}

std::shared_ptr<AudioProcessPlugin> AudioServiceNode::CreateProcess(MicroCoreHandler* core) {
    auto plugin = std::make_shared<AudioProcessPlugin>(core);
    plugin->SetClock(std::make_shared<Clock>());
    const int32_t ret = plugin->CommonInit();
    // Prepare has not run yet at this point, so only CommonInit is undone. A plugin that is
    // returned must be given back through ReleaseProcess.
    if (ret != 0) {
        UMB_LOGE(kServiceNodeTag, "create audio process plugin failed ret:%d ", ret);
        plugin->CommonUninit();
        return nullptr;
    }
    PluginHelper::Prepare(plugin, true);
    return plugin;
}

// Undoes the setup in reverse: UnInit for Init, UnPrepare for Prepare, CommonUninit for
// CommonInit. The pointer is taken by reference and cleared, so a second call on the same member
// does nothing. It also runs after a failed SetupProcessService, so UnInit can follow an Init that
// failed.
void AudioServiceNode::ReleaseProcess(std::shared_ptr<AudioProcessPlugin>& plugin) {
    if (!plugin) return;
    plugin->UnInit();
    PluginHelper::UnPrepare(plugin, true);
    plugin->CommonUninit();
    plugin.reset();
}

// Stops at the first failing step and leaves the plugin as it is; the caller must then release it,
// as SetupProxy and the processor's SetupSelfService do.
int32_t AudioServiceNode::SetupProcessService(const std::shared_ptr<AudioProcessPlugin>& plugin,
                                              int32_t channels, const FileStreamList& tracks,
                                              const AudioProcessOptionList& options) {
    plugin->SetControlCmd(kControlOutputChannels, channels);
    int32_t ret = plugin->Init(1);
    if (ret != 0) {
        UMB_LOGW(kServiceNodeTag,
                 "SetupProcessService Init Error target->GetOutputVid():%d ret:%d ",
                 plugin->GetDispatchStreamId(), ret);
        return ret;
    }
    ret = plugin->SetFileStreamList(tracks);
    if (ret != 0) {
        UMB_LOGW(kServiceNodeTag,
                 "SetupProcessService SetFileStreamList Error target->GetOutputVid():%d ret:%d ",
                 plugin->GetDispatchStreamId(), ret);
        return ret;
    }
    plugin->SetAudioOptionList(options);
    ret = plugin->SetQueryFrameMode(0);
    if (ret != 0) {
        UMB_LOGW(kServiceNodeTag,
                 "SetupProcessService SetQueryFrameMode Error target->GetOutputVid():%d ret:%d ",
                 plugin->GetDispatchStreamId(), ret);
    }
    return ret;
}

AudioProcessOptionList AudioServiceNode::ProxyOptions() const {
    AudioProcessOptionList options;
    for (const auto& in : ServiceInputs()) {
        auto proc = LayoutNodeCast<AudioServiceProcessorNode>(in);
        if (!proc) continue;
        // A pass-through processor has no plugin to run its options, so the proxy has to take its
        // whole list. The other kind adds at most one entry. Inputs that are not processors add
        // nothing.
        const auto& list = proc->passThrough() ? proc->options() : proc->volumeOptions();
        options.insert(options.end(), list.begin(), list.end());
    }
    return options;
}

int32_t AudioServiceNode::SetupProxy(MicroCoreHandler* core) {
    // A node that joins several branches is set up once from each input. With two inputs, the
    // second call finds the proxy here and keeps it, so the tracks are those of the inputs present
    // at the first call.
    if (!needsProxy_ || proxy_) return 0;
    proxy_ = CreateProcess(core);
    if (!proxy_) return -1;
    int32_t channels = 1;
    FileStreamList tracks;
    for (const auto& in : ServiceInputs()) {
        // The proxy takes the widest input, starting from mono and capped at stereo below: inputs
        // with 1 and 2 channels give 2, a 6-channel input also gives 2, and no source part at all
        // gives 1.
        if (auto* source = in->SourcePart()) channels = std::max(channels, source->Channels());
        if (auto proc = LayoutNodeCast<AudioServiceProcessorNode>(in))
            tracks.mStreamList.push_back(proc->track());
    }
    channels = std::min(channels, 2);
    const int32_t ret = SetupProcessService(proxy_, channels, tracks, ProxyOptions());
    if (ret != 0) {
        UMB_LOGE(kServiceNodeTag, "AudioServiceNode setup proxy process fail ret:%d ", ret);
        // Clears proxy_ again, so a later Setup starts from nothing and GetPlugin does not return
        // a half-configured plugin.
        ReleaseProcess(proxy_);
    }
    return ret;
}

int32_t AudioServiceNode::Setup(MicroCoreHandler* core) {
    // A node that holds its own plugin was already set up together with its outputs, so arriving
    // from a second input changes nothing.
    if (plugin_) return 0;
    int32_t ret = SetupProxy(core);
    // No Release is needed here: SetupProxy has already dropped its plugin, and neither the self
    // service nor the outputs have been touched in this call.
    if (ret != 0) {
        UMB_LOGE(kServiceNodeTag, "AudioServiceNode setup proxyProcess error ret:%d ", ret);
        return ret;
    }
    ret = SetupSelfService(core);
    if (ret != 0) {
        UMB_LOGE(kServiceNodeTag, "AudioServiceNode setup self service error ret:%d ", ret);
        Release();
        return ret;
    }
    if (plugin_ && proxy_) {
        ret = Link(core, proxy_, plugin_);
        if (ret != 0) {
            UMB_LOGE(kServiceNodeTag, "AudioServiceNode set add plugin sink error ret:%d ", ret);
            Release();
            return ret;
        }
    }
    // The end of this node's chain, where audio leaves it. The preference is the reverse of
    // GetPlugin, which gives the entry: with both present, audio goes in at the proxy and out from
    // plugin_.
    std::shared_ptr<TesqoPlugin> sink = plugin_;
    if (!sink) sink = proxy_;
    for (const auto& out : ServiceOutputs()) {
        // The output must be set up before GetPlugin is asked below, because its plugins only come
        // into being there.
        ret = out->Setup(core);
        if (ret != 0) {
            UMB_LOGE(kServiceNodeTag, "AudioServiceNode setup output node error ret:%d ", ret);
            Release();
            return ret;
        }
        auto next = out->GetPlugin();
        // Source nodes have no sink and push data through DeliverFrame instead, and a pass-through
        // processor without a proxy has none either, so nothing is linked for them.
        if (sink && next) {
            ret = Link(core, sink, next);
            if (ret != 0) {
                UMB_LOGE(kServiceNodeTag, "AudioServiceNode setup link output error ret:%d ", ret);
                Release();
                return ret;
            }
        }
    }
    return 0;
}

// Goes downstream too, so one failing Setup also takes down the outputs it reached, including
// those shared with another branch. Each caller up the chain then releases itself as well; nodes
// already released hold null pointers, and needsProxy_ stays set for a new Setup.
void AudioServiceNode::Release() {
    ReleaseProcess(proxy_);
    ReleaseSelfService();
    for (const auto& out : ServiceOutputs()) out->Release();
}

void AudioServiceNode::ReleaseSelfService() {
    if (!plugin_) return;
    PluginHelper::UnPrepare(plugin_, true);
    plugin_->CommonUninit();
    plugin_.reset();
}

// Starts this node's plugins before those downstream. There is no record of visited nodes, so a
// node with two inputs gets the call once through each of them. Pause walks the same way.
void AudioServiceNode::Play() {
    if (proxy_) PluginHelper::Play(proxy_, true);
    if (plugin_) PluginHelper::Play(plugin_, true);
    for (const auto& out : ServiceOutputs()) out->Play();
}

void AudioServiceNode::Pause() {
    if (proxy_) PluginHelper::Pause(proxy_, true);
    if (plugin_) PluginHelper::Pause(plugin_, true);
    for (const auto& out : ServiceOutputs()) out->Pause();
}

// False means that nothing was taken over. The processor node overrides this; the other kinds keep
// the settings they were built with.
bool AudioServiceNode::Update(const std::shared_ptr<IAudioLayoutNode>&) {
    return false;
}
// Answering 0 without making a plugin lets Setup carry on to the outputs of nodes that have none.
int32_t AudioServiceNode::SetupSelfService(MicroCoreHandler*) {
    return 0;
}

// ---- source ----

AudioServiceSourceNode::AudioServiceSourceNode(uint64_t id, uint64_t streamId, InfoPtr info)
    : AudioSourceNodeBase(streamId, std::move(info)), AudioServiceNode(kSource, id) {}

void* AudioServiceSourceNode::RTTI_DynamicCast(uint64_t classId) {
    return CastServiceNode(this, classId);
}

int32_t AudioServiceSourceNode::DeliverFrame(const std::shared_ptr<PluginData>& data) {
    int32_t result = 0;
    for (const auto& out : ServiceOutputs()) {
        // A failed send does not end the loop. With three outputs of which the second fails, the
        // third still gets the item and the result is kAudioServiceSendFailed.
        if (PluginHelper::SendData(out->GetPlugin(), data) != 0) result = kAudioServiceSendFailed;
    }
    return result;
}

// ---- processor ----

AudioServiceProcessorNode::AudioServiceProcessorNode(uint64_t id, const AudioProcessorNode& layout,
                                                     bool passThrough)
    : AudioSourceNodeBase(layout.GetSourceId(), layout.GetAudioInfo()),
      AudioServiceNode(kProcessor, id),
      passThrough_(passThrough) {
    const auto streamId = static_cast<int32_t>(layout.GetSourceId());
    // The first argument is the literal text, not a null pointer. The track is filled once here;
    // Update replaces the options and never touches it, so downstream mixers can copy it at any
    // time during Setup.
    track_.Setup("nullptr", streamId, 0, kAudioOptionSpanUs, 0, kAudioOptionSpanUs, 0);
    track_.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, 0, kAudioOptionSpanUs, 0,
                                        kAudioOptionSpanUs);
    ReadOptions(layout);
}

void* AudioServiceProcessorNode::RTTI_DynamicCast(uint64_t classId) {
    return CastServiceNode(this, classId);
}

void AudioServiceProcessorNode::ReadOptions(const AudioProcessorNode& layout) {
    options_ = ProcessorOptions(layout);
    // This runs again on each Update, so the old volume entry has to go first. Only the first
    // volume option is copied, and the list stays empty when there is none.
    volumeOptions_.clear();
    auto it = std::find_if(options_.begin(), options_.end(), [](const AudioProcessOption& o) {
        return o.mType == SET_AUDIO_STREAM_VOL;
    });
    if (it != options_.end()) volumeOptions_.push_back(*it);
}

bool AudioServiceProcessorNode::Update(const std::shared_ptr<IAudioLayoutNode>& layout) {
    auto settings = LayoutNodeCast<AudioProcessorNode>(layout);
    if (!settings) {
        UMB_LOGW(kServiceNodeTag, "update of a processor with a node that is not one");
        return false;
    }
    ReadOptions(*settings);
    // The options of a pass-through processor live in the next node's proxy, whose list also holds
    // those of its other inputs, so the whole list is gathered again instead of sending this
    // node's part alone.
    if (passThrough_) {
        const auto outs = ServiceOutputs();
        if (outs.size() == 1 && outs.front()->proxy())
            outs.front()->proxy()->SetAudioOptionList(outs.front()->ProxyOptions());
    } else if (auto own = std::static_pointer_cast<AudioProcessPlugin>(plugin_)) {
        own->SetAudioOptionList(options_);
    }
    // True even when no plugin exists yet: the new options are stored, and the next Setup reads
    // them from here.
    return true;
}

int32_t AudioServiceProcessorNode::SetupSelfService(MicroCoreHandler* core) {
    if (passThrough_ || plugin_) return 0;
    auto own = CreateProcess(core);
    if (!own) return -1;
    // The same narrowed source id that track_ carries, so the plugin's output and the track read
    // by downstream mixers agree.
    own->SetDispatchStreamId(static_cast<int32_t>(GetSourceId()));
    FileStreamList tracks;
    for (const auto& in : ServiceInputs())
        if (auto proc = LayoutNodeCast<AudioServiceProcessorNode>(in))
            tracks.mStreamList.push_back(proc->track());
    // Processor inputs come first and the node's own track last: inputs A and B give A, B, own.
    // Inputs of other kinds add no track.
    tracks.mStreamList.push_back(track_);
    const int32_t ret = SetupProcessService(own, Channels(), tracks, options_);
    if (ret != 0) {
        UMB_LOGE(kServiceNodeTag, "AudioServiceProcessorNode setup self service error ret:%d ",
                 ret);
        ReleaseProcess(own);
        return ret;
    }
    // Stored only after every step succeeded, so a failure leaves plugin_ null and the Release in
    // Setup finds nothing half made.
    plugin_ = own;
    return 0;
}

void AudioServiceProcessorNode::ReleaseSelfService() {
    if (!plugin_) return;
    // The cast holds because SetupSelfService stores nothing but an AudioProcessPlugin in this
    // class. The override exists because a process plugin also needs UnInit, which the base
    // version does not call.
    auto own = std::static_pointer_cast<AudioProcessPlugin>(plugin_);
    plugin_.reset();
    ReleaseProcess(own);
}

// ---- speaker ----

AudioServiceSpeakerNode::AudioServiceSpeakerNode(uint64_t id, const AudioSpeakerNode& layout)
    : AudioSourceNodeBase(layout.GetSourceId(), layout.GetAudioInfo()),
      AudioServiceNode(kSpeaker, id),
      voiceProcessing_(layout.usingVoiceProcessingIO) {}

void* AudioServiceSpeakerNode::RTTI_DynamicCast(uint64_t classId) {
    return CastServiceNode(this, classId);
}

int32_t AudioServiceSpeakerNode::SetupSelfService(MicroCoreHandler* core) {
    if (plugin_) return 0;
    auto render = std::make_shared<AudioRenderPlugin>(core);
    render->SetClock(std::make_shared<Clock>());
    int32_t ret = render->CommonInit();
    if (ret != 0) {
        UMB_LOGE(kServiceNodeTag, "AudioServiceSpeakerNode common init error ret:%d ", ret);
        render->CommonUninit();
        return ret;
    }
    AudioRenderInitConfig config;
    config.format = 1;
    // 441 samples at 44100 per second make 10 ms of audio.
    config.sampleCount = 441;
    config.sampleRate = 44100;
    config.channels = Channels();
    config.voiceProcessing = voiceProcessing_;
    ret = render->Init(config);
    if (ret != 0) {
        UMB_LOGE(kServiceNodeTag, "AudioServiceSpeakerNode init error ret:%d ", ret);
        render->CommonUninit();
        return ret;
    }
    PluginHelper::Prepare(render, true);
    ret = render->StartRender();
    // By now Prepare has run, so it is undone as well; the earlier failures above only undo
    // CommonInit.
    if (ret != 0) {
        PluginHelper::UnPrepare(render, true);
        render->CommonUninit();
        return ret;
    }
    plugin_ = render;
    return 0;
}

void AudioServiceSpeakerNode::ReleaseSelfService() {
    if (!plugin_) return;
    // Rendering started last in SetupSelfService, so it stops first, before the base version
    // unprepares the plugin.
    std::static_pointer_cast<AudioRenderPlugin>(plugin_)->StopRender();
    AudioServiceNode::ReleaseSelfService();
}

// ---- output ----

void* AudioServiceOutputNode::RTTI_DynamicCast(uint64_t classId) {
    // This class has a single base, so it needs no address shift and does without CastServiceNode.
    if (classId == AudioServiceOutputNode::RTTI_GetClsId()) return this;
    return AudioServiceNode::RTTI_DynamicCast(classId);
}

int32_t AudioServiceOutputNode::SetupOutput(
    MicroCoreHandler* core, const std::vector<std::shared_ptr<TesqoPlugin>>& destinations) {
    std::shared_ptr<TesqoPlugin> producer = proxy_;
    if (!producer) {
        const auto ins = ServiceInputs();
        if (!ins.empty()) producer = ins.front()->GetPlugin();
    }
    // Not an error: a lone source wired straight to this node has no plugin to offer, so nothing
    // is linked and the answer is still 0.
    if (!producer) return 0;
    for (const auto& dest : destinations) {
        if (!dest) continue;
        const int32_t ret = Link(core, producer, dest);
        if (ret != 0) return ret;
    }
    return 0;
}

// ---- graph build ----

std::shared_ptr<AudioServiceNode> BuildAudioServiceGraph(
    const std::shared_ptr<IAudioLayoutNode>& layout, AudioServiceNodeMap& nodes) {
    if (!layout) {
        UMB_LOGW(kServiceNodeTag, "graph build skips a null layout node");
        return nullptr;
    }
    const auto id = static_cast<int64_t>(layout->GetIndex());
    // Makes joining branches meet: when two processors lead to one output, the second visit
    // returns the node made by the first, which then gains a second input.
    if (auto it = nodes.find(id); it != nodes.end()) return it->second;
    const bool passThrough = layout->GetType() == IAudioLayoutNode::kProcessor &&
                             layout->GetInputs().size() == 1 && layout->GetOutputs().size() == 1;
    std::shared_ptr<AudioServiceNode> node;
    switch (layout->GetType()) {
        case IAudioLayoutNode::kSource:
            if (auto src = LayoutNodeCast<AudioSourceNodeBase>(layout))
                node = std::make_shared<AudioServiceSourceNode>(id, src->GetSourceId(),
                                                                src->GetAudioInfo());
            break;
        case IAudioLayoutNode::kProcessor:
            if (auto proc = LayoutNodeCast<AudioProcessorNode>(layout))
                node = std::make_shared<AudioServiceProcessorNode>(id, *proc, passThrough);
            break;
        case IAudioLayoutNode::kSpeaker:
            if (auto speaker = LayoutNodeCast<AudioSpeakerNode>(layout))
                node = std::make_shared<AudioServiceSpeakerNode>(id, *speaker);
            break;
        case IAudioLayoutNode::kOutput:
            node = std::make_shared<AudioServiceOutputNode>(id);
            // One input can be passed on as it is, but two or more have to be mixed first.
            if (layout->GetInputs().size() >= 2) node->SetNeedsProxy();
            break;
        default:
            break;
    }
    if (!node) {
        UMB_LOGW(kServiceNodeTag, "graph build skips node %lld of kind %u",
                 static_cast<long long>(id), layout->GetType());
        return nullptr;
    }
    // Stored before the outputs are walked, so a layout that leads back to this node finds it in
    // the map and the recursion ends.
    nodes[id] = node;
    for (const auto& out : layout->GetOutputs()) {
        auto next = BuildAudioServiceGraph(out, nodes);
        if (!next) continue;
        // This processor will have no plugin, so the node after it must run its options. The flag
        // has to be set before Setup, which reads it to make the proxy.
        if (passThrough) next->SetNeedsProxy();
        node->AddOutput(next);
    }
    return node;
}

}  // namespace zerivo::nerbo
