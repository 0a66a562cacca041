/*
 * Holds a graph of audio nodes, starts and stops it on play messages, and routes incoming frames
 * to the matching source node. Init fills the maps, DoSetup prepares and plays the nodes, and
 * Clear pauses, releases and forgets them, so a new Init must come before the next setup. Calls
 * such as Init, Update and the getters do their work inside ReceiveSyncTask, while the message
 * handlers, OnData and UnInit work on the same members directly.
 */
#include "engine/audio/AudioEngineService.h"

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/RcPluginData.h"

namespace zerivo::nerbo {

namespace {
constexpr const char* kAudioEngineServiceTag = "audio_engine_service";
}  // namespace

AudioEngineService::AudioEngineService(MicroCoreHandler* core)
    : MediaBasePlugin(core, kPluginId, "audio_engine_service", "audio_engine_ser", 0, 1) {}

AudioEngineService::~AudioEngineService() = default;

void* AudioEngineService::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AudioEngineService::RTTI_GetClsId()) return this;
    return MediaBasePlugin::RTTI_CastTo(clsId);
}

// Answers -4 while the service is set up or still holds sources, so a second graph needs Clear or
// RemoveAllSources first.
int32_t AudioEngineService::Init(const std::vector<std::shared_ptr<IAudioLayoutNode>>& sources,
                                 const std::shared_ptr<IAudioLayoutNode>& output) {
    return ReceiveSyncTask([&]() -> int32_t {
        if (setUp_ || !sources_.empty()) {
            UMB_LOGE(kAudioEngineServiceTag, "init failed, can not setup again!");
            return -4;
        }
        AudioServiceNodeMap nodes;
        // All sources are built into one map, which replaces nodes_ only once it is complete.
        for (const auto& src : sources) BuildAudioServiceGraph(src, nodes);
        nodes_ = std::move(nodes);
        outputNode_.reset();
        // The output is looked up by index among the nodes just built. If it is not there,
        // outputNode_ stays null and DoSetup skips the output step.
        if (output) {
            auto it = nodes_.find(static_cast<int64_t>(output->GetIndex()));
            if (it != nodes_.end()) outputNode_ = it->second;
        }
        // The two maps use different keys: a node with index 7 and source id 3 is nodes_[7] and
        // sources_[3], the same object. Frames are matched by source id, updates by index. If two
        // sources share an id, the later one takes the entry.
        for (const auto& src : sources) {
            auto part = LayoutNodeCast<AudioSourceNodeBase>(src);
            if (!part) continue;
            auto it = nodes_.find(static_cast<int64_t>(src->GetIndex()));
            if (it == nodes_.end()) continue;
            sources_[static_cast<int64_t>(part->GetSourceId())] = it->second;
        }
        UMB_LOGI(kAudioEngineServiceTag,
                 "init list.size():%zu mOutputNode->getNodeId():%zu output->getNodeId():%zu ",
                 sources.size(), static_cast<size_t>(outputNode_ ? outputNode_->GetIndex() : 0),
                 static_cast<size_t>(output ? output->GetIndex() : 0));
        return 0;
    });
}

int32_t AudioEngineService::Setup() {
    return ReceiveSyncTask([this] { return DoSetup(); });
}

// Sets up the sources, then the output, and plays only when both have succeeded. A failure runs
// Clear, which also empties the graph, so trying again needs a new Init. A repeated call while set
// up returns 0 and does nothing.
int32_t AudioEngineService::DoSetup() {
    if (setUp_) {
        UMB_LOGI(kAudioEngineServiceTag, "no need setup cause it already setup");
        return 0;
    }
    UMB_LOGI(kAudioEngineServiceTag, "setup");
    // Set before the work starts because Clear returns early while this is false, and the failure
    // paths below depend on Clear to release nodes already set up.
    setUp_ = true;
    for (const auto& [vid, node] : sources_) {
        const int32_t ret = node->Setup(GetMicroCore());
        if (ret != 0) {
            UMB_LOGE(kAudioEngineServiceTag, "SetupError! ret:%d ", ret);
            Clear();
            return ret;
        }
    }
    // A missing output node, or one of another type, does not fail the setup; the sources are
    // still played.
    if (auto out = LayoutNodeCast<AudioServiceOutputNode>(outputNode_)) {
        std::vector<std::shared_ptr<TesqoPlugin>> destinations;
        for (const auto& plugin : GetOutputPlugins(MediaBasePlugin::kLinkAudio))
            destinations.push_back(std::dynamic_pointer_cast<TesqoPlugin>(plugin));
        const int32_t ret = out->SetupOutput(GetMicroCore(), destinations);
        if (ret != 0) {
            UMB_LOGE(kAudioEngineServiceTag, "SetupError! ret:%d ", ret);
            Clear();
            return ret;
        }
    }
    // Playing comes last so that no source starts before the output has its destinations.
    for (const auto& [vid, node] : sources_) node->Play();
    return 0;
}

// Does nothing before setup, so a graph that was only initialised survives this call;
// RemoveAllSources and UnInit are what drop it then.
void AudioEngineService::Clear() {
    if (!setUp_) {
        UMB_LOGD(kAudioEngineServiceTag, "no need clear cause no setup");
        return;
    }
    UMB_LOGI(kAudioEngineServiceTag, "clear");
    // Two passes, so every source is paused before the first one is released.
    for (const auto& [vid, node] : sources_) node->Pause();
    for (const auto& [vid, node] : sources_) node->Release();
    sources_.clear();
    nodes_.clear();
    outputNode_.reset();
    setUp_ = false;
}

