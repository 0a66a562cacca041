/*
 * Builds a micro core with a mix service in it, hands the mix operations on to that service and
 * shuts both down once. The forwarding calls use service_ without a null check, so they rely on an
 * object that came out of Create. The shut-down can be reached from a failed Create, from Release
 * and from the destructor; the shared flag tornDown_ lets the first of them do the work and makes
 * the others return at once.
 */
#include "engine/tools/mix_composer/MixComposer.h"

#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/tools/mix_composer/MixService.h"
#include "engine/tools/mix_composer/MixServiceLog.h"

namespace zerivo::nerbo {

std::shared_ptr<MixComposer> MixComposer::Create(
    int64_t reportId, int32_t* code, const std::function<void(MixService&)>& beforeInit) {
    auto composer = std::make_shared<MixComposer>();
    composer->core_ = std::make_shared<MicroCoreHandler>();
    composer->service_ = std::make_shared<MixService>(composer->core_.get());
    composer->service_->CommonInit();
    if (beforeInit) beforeInit(*composer->service_);
    const int32_t rc = composer->service_->Init(true, reportId);
    // The code is written on success too, so a caller that passes a pointer reads 0 along with a
    // valid composer.
    if (code) *code = rc;
    if (rc != 0) {
        // The local pointer is the last owner, so returning null also runs the destructor, whose
        // TearDown then finds the flag already set.
        composer->TearDown();
        return nullptr;
    }
    return composer;
}

MixComposer::~MixComposer() {
    TearDown();
}

// The pointers stay until the destructor: a call that raced the release finds a stopped queue.
void MixComposer::TearDown() {
    if (tornDown_.exchange(true)) return;
    // The service goes down before the core because it was built on a raw pointer to that core.
    service_->CommonUninit();
    core_->UnInit();
}

int32_t MixComposer::Release() {
    if (tornDown_.load()) return kMixErrorWrongState;
    const int32_t state = service_->MixState();
    if (state == MixService::kMixRunning || state == MixService::kMixPaused) {
        // A failed cancel is logged and the release carries on, so a mix that refuses to stop
        // cannot keep the service and core up.
        const int32_t rc = service_->CancelMix();
        if (rc != 0) UMB_LOGE(kMixComposeTag, "cancel before release failed %d", rc);
    }
    // UnInit's code is kept before TearDown so that it can be answered once both parts are down.
    const int32_t rc = service_->UnInit();
    TearDown();
    return rc;
}

int32_t MixComposer::CreateTrack(LayoutParam& param, bool sameClip) {
    return service_->CreateTrack(param, sameClip);
}
int32_t MixComposer::ConfigOutputParam(OutputParam& param) {
    return service_->ConfigOutputParam(param);
}
int32_t MixComposer::ConfigTrackBorder(uint32_t trackId, const PureColorBorderParam& border) {
    return service_->ConfigTrackBorder(trackId, border);
}
int32_t MixComposer::AddStream(MixStreamInfo& info) {
    return service_->AddStream(info);
}
int32_t MixComposer::RemoveStream(uint32_t trackId, int32_t streamId) {
    return service_->RemoveStream(trackId, streamId);
}
int32_t MixComposer::StartMix(MixCallback* callback) {
    return service_->StartMix(callback);
}
int32_t MixComposer::PauseMix() {
    return service_->PauseMix();
}
int32_t MixComposer::ResumeMix() {
    return service_->ResumeMix();
}
int32_t MixComposer::CancelMix() {
    return service_->CancelMix();
}
int32_t MixComposer::SetBackgroundColor(int64_t colour) {
    return service_->SetBackgroundColor(colour);
}
int32_t MixComposer::SetBackgroundDisplayMode(int32_t mode) {
    return service_->SetBackgroundDisplayMode(mode);
}
int32_t MixComposer::SetBackgroundData(void* pixels, int32_t width, int32_t height,
                                       int32_t bytesPerRow) {
    return service_->SetBackgroundData(pixels, width, height, bytesPerRow);
}

}  // namespace zerivo::nerbo
