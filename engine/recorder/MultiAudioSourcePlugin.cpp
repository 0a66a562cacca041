// MultiAudioSourcePlugin: construction, links, messages and the life-cycle hooks.

#include "engine/recorder/MultiAudioSourcePlugin.h"

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/recorder/MultiAudioSourceLinkConfig.h"
#include "engine/recorder/MultiAudioSourceMessages.h"

namespace zerivo::nerbo {
namespace multi_audio_plugin_detail {

// Turns messages and life-cycle calls into work on the source graph and the query loop. OnMsg
// sends the plugin's own messages to handlers that check state and arguments before changing
// anything, and leaves other messages to the base class. OnPlay resets the sources' progress,
// starts their plugins and then the loop; OnPause and OnStop halt the loop before the plugins.
// Init joins the private core, which the graph's links back to this plugin rely on, and UnInit
// leaves it after the graph is gone. The accessors meant for other threads run their reads as a
// waited-for task on the plugin's queue.
constexpr const char* kTag = "MultiAudioSourcePlugin";

std::string Describe(const std::shared_ptr<PluginInterface>& plugin) {
    return plugin ? plugin->Description() : std::string("null");
}

// Why an entry cannot be served, or null.
const char* BadEntry(const AudioSourceEntry& e) {
    // Ids become uint32_t map keys later, where -1 would turn into 4294967295, so negative ones
    // are refused first. The first failing test gives the reason.
    if (e.id < 0) return "negative id";
    if (e.channels <= 0 || e.channels > MultiAudioSourcePlugin::kMaxChannels) return "channels";
    if (e.sampleRate <= 0 || e.sampleRate > 384000) return "sample rate";
    if (SoundFormatDepth(e.format) <= 0) return "format";
    if (e.stopped != 0 && e.stopped != 1) return "state";
    if (e.kind != AudioSourceEntry::kKindBuffer && e.kind != AudioSourceEntry::kKindFile)
        return "kind";
    return nullptr;
}

}  // namespace multi_audio_plugin_detail

namespace masp = multi_audio_plugin_detail;

// Joining the private core has to wait for Init: shared_from_this does not work until a shared
// pointer owns the object.
MultiAudioSourcePlugin::MultiAudioSourcePlugin(MicroCoreHandler* core, int32_t id, int64_t reportId,
                                               Settings settings)
    : TesqoPlugin(core, id, "multi_audio_source_plugin", "mul_audio_source_p", 1),
      mPrivateCore(std::make_shared<MicroCoreHandler>()),
      mSettings(std::move(settings)),
      mReportId(reportId) {}

MultiAudioSourcePlugin::~MultiAudioSourcePlugin() {
    // Without un-initialisation the per-source plugins' queues would outlive them.
    if (!mReleased) releasePlugins();
    // Comes after the plugins are released, since they were built with a raw pointer to this core.
    mPrivateCore->UnInit();
    mOutputPlugins.clear();
}

int32_t MultiAudioSourcePlugin::Init() {
    // Adds the plugin to its private core too, besides the core passed to the constructor, so that
    // process plugins and the pool can be linked to it there. If this fails, the base Init does
    // not run.
    const int32_t rc = mPrivateCore->AddPlugin(shared_from_this());
    return rc != 0 ? rc : TesqoPlugin::Init();
}

// The order matters. The loop stops first so that no pass is left running over a cleared graph,
// and clearSources must come before RemovePlugin because it still unlinks the pool from this
// plugin.
int32_t MultiAudioSourcePlugin::UnInit() {
    stopLooper();
    clearSources();
    mPrivateCore->RemovePlugin(shared_from_this());
    mReleased = true;
    return TesqoPlugin::UnInit();
}

void MultiAudioSourcePlugin::OnNotifyReferenceTime(int64_t time_us) {
    mPlayedTime = time_us;
}

int32_t MultiAudioSourcePlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    if (!link) return 0;
    auto dest = link->destination();
    UMB_LOGI(masp::kTag, "AddOutputLink: src=%s, dest=%s", masp::Describe(link->source()).c_str(),
             masp::Describe(dest).c_str());
    // Keyed by plugin id, so a destination linked a second time is still held once; emplace keeps
    // the existing entry.
    if (dest) mOutputPlugins.emplace(dest->id(), dest);
    return 0;
}