// Applies the list in order and stops at the first failure, without undoing earlier updates. With
// three nodes of which the second is unknown, the first stays updated, the third is not touched
// and the answer is -2. A node that refuses its update gives -1.
int32_t AudioEngineService::Update(const std::vector<std::shared_ptr<IAudioLayoutNode>>& list) {
    return ReceiveSyncTask([&]() -> int32_t {
        for (const auto& src : list) {
            if (!src) {
                UMB_LOGE(kAudioEngineServiceTag, "update error null node");
                return -2;
            }
            auto it = nodes_.find(static_cast<int64_t>(src->GetIndex()));
            if (it == nodes_.end()) {
                UMB_LOGE(kAudioEngineServiceTag,
                         "update error can not found target node src->getNodeId():%zu ",
                         static_cast<size_t>(src->GetIndex()));
                return -2;
            }
            if (!it->second->Update(src)) {
                UMB_LOGW(kAudioEngineServiceTag, "update error src->getNodeId():%zu ",
                         static_cast<size_t>(src->GetIndex()));
                return -1;
            }
        }
        UMB_LOGI(kAudioEngineServiceTag, "update success list.size():%zu ", list.size());
        return 0;
    });
}

// Refused with -4 while set up, because dropping the maps here would skip the pause and release
// that Clear performs.
int32_t AudioEngineService::RemoveAllSources() {
    return ReceiveSyncTask([this]() -> int32_t {
        if (setUp_) {
            UMB_LOGE(kAudioEngineServiceTag, "can not remove after setup; wait for clear");
            return -4;
        }
        nodes_.clear();
        sources_.clear();
        outputNode_.reset();
        UMB_LOGI(kAudioEngineServiceTag, "remove all source");
        return 0;
    });
}

int32_t AudioEngineService::OnData(const std::shared_ptr<PluginData>& data,
                                   const std::shared_ptr<PluginLinkInfo>&) {
    auto req = PluginDataCast<AddAudioFrameData>(data);
    if (!req) {
        UMB_LOGW(kAudioEngineServiceTag, "data of an unhandled class dropped");
        return -1;
    }
    return OnAudioFrameReq(req);
}

int32_t AudioEngineService::OnAudioFrameReq(const std::shared_ptr<AddAudioFrameData>& req) {
    auto it = sources_.find(req->vid);
    // An unknown vid and a node that is not an AudioServiceSourceNode both end as null here and
    // give -2.
    auto source =
        it == sources_.end() ? nullptr : LayoutNodeCast<AudioServiceSourceNode>(it->second);
    if (!source) {
        UMB_LOGW(kAudioEngineServiceTag, "AddAudioFrame but not found source req->vid:%d ",
                 req->vid);
        return -2;
    }
    UMB_LOGD(kAudioEngineServiceTag, "OnAudioFrameReq req->vid:%d req->reqPts:%lld pts:%lld ",
             req->vid, static_cast<long long>(req->point),
             static_cast<long long>(req->frame() ? req->frame()->pts : -1));
    return source->DeliverFrame(req);
}

int32_t AudioEngineService::OnPlay(const std::shared_ptr<PluginMsg>&) {
    UMB_LOGI(kAudioEngineServiceTag, "OnPlay");
    const int32_t ret = DoSetup();
    if (ret != 0) UMB_LOGE(kAudioEngineServiceTag, "AudioEngineService Setup error!! ret:%d ", ret);
    return ret;
}

// Pausing tears the graph down just as stopping does, so nothing is kept to resume from: Init has
// to supply the sources again before the next play.
int32_t AudioEngineService::OnPause(const std::shared_ptr<PluginMsg>&) {
    UMB_LOGI(kAudioEngineServiceTag, "OnPause");
    Clear();
    return 0;
}

int32_t AudioEngineService::OnStop(const std::shared_ptr<PluginMsg>&) {
    UMB_LOGI(kAudioEngineServiceTag, "OnStop");
    Clear();
    return 0;
}

int32_t AudioEngineService::OnUnPrepare(const std::shared_ptr<PluginMsg>&) {
    UMB_LOGI(kAudioEngineServiceTag, "OnUnPrepare");
    Clear();
    return 0;
}

// Clear returns early when setup never ran, so the maps are emptied again here to drop a graph
// that was only initialised.
int32_t AudioEngineService::UnInit() {
    Clear();
    nodes_.clear();
    sources_.clear();
    outputNode_.reset();
    return 0;
}

// The map is copied inside the task, so the caller can walk it while the service changes its own.
// The nodes themselves are shared, not copied. Capturing the local by reference relies on
// ReceiveSyncTask finishing the lambda before it returns.
AudioServiceNodeMap AudioEngineService::Nodes() {
    AudioServiceNodeMap copy;
    ReceiveSyncTask([&] {
        copy = nodes_;
        return 0;
    });
    return copy;
}

std::map<int64_t, std::shared_ptr<AudioServiceNode>> AudioEngineService::Sources() {
    std::map<int64_t, std::shared_ptr<AudioServiceNode>> copy;
    ReceiveSyncTask([&] {
        copy = sources_;
        return 0;
    });
    return copy;
}

std::shared_ptr<AudioServiceNode> AudioEngineService::OutputNode() {
    std::shared_ptr<AudioServiceNode> copy;
    ReceiveSyncTask([&] {
        copy = outputNode_;
        return 0;
    });
    return copy;
}

bool AudioEngineService::IsSetUp() {
    bool copy = false;
    ReceiveSyncTask([&] {
        copy = setUp_;
        return 0;
    });
    return copy;
}

}  // namespace zerivo::nerbo
