#pragma once
// The video encoder, audio encoder and muxer of one recorded part, as both recorder services open
// them at the start of a part and close them at its end or on cancel. Every line is logged under
// the calling service's log unit (`logUnit`, its source name) with the tag "RecorderService".
//
// Codes: 0; kRecorderErrNoComponent without the plugin; kRecorderErrBadArgument for a video size
// outside 1..8192; else the plugin's own code.
// Thread contract: called on the owning service's queue; the plugin calls post tasks to the
// plugins' own queues and wait for them.
// Ownership: plugins are borrowed for the call.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/recorder/RecorderEncodeSettings.h"

namespace zerivo::nerbo {

class AudioEncoderPlugin;
class MuxerPlugin;
class VideoEncoderPlugin;

// A component the service should own is missing (before Init or after UnInit).
inline constexpr int32_t kRecorderErrNoComponent = static_cast<int32_t>(0x80000066);

// The PCM of a part: what the audio encoder takes and the muxer writes.
struct RecorderPartAudio {
    int32_t channels = 1;
    int32_t sampleRate = 44100;
    int32_t format = 1;  // 1: 16-bit interleaved
};

namespace recorder_part {

// Opens the video encoder for `settings`, its frame rate capped at `previewFps`; the rate it
// takes goes to `fps` when given.
int32_t InitVideoEncoder(VideoEncoderPlugin* encoder, const RecorderEncodeSettings& settings,
                         int32_t previewFps, int64_t reportId, const char* logUnit,
                         int32_t* fps = nullptr);

// Opens the AAC encoder for `audio` at `bitrateKbps`; logs "AudioEncoderPlugin init failed".
int32_t InitAudioEncoder(AudioEncoderPlugin* encoder, const RecorderPartAudio& audio,
                         int32_t bitrateKbps, const char* logUnit);

// Closes the AAC encoder, draining it when `flush`; a failure is logged and otherwise ignored.
void UnInitAudioEncoder(AudioEncoderPlugin* encoder, bool flush, const char* logUnit);

// Opens the part file `path`: H.264 video of the settings' size and rotation, AAC `audio`.
int32_t InitMuxer(MuxerPlugin* muxer, const std::string& path,
                  const RecorderEncodeSettings& settings, const RecorderPartAudio& audio,
                  const char* logUnit);

// Sends the video encoder the pause control message, logging "send pause msg to %s" (or its
// failure at warning level).
void PauseVideoEncoder(const std::shared_ptr<VideoEncoderPlugin>& encoder, const char* logUnit);

// Closes the part file: tells the muxer where the part ends (`end`), flushes and closes it. With
// `finish`, logs "CaptureDuration %lld MuxerVideoDuration %lld MuxerAudioDuration %lld" (with
// `progress`) and answers the audio duration, or 0 when either stream holds nothing; else 0.
int64_t StopMuxer(const std::shared_ptr<MuxerPlugin>& muxer, int64_t end, int64_t progress,
                  bool finish, const char* logUnit);

// Undoes the opening steps of a failed start, in reverse: `reached` counts the steps done
// (1 video encoder, 2 audio encoder, 3 muxer). A muxer that was opened is closed and `path`
// removed, so a failed start leaves no file.
void UndoOpen(int32_t reached, VideoEncoderPlugin* video, AudioEncoderPlugin* audio,
              MuxerPlugin* muxer, const std::string& path, const char* logUnit);

}  // namespace recorder_part

}  // namespace zerivo::nerbo