int32_t MultiAudioSourcePlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    if (!link) return 0;
    auto dest = link->destination();
    UMB_LOGI(masp::kTag, "RmvOutputLink: src=%s, dest=%s", masp::Describe(link->source()).c_str(),
             masp::Describe(dest).c_str());
    if (dest) mOutputPlugins.erase(dest->id());
    return 0;
}

int32_t MultiAudioSourcePlugin::OnMsg(const std::shared_ptr<PluginMsg>& msg) {
    if (msg) {
        const uint64_t t = msg->type_id();
        const bool own = t == AudioSourceListConfigMsg::TypeId() ||
                         t == AudioSourceStateMsg::TypeId() ||
                         t == AudioSourceUpdateMsg::TypeId() || t == AudioSourceSeekMsg::TypeId();
        // Just the four configuration messages are refused after release; any other message still
        // reaches the base class.
        if (own && mReleased) {
            UMB_LOGW(masp::kTag, "OnMsg: released, message %llu refused",
                     static_cast<unsigned long long>(t));
            return kErrWrongState;
        }
        if (t == AudioSourceListConfigMsg::TypeId())
            return OnConfig(static_cast<const AudioSourceListConfigMsg&>(*msg));
        if (t == AudioSourceStateMsg::TypeId())
            return OnChangeSourceState(static_cast<const AudioSourceStateMsg&>(*msg));
        if (t == AudioSourceUpdateMsg::TypeId())
            return OnUpdateInfo(static_cast<const AudioSourceUpdateMsg&>(*msg));
        if (t == AudioSourceSeekMsg::TypeId())
            return OnAudioSourceSeek(static_cast<const AudioSourceSeekMsg&>(*msg));
    }
    // A null message also ends up here, so the base class decides its answer.
    return TesqoPlugin::OnMsg(msg);
}

int32_t MultiAudioSourcePlugin::OnConfig(const AudioSourceListConfigMsg& msg) {
    if (state() == kStatePlaying) {
        UMB_LOGW(masp::kTag, "AudioSourceConfig failed, wrong state.");
        return kErrWrongState;
    }
    // The checks from here to the end of the loop come before clearSources, so a refused list
    // leaves the current sources and plugins as they were.
    if (msg.sources.empty()) {
        UMB_LOGW(masp::kTag, "AudioSourceConfig failed, source list is empty.");
        return kErrBadArgument;
    }
    // A bad or repeated entry would make silence of no size or leave a record's plugins
    // behind when a second record takes its id: the list is refused as a whole.
    std::set<int32_t> ids;
    for (const AudioSourceEntry& e : msg.sources) {
        const char* why = masp::BadEntry(e);
        // The id is inserted only when the entry is otherwise good, and a failed insert reveals a
        // repeat. With ids 3, 5, 3 the third entry is refused, and with it the whole list.
        if (!why && !ids.insert(e.id).second) why = "repeated id";
        if (why) {
            UMB_LOGW(masp::kTag, "AudioSourceConfig failed, source %d: %s", e.id, why);
            return kErrBadArgument;
        }
    }
    // From here the previous configuration is gone; if building the new one fails, the plugin is
    // left with no sources.
    clearSources();
    const int32_t rc = initSources(msg.sources);
    if (rc != 0) {
        UMB_LOGW(masp::kTag, "AudioSourceConfig failed, init error and then clear.");
        // initSources returns at its first failure without cleaning up, so the partly built graph
        // is taken down here.
        clearSources();
        return rc;
    }
    // Set last, so a failed configuration keeps the earlier maximum duration.
    mMaxDuration = msg.maxDuration;
    return 0;
}

// There is no check for playing, so a source can be stopped and resumed during a run. The flag in
// its record changes, while its plugins and links stay in place.
int32_t MultiAudioSourcePlugin::OnChangeSourceState(const AudioSourceStateMsg& msg) {
    auto it = mSources.find(msg.id);
    if (it == mSources.end()) {
        UMB_LOGW(masp::kTag, "ChangeSourceState failed, not find AudioSourceInfo");
        return kErrBadArgument;
    }
    // The value is unsigned, so this one comparison leaves just 0 and 1 and the cast below cannot
    // change it.
    if (msg.state > 1) {
        UMB_LOGW(masp::kTag, "ChangeSourceState failed, state %u", msg.state);
        return kErrBadArgument;
    }
    it->second.entry.stopped = static_cast<int32_t>(msg.state);
    return 0;
}

