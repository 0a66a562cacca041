/*
 * Ties the track processes to the plugin's task queue: it builds and releases them, keeps one
 * output link under a lock and schedules LooperProcess, either periodically or as single posted
 * passes. Scheduled work holds the pool by weak pointer and does nothing once the pool is gone.
 * One error flag links ReportError and EndErrorEpisode: the first report releases the processes,
 * and later ones are swallowed until the processes have been rebuilt from the stored list.
 */
#include "engine/media/decode/pool/MediaPoolPlugin.h"

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/task/CoreTask.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

MediaPoolPlugin::MediaPoolPlugin(MicroCoreHandler* core, int32_t id, const std::string& name,
                                 const std::string& shortName)
    : TesqoPlugin(core, id, name, shortName, 1), core_(std::make_shared<MicroCoreHandler>()) {}

MediaPoolPlugin::~MediaPoolPlugin() = default;

int32_t MediaPoolPlugin::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    platform::MutexLock lock(link_mutex_);
    if (link) output_link_ = link;
    return 0;
}

int32_t MediaPoolPlugin::RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    platform::MutexLock lock(link_mutex_);
    if (link) output_link_.reset();
    return 0;
}

std::shared_ptr<zerivo::PluginLinkInfo> MediaPoolPlugin::output_link() const {
    platform::MutexLock lock(link_mutex_);
    return output_link_;
}

std::shared_ptr<MediaTrackProcess> MediaPoolPlugin::TrackProcess(int32_t streamId) const {
    auto it = mTrackProcesses.find(streamId);
    return it == mTrackProcesses.end() ? nullptr : it->second;
}

int32_t MediaPoolPlugin::RefuseSecondInit() {
    // The live track processes stay: a second init is refused, not a reason to tear down.
    POOL_LOGE("check", "CHECK(false)");
    return kPoolErrorCheck;
}

int32_t MediaPoolPlugin::BuildStreams(const MediaPoolInitReq& req) {
    // Kept so that EndErrorEpisode can build the same processes again after an error released
    // them.
    mFileStreamList = req.streams;
    // Set before the list is taken in, because the track processes are created during that call.
    SetMaxCacheSize(req.maxCacheSize);
    SetFileStreamList(mFileStreamList);
    core_->AddPlugin(shared_from_this());
    return 0;
}

void MediaPoolPlugin::ReleaseStreams() {
    // The track processes go first, while the private core their plugins live in is still up.
    unInit();
    core_->RemovePlugin(shared_from_this());
    core_->UnInit();
    StopLoop();
}

void MediaPoolPlugin::StopStreams() {
    if (!mReleaseOnStop) {
        for (auto& [id, process] : mTrackProcesses) {
            if (process) process->ClearHurryRequests();
        }
    } else {
        unInit();
    }
    StopLoop();
}

void MediaPoolPlugin::EndErrorEpisode() {
    if (!mErrorReported) return;
    mErrorReported = false;
    // This rebuilds because ReportError emptied the map; SetFileStreamList skips ids that are
    // already present.
    SetFileStreamList(mFileStreamList);
}

void MediaPoolPlugin::ReportError(int32_t code) {
    if (mErrorReported) return;
    mErrorReported = true;
    unInit();
    SendPoolStateEvent(code);
}

void MediaPoolPlugin::StartLoop(int32_t periodMs) {
    // A running loop keeps its period: a call with another period has no effect until StopLoop.
    if (looper_) return;
    std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
    looper_ = GetTaskQueue()->StartLooperTask(periodMs, [weak] {
        if (auto self = weak.lock()) static_cast<MediaPoolPlugin*>(self.get())->LooperProcess();
    });
}

void MediaPoolPlugin::StopLoop() {
    if (!looper_) return;
    GetTaskQueue()->StopLooperTask(looper_);
    looper_.reset();
}

void MediaPoolPlugin::PostLoop(const avbase::Location& location, const char* name) {
    Post(location, name, false);
}

void MediaPoolPlugin::PostSpeedUp(const avbase::Location& location, const char* name) {
    // Test and set are one step, so when two threads ask together, one of them posts.
    if (speed_up_.exchange(true)) return;
    Post(location, name, true);
}

void MediaPoolPlugin::Post(const avbase::Location& location, const char* name, bool speedUp) {
    std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
    auto pool_of = [](const std::shared_ptr<zerivo::PluginInterface>& self) {
        return static_cast<MediaPoolPlugin*>(self.get());
    };
    auto task = avbase::CoreTask::create(location, name, avbase::kTaskTypeCommand,
                                         [weak, speedUp, pool_of] {
                                             auto self = weak.lock();
                                             if (!self) return;
                                             // Cleared before the pass runs, so that a speed-up
                                             // asked for during the pass queues another one.
                                             if (speedUp) pool_of(self)->speed_up_.store(false);
                                             pool_of(self)->LooperProcess();
                                         });
    if (!task) {
        // Without a task neither its body nor its drop function will run, so the flag is taken
        // back here.
        if (speedUp) speed_up_.store(false);
        return;
    }
    if (speedUp) {
        // A dropped speed-up pass must not keep later ones from being queued.
        task->set_drop_function([weak, pool_of] {
            if (auto self = weak.lock()) pool_of(self)->speed_up_.store(false);
        });
    }
    GetTaskQueue()->PostTask(task);
}

}  // namespace zerivo::nerbo
