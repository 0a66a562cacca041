// Preview: the render plugin draws into the application's view through the display output, the
// audio render plugin plays the mixed audio on the speaker and its clock, moved by what the
// speaker consumed, leads the other clocks. At the end of the timeline the preview pauses once
// and sends one end event.

#include <chrono>
#include <future>
#include <thread>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/options/DisplayOutputOption.h"

namespace zerivo::nerbo {

int32_t EditorService::SetDisplay(const std::shared_ptr<platform::OffscreenView>& view) {
    if (!render_) return kEditorNoRenderPlugin;
    if (!displayOutput_) {
        displayOutput_ = std::make_shared<DisplayOutputOption>(kTagOfDisplayOutput);
    }
    auto* option = static_cast<DisplayOutputOption*>(displayOutput_.get());
    option->width = displayWidth_;
    option->height = displayHeight_;
    option->window = view;
    option->visible = view ? 1 : 0;
    PlaceDisplayOutput();
    SendOutputOptions();
    RequestRefreshForce();
    return 0;
}

// The display output goes into the layout in preview only; export draws into buffers.
void EditorService::PlaceDisplayOutput() {
    if (mode_.load() != kEditorModePreview || !displayOutput_) return;
    layout_.SetDisplayOutput(&displayOutputId_, displayOutput_);
}

void EditorService::SendOutputOptions() {
    if (!render_ || !renderLinked_) return;
    if (displayOutput_ && displayOutputId_ != 0) {
        UMB_LOGD(kEditorServiceTag, "send RenderRequestOptionReq");
        render_->RenderReqOption(displayOutputId_, displayOutput_);
    }
    if (bufferOutput_ && bufferOutputId_ != 0) {
        UMB_LOGD(kEditorServiceTag, "send RenderRequestOptionReq");
        render_->RenderReqOption(bufferOutputId_, bufferOutput_);
    }
}

int32_t EditorService::BuildPreview() {
    if (mode_.load() == kEditorModePreview && graphComplete_) return 0;
    if (!render_ || !audioProcessBase_) return kEditorWrongState;
    RemoveModePlugins();
    RemovePreviewPlugins();
    audioRender_ = std::make_shared<AudioRenderPlugin>(core_.get());
    audioRender_->SetClock(std::make_shared<Clock>());
    audioRender_->CommonInit();
    // First of the records: it plays before the audio process can send it a frame (a frame that
    // reaches it before its play is dropped, and the clock it drives would never move) and
    // pauses after the process has stopped sending.
    records_.insert(records_.begin(), {uint32_t(audioRender_->id()), 0, 0});
    audioRender_->Init(AudioRenderInitConfig{1, 441, encode_.sampleRate, encode_.channels, 0});
    if (!displayOutput_) {
        UMB_LOGE(kEditorServiceTag, "without display option");
        return kEditorNoDisplayOption;
    }
    const int32_t rc = audioRender_->StartRender();
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "audio render cannot start its speaker %d", rc);
        RemovePreviewPlugins();
        return rc;
    }
    displayOutput_->visible = 1;
    if (bufferOutput_) bufferOutput_->visible = 0;
    mode_.store(kEditorModePreview);
    PlaceDisplayOutput();
    // A scene sent before (an export's) has no node for the view: the whole scene goes again.
    if (poolsInitialised_) UpdateSceneLayout(false, true);
    SendOutputOptions();
    core_->SendMsg(render_->id(), std::make_shared<RenderRequestModeReq>(0));
    core_->LinkSourceDest(audioProcessBase_, audioRender_, nullptr);
    // The audio process plugin's clock first, starting from 0, then the render plugin's and the
    // service's.
    auto clock = audioRender_->GetClock();
    const auto followers = Followers();
    for (size_t i = 0; i < followers.size(); ++i) {
        clock->SubscribePlayedTimeNotify(followers[i]);
        if (i == 0) followers[i]->NotifyReferenceTime(0);
    }
    graphComplete_ = true;
    endSent_ = false;
    lastProgress_ = -1;
    return 0;
}

void EditorService::RemovePreviewPlugins() {
    if (!audioRender_) return;
    if (audioProcessBase_) {
        core_->UnLinkSourceDest(audioProcessBase_, audioRender_, nullptr);
        // The audio process takes the unlink while the speaker's plugin still lives (the link
        // names it by weak reference; see RemoveModePlugins).
        audioProcessBase_->ReceiveSyncTask([] { return 0; });
    }
    if (auto clock = audioRender_->GetClock()) {
        for (const auto& follower : Followers()) clock->UnSubscribePlayedTimeNotify(follower);
    }
    audioRender_->StopRender();
    audioRender_->UnInit();
    EraseRecord(uint32_t(audioRender_->id()));
    audioRender_->CommonUninit();
    audioRender_.reset();
    graphComplete_ = false;
}

// The played time reached the end: pause every plugin once and send one end; a preview that is
// already paused sends nothing more.
void EditorService::OnPreviewEnd() {
    if (state() != kStatePlaying) return;
    UMB_LOGD(kEditorServiceTag, "playedTime is %lld, duration is %lld",
             static_cast<long long>(lastReferenceTime_.load()),
             static_cast<long long>(totalDuration_.load()));
    Pause();
    UMB_LOGD(kEditorServiceTag, "notify play complete");
    Notify(kEditorEventEnd, 0, 0);
}

int32_t EditorService::SendPreviewMute(uint8_t mute) {
    if (mode_.load() != kEditorModePreview || !audioRender_) return 0;
    return core_->SendMsg(audioRender_->id(), std::make_shared<AudioRenderMuteReq>(mute));
}

// Waits up to 1 s for the render plugin to draw the frame of the time, then reads the display
// back. A frame not drawn in time is a failure: the display would still hold an older picture.
int32_t EditorService::DrawToBuffer(const DrawToBufferArgs& args) {
    if (!args.target) return kEditorBadArgument;
    if (!render_ || !renderLinked_ || state() < kStatePrepared) return kEditorWrongState;
    if (args.time >= 0) {
        auto drawn = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        std::future<void> ready = drawn->get_future();
        auto promise = std::make_shared<RenderFramePromise>();
        promise->fulfil = [drawn, once] { std::call_once(*once, [&] { drawn->set_value(); }); };
        const int32_t rc = core_->SendMsg(
            render_->id(), std::make_shared<RenderRequestPrepareFrameReq>(args.time, promise));
        if (rc != 0) return rc;
        // The frames of this time must be loaded before the read-back, or it would answer an
        // older picture. A frame arriving for the request ends the wait early; without one
        // (the loaders already held the frames of this time, e.g. after a redraw of an animated
        // view, so nothing was requested) the loaded frames themselves are the answer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        bool loaded = false;
        for (;;) {
            loaded = render_->ReceiveSyncTask([this, t = args.time] {
                const auto* loaders = render_->getTextureLoaderManager();
                return render_->lastPts() == t && loaders && loaders->Ready() ? 1 : 0;
            }) == 1;
            if (loaded || std::chrono::steady_clock::now() >= deadline) break;
            // Once the answer came, the loaders are polled every 5 ms.
            if (ready.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (!loaded) {
            UMB_LOGW(kEditorServiceTag, "draw to buff, pts not ready : %lld",
                     static_cast<long long>(args.time));
            return kEditorFrameNotReady;
        }
        // The loaded frames into the nodes and the display, before the read-back draws it.
        render_->RenderRequest(std::make_shared<RenderRequestRefreshForceReq>());
    }
    return render_->RenderReqDrawToBuffer(args.time, args.target);
}

}  // namespace zerivo::nerbo