int32_t MultiAudioSourcePlugin::OnUpdateInfo(const AudioSourceUpdateMsg& msg) {
    // A negative id is treated as not found before the cast; otherwise -1 would be looked up as
    // 4294967295.
    auto it = msg.id < 0 ? mSources.end() : mSources.find(static_cast<uint32_t>(msg.id));
    if (it == mSources.end()) {
        UMB_LOGE(masp::kTag, "UpdateInfo failed, not find AudioSourceInfo");
        return kErrBadArgument;
    }
    auto process = mProcessPlugins.find(it->first);
    // A source configured without options has no process plugin, and none is made here. Giving
    // such a source options takes a new configuration.
    if (process == mProcessPlugins.end()) {
        UMB_LOGE(masp::kTag, "UpdateInfo failed, not find AudioProcessPlugin");
        return kErrBadArgument;
    }
    const int32_t rc = process->second->SetAudioOptionList(msg.options);
    if (rc != 0) {
        UMB_LOGE(masp::kTag, "send msg_type[%lli] failed, ret[%d]",
                 static_cast<long long>(AudioProcessOptionListReq::TypeId()), rc);
        return rc;
    }
    // Stored after the process plugin has accepted the options, so a refused update leaves the
    // record with the old ones.
    it->second.entry.options = msg.options;
    return 0;
}

int32_t MultiAudioSourcePlugin::OnAudioSourceSeek(const AudioSourceSeekMsg& msg) {
    UMB_LOGI(masp::kTag, "AudioSourceSeek seekTime=%lli", static_cast<long long>(msg.seekTime));
    if (state() == kStatePlaying) {
        UMB_LOGW(masp::kTag, "AudioSourceSeek failed, wrong state.");
        return kErrWrongState;
    }
    if (msg.seekTime < 0) {
        UMB_LOGD(masp::kTag, "AudioSourceSeek failed, time error");
        return kErrBadArgument;
    }
    // Takes effect from the next play. With an offset of 2000000, a source's timeline time of
    // 100000 is mapped into its file from 2100000 microseconds.
    mSeekTime = msg.seekTime;
    return 0;
}

int32_t MultiAudioSourcePlugin::OnPlay(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(masp::kTag, "OnPlay");
    // Means that no reference time has arrived in this run; OnNotifyReferenceTime replaces it.
    mPlayedTime = -1;
    // Each run counts its timeline from zero. decodedTime is the truncated decodedExact, so both
    // are reset together. Dropping the outstanding request lets the source ask the pool afresh
    // instead of waiting for an answer from the previous run. The diagnostic counters are left
    // alone because they count since configuration.
    for (auto& [id, source] : mSources) {
        source.decodedTime = 0;
        source.decodedExact = 0;
        source.requesting = false;
        source.requestedPts = -1;
        source.answerLost = false;
    }
    // The source plugins must be playing before the loop starts to feed them. On failure neither
    // the loop nor the base class's play step runs.
    const int32_t rc = playSourcePlugins();
    if (rc != 0) return rc;
    startLooper();
    return TesqoPlugin::OnPlay(msg);
}

int32_t MultiAudioSourcePlugin::OnPause(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(masp::kTag, "OnPause");
    // Halted first, so that no later pass feeds plugins that are being paused.
    stopLooper();
    // The offset does not survive a pause: the next run starts without one unless a new seek
    // message arrives.
    mSeekTime = 0;
    pauseSourcePlugins();
    return TesqoPlugin::OnPause(msg);
}

int32_t MultiAudioSourcePlugin::OnStop(const std::shared_ptr<PluginMsg>& msg) {
    // Stop may come straight from playing: the loop and the source plugins stop as on pause.
    stopLooper();
    pauseSourcePlugins();
    return TesqoPlugin::OnStop(msg);
}

int32_t MultiAudioSourcePlugin::OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(masp::kTag, "OnUnPrepare");
    // Drops the sources along with their plugins, so a new source list is needed before a later
    // play has anything to record.
    clearSources();
    return TesqoPlugin::OnUnPrepare(msg);
}

