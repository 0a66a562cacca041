/*
 * Decides for each scene time whether the frame in hand will do or another must be requested, and
 * keeps ready_ in step with that. Load compares in file time but requests in stream time, while
 * OnLoaded passes the delivered frame to the base class.
 */
#include "renderer/loaders/FrameAsyncLoader.h"

#include "renderer/rhi/RenderLog.h"

namespace tolm {

namespace {
constexpr const char* kFrameAsyncLoaderUnit = "frame_async_loader";
}  // namespace

FrameAsyncLoader::FrameAsyncLoader() = default;
FrameAsyncLoader::~FrameAsyncLoader() = default;

void FrameAsyncLoader::SetFrameRequestCallback(FrameRequestCallback callback) {
    requestCallback_ = std::move(callback);
}

void FrameAsyncLoader::Configure(const FrameLoaderConfig& config) {
    switch (config.type) {
        // The track is taken before the rate is checked, so a refused rate of 0 still leaves the
        // new track in place.
        case FrameLoaderConfig::kTypeVideoStream:
            track_ = config.track;
            SetFrameRate(config.frameRate);
            break;
        case FrameLoaderConfig::kTypeStreamTrack:
            track_ = config.track;
            break;
        case FrameLoaderConfig::kTypeMvBlend:
            track_ = config.secondTrack;
            break;
        default:
            break;
    }
}

void FrameAsyncLoader::Load(int64_t time) {
    const int64_t streamTime = track_.MapToStreamTime(time);
    if (streamTime == -1) {
        RemoveNodeFlags(kNodeDrawn);
        ready_ = true;
        lastTime_ = uint64_t(time);
        DropPendingFrame();
        // DropPendingFrame clears the node only when it shows the pending frame; this also removes
        // any other source.
        ShowOnNode(nullptr);
        return;
    }
    // Decoded frames carry file time: the stream's stretch starts mStreamAbsStartPts in.
    const int64_t fileTime = streamTime + track_.mStreamAbsStartPts;
    const zerivo::nerbo::LoadedTextureFrame* shown = GetPendingFrame();
    // The end is exclusive: with pts 100000 and secondTime 33333, file times 100000 to 133332 are
    // covered and 133333 asks for a new frame.
    if (shown && fileTime >= shown->pts && fileTime - shown->pts < shown->secondTime) {
        AddNodeFlags(kNodeDrawn);
        ready_ = true;
        return;
    }
    if (requestCallback_) {
        const int32_t part = track_.GetTrackPartIndexAt(time);
        if (part >= 0) {
            requestCallback_(uint32_t(track_.mid), uint32_t(part), streamTime, time);
        } else {
            TOLM_LOG_AS(kFrameAsyncLoaderUnit, kLogError)
            ("stream %d time %lld in no track part", track_.mid, static_cast<long long>(time));
        }
    }
    ready_ = false;
}

void FrameAsyncLoader::OnLoaded(zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame) {
    // The result is ignored on purpose of the contract: a refused frame must not keep a caller
    // waiting on IsReady.
    AcceptFrame(frame);
    ready_ = true;
}

}  // namespace tolm
