// MultiAudioSourcePlugin: building the per-source plugins, the echo-cancellation pairs and the
// pool in the private micro core, playing and pausing them, and taking them down.

#include <sys/types.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/recorder/MultiAudioSourceLinkConfig.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"

namespace zerivo::nerbo {
namespace multi_audio_graph_detail {

// Builds, starts, pauses and dismantles the helper plugins in the private core: per source an
// optional process plugin and an optional render plugin, plus one pool shared by the file sources.
// Construction runs in passes: setupSource makes a source's plugins, linkRelativeSources then
// joins echo-cancellation pairs, and initAudioPool comes last with the collected tracks. A failing
// step returns its code at once and leaves what was built in the member maps and mAudioPool, where
// clearSources finds it. The receivers, mixDirect flags and links set here decide where frames go
// later.
constexpr const char* kTag = "MultiAudioSourcePlugin";
// 150 * 1024 * 1024 bytes, handed to the pool as its maxCacheSize.
constexpr uint32_t kPoolCacheBytes = 157286400;
constexpr uint32_t kProcessConferenceMode = 1;
constexpr uint32_t kControlOutputChannels = 14;

// The process plugin's stream for a source that pushes its frames: no file, no end.
FileStreamTrack Placeholder(int32_t id) {
    constexpr int64_t kEndless = FileStreamTrack::kEndlessSpan;
    FileStreamTrack track;
    // The first argument is the literal text "nullptr", not a null pointer. The id given here is
    // the one under which linkRelativeSources later removes an unneeded far-end stream.
    track.Setup("nullptr", id, 0, kEndless, 0, kEndless, 0);
    track.mTimeEffectList.emplace_back(id, TimeEffect::kTypePlain, 0, kEndless, 0, kEndless, 1.0f);
    return track;
}

std::string Name(const std::shared_ptr<PluginInterface>& plugin) {
    return plugin ? plugin->Description() : std::string("null");
}

// Taking the send as a function pointer lets prepare and play share one logging path. The code is
// returned as it came, so that a caller building the graph can stop at the first failure.
int32_t SendControl(const std::shared_ptr<TesqoPlugin>& plugin, const char* what,
                    int32_t (*send)(const std::shared_ptr<TesqoPlugin>&, bool)) {
    UMB_LOGI(kTag, "send %s msg to %s", what, Name(plugin).c_str());
    const int32_t rc = send(plugin, true);
    if (rc != 0)
        UMB_LOGE(kTag, "send %s msg to %s failed, ret[%d]", what, Name(plugin).c_str(), rc);
    return rc;
}

// The teardown sends: a failure is told and the sequence goes on.
void SendControlQuietly(const std::shared_ptr<TesqoPlugin>& plugin, const char* what,
                        int32_t (*send)(const std::shared_ptr<TesqoPlugin>&, bool)) {
    UMB_LOGI(kTag, "send %s msg to %s", what, Name(plugin).c_str());
    const int32_t rc = send(plugin, true);
    if (rc != 0) UMB_LOGW(kTag, "send %s msg to %s failed [%d]", what, Name(plugin).c_str(), rc);
}

// Hands rc back after logging it, so that a failing setup step can log and return in one
// statement.
int32_t MsgFailed(uint64_t typeId, int32_t rc) {
    UMB_LOGE(kTag, "send msg_type[%lli] failed, ret[%d]", static_cast<long long>(typeId), rc);
    return rc;
}

}  // namespace multi_audio_graph_detail

namespace masg = multi_audio_graph_detail;

// Relies on OnConfig having refused repeated ids and cleared the previous setup. On an early
// return the sources already built stay in the maps, and the caller has to run clearSources.
int32_t MultiAudioSourcePlugin::initSources(const std::vector<AudioSourceEntry>& list) {
    UMB_LOGI(masg::kTag, "init size %zd", static_cast<ssize_t>(list.size()));
    std::vector<FileStreamTrack> poolTracks;
    for (const AudioSourceEntry& e : list) {
        const auto sid = static_cast<uint32_t>(e.id);
        if (e.kind == AudioSourceEntry::kKindFile && !e.track) {
            UMB_LOGW(masg::kTag, "init failed, fileInfo is empty.");
            return kErrBadArgument;
        }
        // The record goes into the map before its plugins are built, so a failure in setupSource
        // leaves it within reach of clearSources. The reference stays valid while later sources
        // are inserted, because std::map does not move its nodes.
        Source& source = mSources[sid];
        source = Source{};
        source.entry = e;
        const int32_t rc = setupSource(source);
        if (rc != 0) return rc;
        if (e.kind == AudioSourceEntry::kKindFile) poolTracks.push_back(*e.track);
    }
    // Linking needs a second pass because a far end may stand later in the list than its near end.
    // With source 1 naming source 2 as far end, linking during the first pass would look for
    // record 2 before it exists. The result is not checked, so a pair that cannot be joined does
    // not fail the configuration.
    for (const AudioSourceEntry& e : list) {
        if (e.aecFarId < 0) continue;
        UMB_LOGI(masg::kTag, "source %i has relative source %i", e.id, e.aecFarId);
        linkRelativeSources(static_cast<uint32_t>(e.id), static_cast<uint32_t>(e.aecFarId));
    }
    return poolTracks.empty() ? 0 : initAudioPool(poolTracks);
}

// Works in the order process, render, receivers: the render plugin's format and the entry point
// for the source's own frames both depend on whether a process plugin was made.
int32_t MultiAudioSourcePlugin::setupSource(Source& source) {
    const AudioSourceEntry& e = source.entry;
    const auto sid = static_cast<uint32_t>(e.id);
    // Caps the processed output at stereo: a 6-channel source gives 2, a mono source stays at 1.
    const int32_t channels = std::min(e.channels, 2);
    // True means that the source's own frames go straight to the destinations. It starts as
    // needMix and is cleared further down when treated frames take their place.
    source.mixDirect = e.needMix;
    std::shared_ptr<AudioProcessPlugin> process;
    if (!e.options.empty()) {
        process = std::make_shared<AudioProcessPlugin>(mPrivateCore.get());
        // Stored at once, so that a failure below still takes it down with the rest.
        mProcessPlugins[sid] = process;
        int32_t rc = process->CommonInit();
        if (rc != 0) {
            UMB_LOGE(masg::kTag, "AudioProcessPlugin init failed, ret[%d]", rc);
            return rc;
        }
        process->SetClock(std::make_shared<Clock>());
        rc = masg::SendControl(process, "prepare", &PluginHelper::Prepare);
        if (rc != 0) return rc;
        process->SetDispatchStreamId(e.id);
        rc = process->SetControlCmd(masg::kControlOutputChannels, channels);
        if (rc != 0) return masg::MsgFailed(AudioProcessControlReq::TypeId(), rc);
        rc = process->Init(masg::kProcessConferenceMode);
        if (rc != 0) {
            UMB_LOGE(masg::kTag, "AudioProcessPlugin createReq failed, ret[%d]", rc);
            return rc;
        }
        FileStreamList streams;
        streams.mStreamList.push_back(masg::Placeholder(e.id));
        // The far-end stream is added before it is known whether that source exists.
        // linkRelativeSources runs once the records are there and removes the stream again if the
        // far end is missing.
        if (e.aecFarId >= 0) streams.mStreamList.push_back(masg::Placeholder(e.aecFarId));
        rc = process->SetFileStreamList(streams);
        if (rc != 0) return masg::MsgFailed(AudioProcessFileStreamListReq::TypeId(), rc);
        rc = process->SetAudioOptionList(e.options);
        if (rc != 0) return masg::MsgFailed(AudioProcessOptionListReq::TypeId(), rc);
        // This plugin supplies the frames: the process plugin asks for none.
        rc = process->SetQueryFrameMode(0);
        if (rc != 0) return masg::MsgFailed(AudioProcessQueryFrameModeReq::TypeId(), rc);
        // Here the recording takes the treated frames, so the process plugin is linked back to
        // this one. The link's config carries both ids and tells these frames apart from the
        // source's own audio.
        if (source.mixDirect && e.tempoApplies) {
            rc = mPrivateCore->LinkSourceDest(
                process, shared_from_this(),
                std::make_shared<AudioSourceLinkConfig>(process->id(), id()));
            if (rc != 0) {
                UMB_LOGE(masg::kTag, "link %s to this plugin failed, ret[%d]",
                         masg::Name(process).c_str(), rc);
                return rc;
            }
            // Cleared once the return link stands. Left true, the recording would get this source
            // twice, once untreated and once treated.
            source.mixDirect = false;
        }
    }
    std::shared_ptr<AudioRenderPlugin> render;
    if (e.needRender) {
        render = std::make_shared<AudioRenderPlugin>(mPrivateCore.get());
        mRenderPlugins[sid] = render;
        const int32_t rc = render->CommonInit();
        if (rc != 0) {
            UMB_LOGE(masg::kTag, "AudioRenderPlugin init failed, ret[%d]", rc);
            return rc;
        }
        render->SetClock(std::make_shared<Clock>());
        AudioRenderInitConfig config;
        config.format = 1;
        // At 44100 Hz, 441 samples last exactly 10 ms; at 48000 Hz the same count lasts about 9.2
        // ms.
        config.sampleCount = 441;
        // Behind a process plugin the render plugin is set to 44100 Hz and the capped channel
        // count; otherwise it takes the source's own format. A 48000 Hz source with 6 channels is
        // thus rendered as 44100 Hz stereo with options, and as 48000 Hz with 6 channels without
        // them.
        config.sampleRate = process ? 44100 : e.sampleRate;
        config.channels = process ? channels : e.channels;
        config.voiceProcessing = e.usingVoiceProcessingIO ? 1 : 0;
        const int32_t init = render->Init(config);
        if (init != 0) UMB_LOGE(masg::kTag, "AudioRenderPlugin init failed, ret[%d]", init);
        if (process) mPrivateCore->LinkSourceDest(process, render, nullptr);
    }
    // The process plugin already feeds the render plugin over their link, so just one of them is
    // listed. Listing both would give the render plugin the untreated frames as well. With
    // neither, the list starts empty and may still gain a near end's process plugin.
    if (process) {
        source.receivers.push_back(process);
    } else if (render) {
        source.receivers.push_back(render);
    }
    return 0;
}

// Makes source r the echo reference of source s. The near end must have a process plugin, since
// that is where the reference is used.
int32_t MultiAudioSourcePlugin::linkRelativeSources(uint32_t s, uint32_t r) {
    UMB_LOGI(masg::kTag, "try to link relative sources: %i<-%i", static_cast<int32_t>(s),
             static_cast<int32_t>(r));
    auto near = mProcessPlugins.find(s);
    if (near == mProcessPlugins.end()) {
        UMB_LOGW(masg::kTag, "source %i not exist process", static_cast<int32_t>(s));
        return -1;
    }
    auto far = mSources.find(r);
    if (far == mSources.end() || r == s) {
        UMB_LOGW(masg::kTag, "relative source %i not exist", static_cast<int32_t>(r));
        // Only a stream of its own placeholder would go: its own stream stays.
        if (r != s) near->second->RemoveFileStream(r);
        return -1;
    }
    // A far end with its own process plugin passes on that plugin's output through a link in the
    // private core. Without one there is no plugin to link from, so its raw frames are routed
    // through its receivers list.
    auto farProcess = mProcessPlugins.find(r);
    if (farProcess != mProcessPlugins.end()) {
        UMB_LOGI(masg::kTag, "process %i -> process %i", static_cast<int32_t>(r),
                 static_cast<int32_t>(s));
        mPrivateCore->LinkSourceDest(farProcess->second, near->second, nullptr);
        return 0;
    }
    UMB_LOGI(masg::kTag, "source %i -> process %i", static_cast<int32_t>(r),
             static_cast<int32_t>(s));
    // Goes behind the far end's own render plugin, if it has one. Several near ends naming the
    // same far end each add their process plugin here.
    far->second.receivers.push_back(near->second);
    return 0;
}

int32_t MultiAudioSourcePlugin::initAudioPool(const std::vector<FileStreamTrack>& tracks) {
    // Stored in the member before the first step that can fail, so clearSources can take down a
    // half-built pool.
    mAudioPool = std::make_shared<AudioPoolPlugin>(mPrivateCore.get(), kPoolPluginId);
    int32_t rc = mAudioPool->CommonInit();
    if (rc != 0) {
        UMB_LOGE(masg::kTag, "AudioPool send init msg failed");
        return rc;
    }
    mAudioPool->SetClock(std::make_shared<Clock>());
    // The null config marks pool frames as ordinary source audio, not treated audio.
    // unInitAudioPool passes the same null config when it removes the link.
    mPrivateCore->LinkSourceDest(mAudioPool, shared_from_this(), nullptr);
    MediaPoolInitReq req;
    req.streams.mStreamList = tracks;
    req.maxCacheSize = masg::kPoolCacheBytes;
    req.reportId = mReportId;
    rc = mAudioPool->Init(req);
    if (rc != 0) {
        UMB_LOGE(masg::kTag, "AudioPool send init msg failed");
        return rc;
    }
    rc = masg::SendControl(mAudioPool, "prepare", &PluginHelper::Prepare);
    if (rc != 0) return rc;
    // The pool starts playing at configuration, unlike the per-source plugins, which wait for
    // playSourcePlugins. pauseSourcePlugins does not touch it either, so it keeps running between
    // one play and the next.
    return masg::SendControl(mAudioPool, "play", &PluginHelper::Play);
}

// Process plugins start before the render plugins they may feed.
int32_t MultiAudioSourcePlugin::playSourcePlugins() {
    for (const auto& [id, process] : mProcessPlugins) {
        const int32_t rc = masg::SendControl(process, "play", &PluginHelper::Play);
        if (rc != 0) return rc;
    }
    for (const auto& [id, render] : mRenderPlugins) {
        // Prepare is sent on each play because pauseSourcePlugins takes a render plugin down to
        // stopped. Process plugins were prepared in setupSource and are merely paused, so play is
        // enough for them.
        int32_t rc = masg::SendControl(render, "prepare", &PluginHelper::Prepare);
        if (rc != 0) return rc;
        rc = render->StartRender();
        if (rc != 0) return rc;
        rc = masg::SendControl(render, "play", &PluginHelper::Play);
        if (rc != 0) return rc;
    }
    mSourcesPlaying = true;
    return 0;
}

void MultiAudioSourcePlugin::pauseSourcePlugins() {
    // Makes repeated calls harmless: a stop after a pause, or clearSources after either, finds the
    // flag false and sends nothing.
    if (!mSourcesPlaying) return;
    mSourcesPlaying = false;
    for (const auto& [id, process] : mProcessPlugins)
        masg::SendControlQuietly(process, "pause", &PluginHelper::Pause);
    for (const auto& [id, render] : mRenderPlugins) {
        masg::SendControlQuietly(render, "pause", &PluginHelper::Pause);
        render->StopRender();
        masg::SendControlQuietly(render, "stop", &PluginHelper::Stop);
        // Stopped is state 1, where an unprepare would only be refused: none is sent.
        const int32_t rc = render->HandleMsg(std::make_shared<AudioRenderFlushReq>());
        // A refused flush is logged, and the loop goes on to the next render plugin.
        if (rc != 0) masg::MsgFailed(AudioRenderFlushReq::TypeId(), rc);
    }
}

// Can run on an empty or half-built graph, which OnConfig uses both before building and after a
// failed build. The source plugins are paused and the pool is removed first, so the pool no longer
// delivers here while the sources are taken down.
void MultiAudioSourcePlugin::clearSources() {
    pauseSourcePlugins();
    if (mAudioPool) unInitAudioPool();
    for (const auto& [id, source] : mSources) unInitSource(id);
    // Plugins stored by a setup that failed before its record was complete.
    for (const auto& [id, process] : mProcessPlugins)
        if (!mSources.count(id)) unInitSource(id);
    for (const auto& [id, render] : mRenderPlugins)
        if (!mSources.count(id)) unInitSource(id);
    mProcessPlugins.clear();
    mRenderPlugins.clear();
    mSources.clear();
}

void MultiAudioSourcePlugin::unInitAudioPool() {
    if (!mAudioPool) {
        UMB_LOGW(masg::kTag, "AudioPoolPlugin is null");
        return;
    }
    // Empties the member at once, while the local pointer keeps the pool alive until the last call
    // below.
    auto pool = std::move(mAudioPool);
    if (pool->state() == kStatePlaying)
        masg::SendControlQuietly(pool, "pause", &PluginHelper::Pause);
    // A separate test, not an else: state() is read again, so a pool that the pause has just
    // brought to prepared is also unprepared.
    if (pool->state() == kStatePrepared)
        masg::SendControlQuietly(pool, "unprepare", &PluginHelper::UnPrepare);
    mPrivateCore->UnLinkSourceDest(pool, shared_from_this(), nullptr);
    pool->UnInit();
    pool->CommonUninit();
}

void MultiAudioSourcePlugin::unInitSource(uint32_t id) {
    auto process = mProcessPlugins.find(id);
    if (process != mProcessPlugins.end() && process->second) {
        auto plugin = process->second;
        // Empties the slot but keeps the map entry, because clearSources may be iterating this
        // very map and an erase would invalidate its iterator. The empty slot also makes a second
        // call for the same id do nothing. clearSources drops the entries afterwards.
        process->second.reset();
        plugin->UnInit();
        if (plugin->state() == kStatePlaying)
            masg::SendControlQuietly(plugin, "pause", &PluginHelper::Pause);
        if (plugin->state() == kStatePrepared)
            masg::SendControlQuietly(plugin, "unprepare", &PluginHelper::UnPrepare);
        plugin->CommonUninit();
    }
    auto render = mRenderPlugins.find(id);
    if (render != mRenderPlugins.end() && render->second) {
        auto plugin = render->second;
        render->second.reset();
        plugin->StopRender();
        plugin->UnInit();
        plugin->CommonUninit();
    }
}

// Stands in for clearSources in the destructor. That path reaches shared_from_this in
// unInitAudioPool, which throws std::bad_weak_ptr once no shared owner is left.
void MultiAudioSourcePlugin::releasePlugins() {
    if (mAudioPool) {
        mAudioPool->CommonUninit();
        mAudioPool.reset();
    }
    for (auto& [id, process] : mProcessPlugins) {
        if (process) process->CommonUninit();
    }
    for (auto& [id, render] : mRenderPlugins) {
        if (render) {
            render->StopRender();
            render->CommonUninit();
        }
    }
    mProcessPlugins.clear();
    mRenderPlugins.clear();
    mSources.clear();
}

}  // namespace zerivo::nerbo
