/*
 * Turns integer handles into live composers and plain arguments into the service's records, then
 * answers whatever code comes back. A handle starts in mix_composer_init, which stores the new
 * composer in a process-wide table; later calls look it up there, and mix_composer_release takes
 * it out before shutting the composer down. The lookup yields a shared pointer, so a composer
 * found by one thread stays allocated until that call ends, even when another thread releases the
 * handle meanwhile.
 */
#include "engine/tools/mix_composer/MixComposerApi.h"

#include <cmath>
#include <memory>

#include "engine/core/log/UmbLog.h"
#include "engine/tools/media_utils/HandleTable.h"
#include "engine/tools/mix_composer/MixComposer.h"
#include "engine/tools/mix_composer/MixServiceLog.h"

using zerivo::nerbo::HandleTable;
using zerivo::nerbo::kMixComposeTag;
using zerivo::nerbo::kMixErrorBadArgument;
using zerivo::nerbo::kMixErrorBadHandle;
using zerivo::nerbo::MixComposer;

namespace {
constexpr const char* kMixComposerSource = "MixComposerApi.cpp";

HandleTable<MixComposer>& MixComposers() {
    return HandleTable<MixComposer>::Instance();
}

// The message is a parameter because the callers log their own wording; null is the sign to answer
// the bad-handle code.
std::shared_ptr<MixComposer> FindMixComposer(int64_t handle, const char* message) {
    std::shared_ptr<MixComposer> composer = MixComposers().Find(handle);
    if (!composer)
        UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kMixComposerSource,
                   kMixComposeTag, "%s", message);
    return composer;
}

// The local shared pointer spans the whole call of op, so the reference handed to it cannot
// dangle. op is not run at all for an unknown handle.
template <typename Op>
int32_t WithMixComposer(int64_t handle, Op&& op) {
    const std::shared_ptr<MixComposer> composer =
        FindMixComposer(handle, "Invalid mix composer handle!");
    return composer ? op(*composer) : kMixErrorBadHandle;
}
}  // namespace

std::shared_ptr<MixComposer> zerivo::nerbo::MixComposerForTesting(int64_t handle) {
    return MixComposers().Find(handle);
}

int64_t mix_composer_init(int32_t reportId) {
    int32_t rc = 0;
    std::shared_ptr<MixComposer> composer = MixComposer::Create(reportId, &rc);
    if (!composer) {
        UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kMixComposerSource,
                   kMixComposeTag, "Init MixService failed! ErrorCode[%d]", rc);
        // Init's code reaches the log only, since the return value has room for a handle or 0.
        return 0;
    }
    return MixComposers().Add(std::move(composer));
}

int32_t mix_composer_create_track(int64_t handle, float centreX, float centreY, float width,
                                  float height, bool sameClip) {
    const std::shared_ptr<MixComposer> composer =
        FindMixComposer(handle, "Invalid  mix composer handle!");
    if (!composer) return kMixErrorBadHandle;
    zerivo::nerbo::LayoutParam param;
    param.centerX = centreX;
    param.centerY = centreY;
    param.width = width;
    param.height = height;
    param.reserved0 = 0;
    param.reserved1 = 1;
    param.reservedFlag = false;
    return composer->CreateTrack(param, sameClip);
}

int32_t mix_composer_config_track_border(int64_t handle, uint32_t trackId, float width,
                                         uint32_t colour, float cornerRadius) {
    return WithMixComposer(handle, [&](MixComposer& c) {
        const zerivo::nerbo::PureColorBorderParam border{width, colour, cornerRadius};
        return c.ConfigTrackBorder(trackId, border);
    });
}

