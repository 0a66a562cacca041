#pragma once
// The mix composer's flat function interface. mix_composer_init makes a MixComposer and answers
// its handle (0 when the service's Init failed); every other function takes that handle first,
// turns its plain arguments into the service's records and answers the service's code unchanged.
// Handles live in a process-wide table and are never reused: 0, a handle never handed out and a
// released one all answer -2 ("Invalid mix composer handle!") and do nothing.
// Beyond the service's checks the interface answers -2 for a null path, a negative start or
// duration, or a start + duration beyond 64 bits.
// Thread contract: any thread; calls are synchronous (the service serialises them). Callbacks
// arrive on the service's queue thread and must not call mix_composer_release.
// Ownership: mix_composer_start takes the callback over (also when it fails).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tools/mix_composer/MixCallback.h"
#include "engine/tools/mix_composer/MixServiceTypes.h"

namespace zerivo::nerbo {
class MixComposer;
// For tests: the composer behind a live handle; null for any other handle.
std::shared_ptr<MixComposer> MixComposerForTesting(int64_t handle);

// The audio lists of mix_composer_config_output_params.
struct MixAudioOutputParam {
    std::vector<MixAudioTrack> audioTracks;  // {track id, weight}
    std::vector<MixEchoPair> echoPairs;      // {track id, far-end track id}
};
}  // namespace zerivo::nerbo

using mix_composer_audio_output_param = zerivo::nerbo::MixAudioOutputParam;

int64_t mix_composer_init(int32_t reportId);
int32_t mix_composer_create_track(int64_t handle, float centreX, float centreY, float width,
                                  float height, bool sameClip);
int32_t mix_composer_config_track_border(int64_t handle, uint32_t trackId, float width,
                                         uint32_t colour, float cornerRadius);
// mode 1 fits the picture inside its rectangle (display mode 2); any other mode crops it to fill
// (display mode 1). A duration of 0 takes the file to its end.
int32_t mix_composer_add_stream(int64_t handle, const char* path, int32_t trackId, int32_t mode,
                                int64_t startUs, int64_t durationUs);
int32_t mix_composer_config_output_params(int64_t handle, const char* path,
                                          const mix_composer_audio_output_param& audio,
                                          int32_t reserved, int32_t durationRefTrackId,
                                          int32_t mixTrackId, int32_t width, int32_t height,
                                          int32_t bitrate, int32_t videoQuality, int32_t fps,
                                          int32_t gop);
// A colour of 0 or more (0xRRGGBB) sets the background colour; pixels (RGBA rows bytesPerRow
// apart) set the background picture and then its display mode. 0 or the first failure.
int32_t mix_composer_config_background(int64_t handle, void* pixels, int32_t width, int32_t height,
                                       int32_t bytesPerRow, int32_t displayMode, int64_t colour);
int32_t mix_composer_start(int64_t handle, zerivo::nerbo::MixCallback* callback);
int32_t mix_composer_pause(int64_t handle);
int32_t mix_composer_resume(int64_t handle);
int32_t mix_composer_cancel(int64_t handle);
// Cancels a running mix, uninitialises and frees the composer; the handle is dead afterwards.
int32_t mix_composer_release(int64_t handle);