void MultiAudioSourcePlugin::startLooper() {
    // Ends a loop left from an earlier start, so that at most one runs.
    stopLooper();
    if (mSettings.loopPeriodMs <= 0) return;
    // A strong pointer in the looper task would let the plugin's own queue keep the plugin alive.
    // With a weak one, a pass that fires after the last owner is gone does nothing.
    std::weak_ptr<PluginInterface> weak = weak_from_this();
    mQueryLooper = GetTaskQueue()->StartLooperTask(mSettings.loopPeriodMs, [weak] {
        if (auto self = std::static_pointer_cast<MultiAudioSourcePlugin>(weak.lock()))
            self->queryLoop();
    });
    if (!mQueryLooper) UMB_LOGE(masp::kTag, "OnPlay: query loop could not start");
}

void MultiAudioSourcePlugin::stopLooper() {
    // A null handle means that no loop is running, so start, pause, stop and UnInit can each call
    // this without checking.
    if (!mQueryLooper) return;
    GetTaskQueue()->StopLooperTask(mQueryLooper);
    mQueryLooper.reset();
}

void MultiAudioSourcePlugin::RunQueryLoop() {
    ReceiveSyncTask([this] {
        queryLoop();
        return 0;
    });
}

std::shared_ptr<AudioProcessPlugin> MultiAudioSourcePlugin::ProcessPluginOf(uint32_t sourceId) {
    std::shared_ptr<AudioProcessPlugin> out;
    // Capturing locals by reference works because ReceiveSyncTask waits for the task to finish.
    // The shared pointer handed out keeps the plugin object alive even if the source is cleared
    // afterwards.
    ReceiveSyncTask([&] {
        auto it = mProcessPlugins.find(sourceId);
        if (it != mProcessPlugins.end()) out = it->second;
        return 0;
    });
    return out;
}

std::shared_ptr<AudioRenderPlugin> MultiAudioSourcePlugin::RenderPluginOf(uint32_t sourceId) {
    std::shared_ptr<AudioRenderPlugin> out;
    ReceiveSyncTask([&] {
        auto it = mRenderPlugins.find(sourceId);
        if (it != mRenderPlugins.end()) out = it->second;
        return 0;
    });
    return out;
}

MultiAudioSourcePlugin::Status MultiAudioSourcePlugin::GetStatus() {
    Status s;
    // The fields are gathered in a single task, so no message or loop pass can change the sources
    // between two of them.
    ReceiveSyncTask([&] {
        s.hasPool = mAudioPool != nullptr;
        s.playedTime = mPlayedTime;
        s.seekTime = mSeekTime;
        s.maxDuration = mMaxDuration;
        for (const auto& [id, plugin] : mOutputPlugins) s.destinations.push_back(id);
        for (const auto& [id, src] : mSources) {
            SourceStatus st;
            st.id = id;
            st.stopped = src.entry.stopped;
            st.kind = src.entry.kind;
            st.decodedTime = src.decodedTime;
            st.requesting = src.requesting;
            st.mixDirect = src.mixDirect;
            auto p = mProcessPlugins.find(id);
            // An entry found here holds a plugin: unInitSource empties slots, but clearSources
            // then clears the maps within the same task.
            if (p != mProcessPlugins.end()) st.processId = p->second->id();
            auto r = mRenderPlugins.find(id);
            if (r != mRenderPlugins.end()) st.renderId = r->second->id();
            for (const auto& receiver : src.receivers) st.receivers.push_back(receiver->id());
            st.silentFrames = src.silentFrames;
            st.poolTimeouts = src.poolTimeouts;
            st.staleAnswers = src.staleAnswers;
            s.sources.push_back(std::move(st));
        }
        for (const auto& link : mPrivateCore->GetLinks()) {
            auto from = link->source();
            auto to = link->destination();
            // A link with a missing end has no id to report and is left out.
            if (!from || !to) continue;
            const bool treated =
                link->config() && link->config()->type_id() == AudioSourceLinkConfig::TypeId();
            s.links.push_back({from->id(), to->id(), treated});
        }
        return 0;
    });
    return s;
}

int64_t MultiAudioSourcePlugin::NowUs() const {
    // An empty std::function tests false, which selects the default clock; calling it would throw
    // std::bad_function_call.
    return mSettings.nowUs ? mSettings.nowUs() : avbase::TimeMicros();
}

}  // namespace zerivo::nerbo