int32_t mix_composer_add_stream(int64_t handle, const char* path, int32_t trackId, int32_t mode,
                                int64_t startUs, int64_t durationUs) {
    return WithMixComposer(handle, [&](MixComposer& c) -> int32_t {
        int64_t end = 0;
        // The null path is refused before it is assigned to the record. The builtin stores the sum
        // in end and reports overflow, so a start of 1 with the largest 64-bit duration is refused
        // instead of wrapping to a negative end.
        if (!path || startUs < 0 || durationUs < 0 ||
            __builtin_add_overflow(startUs, durationUs, &end)) {
            UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kMixComposerSource,
                       kMixComposeTag, "invalid stream: path %s start %lld duration %lld",
                       path ? path : "(null)", static_cast<long long>(startUs),
                       static_cast<long long>(durationUs));
            return kMixErrorBadArgument;
        }
        zerivo::nerbo::MixStreamInfo info;
        info.path = path;
        info.trackId = trackId;
        info.startTime = startUs;
        // The service takes an end, not a length: a start of 5000000 and a duration of 2000000
        // give 7000000. A duration of 0 gives an end equal to the start.
        info.endTime = end;
        // The two numberings differ: mode 1 becomes display mode 2, while 0, 2 or a negative mode
        // becomes 1.
        info.displayMode = mode == 1 ? 2 : 1;
        return c.AddStream(info);
    });
}

int32_t mix_composer_config_output_params(int64_t handle, const char* path,
                                          const mix_composer_audio_output_param& audio,
                                          int32_t /*reserved*/, int32_t durationRefTrackId,
                                          int32_t mixTrackId, int32_t width, int32_t height,
                                          int32_t bitrate, int32_t videoQuality, int32_t fps,
                                          int32_t gop) {
    return WithMixComposer(handle, [&](MixComposer& c) {
        zerivo::nerbo::OutputParam param;
        // A null path is passed on as an empty one, which leaves the verdict on it to the service.
        param.path = path ? path : "";
        param.durationRefTrackId = durationRefTrackId;
        param.mixTrackId = mixTrackId;
        param.audioTracks = audio.audioTracks;
        param.echoPairs = audio.echoPairs;
        param.width = width;
        param.height = height;
        param.bitrate = bitrate;
        param.videoQuality = videoQuality;
        param.fps = fps;
        param.gop = gop;
        return c.ConfigOutputParam(param);
    });
}

int32_t mix_composer_config_background(int64_t handle, void* pixels, int32_t width, int32_t height,
                                       int32_t bytesPerRow, int32_t displayMode, int64_t colour) {
    return WithMixComposer(handle, [&](MixComposer& c) {
        int32_t rc = 0;
        // A negative colour means that the current one is kept, so a caller can change the picture
        // alone.
        if (colour >= 0) rc = c.SetBackgroundColor(colour);
        // The picture is tried after the colour succeeded, and the display mode after the picture
        // did. Nothing is rolled back: when the picture is refused, the new colour stays set. With
        // null pixels displayMode is ignored.
        if (rc == 0 && pixels) {
            rc = c.SetBackgroundData(pixels, width, height, bytesPerRow);
            if (rc == 0) rc = c.SetBackgroundDisplayMode(displayMode);
        }
        return rc;
    });
}

int32_t mix_composer_start(int64_t handle, zerivo::nerbo::MixCallback* callback) {
    // This does not go through WithMixComposer because the failure branch has to dispose of the
    // callback as well.
    const std::shared_ptr<MixComposer> composer =
        FindMixComposer(handle, "Invalid mix composer handle!");
    if (!composer) {
        // Owned from the call on, like the service's StartMix.
        const std::unique_ptr<zerivo::nerbo::MixCallback> dropped(callback);
        return kMixErrorBadHandle;
    }
    return composer->StartMix(callback);
}

int32_t mix_composer_pause(int64_t handle) {
    return WithMixComposer(handle, [](MixComposer& c) { return c.PauseMix(); });
}

int32_t mix_composer_resume(int64_t handle) {
    return WithMixComposer(handle, [](MixComposer& c) { return c.ResumeMix(); });
}

int32_t mix_composer_cancel(int64_t handle) {
    return WithMixComposer(handle, [](MixComposer& c) { return c.CancelMix(); });
}

int32_t mix_composer_release(int64_t handle) {
    // Take removes the entry while handing over its pointer, so of two releases of the same handle
    // one gets the composer and the other the bad-handle code. The composer is freed when the last
    // call still holding it returns.
    const std::shared_ptr<MixComposer> composer = MixComposers().Take(handle);
    if (!composer) {
        UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kMixComposerSource,
                   kMixComposeTag, "Invalid mix composer handle!");
        return kMixErrorBadHandle;
    }
    return composer->Release();
}
