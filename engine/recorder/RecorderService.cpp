/*
 * Supplies the answers a recorder service inherits for the optional operations it does not
 * override. Each one ignores its argument, touches no state and returns kRecorderErrNotSupported,
 * so a caller can tell an absent feature from a request refused in the wrong state. A service adds
 * a feature by overriding the matching virtual.
 */
#include "engine/recorder/RecorderService.h"

namespace zerivo::nerbo {

// Defined here rather than in the header, which gives the class's virtual table one home, this
// translation unit.
RecorderService::~RecorderService() = default;

int32_t RecorderService::Mute(bool) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::AddBackgroundMusic(const RecorderBgMusicReq&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::StartPreview() {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::SetPureColorBorder(const RecorderPureColorBorderReq&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::RemovePureColorBorder(const RecorderRemovePureColorBorderReq&) {
    return kRecorderErrNotSupported;
}
// Success would be a layout id, so the refusal has to stay negative: callers tell the two apart by
// sign.
int32_t RecorderService::AddCaptureLayout(const MsgCreateLayout&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::UpdateCaptureLayout(const MsgUpdateLayout&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::RemoveCaptureLayout(const MsgRemoveLayout&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::SetBackgroundColor(const MsgSetBackgroundColor&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::SetBackgroundBuffer(const MsgSetBackgroundBuffer&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::SetBackgroundDisplayMode(const MsgSetBackgroundDisplayMode&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::ClearBackground(const MsgClearBackground&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::AddAudioSource(const RecorderAddAudioSourceReq&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::UpdateAudioSource(const RecorderUpdateAudioSourceReq&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::RemoveAudioSource(const RecorderRemoveAudioSourceReq&) {
    return kRecorderErrNotSupported;
}
int32_t RecorderService::ConfigAec(const RecorderConfigAECReq&) {
    return kRecorderErrNotSupported;
}

}  // namespace zerivo::nerbo
