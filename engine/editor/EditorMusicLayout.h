#pragma once
// Layout of the audio-only tracks laid over the edit: music that repeats its file stretch until
// it covers its span, dubbing that plays one stretch once, the re-lay of tracks that follow the
// timeline's length, and the playback volume's level. Plain functions over FileStreamTrack
// values; every time is 64-bit microseconds and no input divides by zero or overflows.
// Thread contract: none of its own; callers work on their own copies.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"

namespace zerivo::nerbo {

// Places `track` on [from, to) with parts that repeat its file stretch
// (u = mStreamAbsEndPts - mStreamAbsStartPts): {i, plain, [from + i*u, from + (i+1)*u), [0, u)}
// for each whole stretch, then a last part up to `to`. An empty stretch (u <= 0) or a span that
// ends at or before `from` gives one part [from, max(from, to)) that plays nothing of the file.
// At most kMaxRepeatParts parts are laid: past them the track ends early (logged).
void RepeatToCover(FileStreamTrack& track, int64_t from, int64_t to);
inline constexpr int64_t kMaxRepeatParts = int64_t(1) << 20;

// Re-lays each track whose id is in `ids` over [its start, length) with RepeatToCover. Tracks
// with other ids are left alone.
void RelayLengthFollowing(std::vector<FileStreamTrack>& tracks, const std::vector<int32_t>& ids,
                          int64_t length);

// The stretch of a file's audio that a track plays: `streamDuration` when it lies in
// 1 .. audioDuration - 1, otherwise the whole audio.
int64_t AudioPiece(int64_t streamDuration, int64_t audioDuration);

// A music track: file stretch [fileStart, fileStart + piece) repeated over [start, end).
FileStreamTrack MusicTrack(const std::string& path, int32_t id, int64_t start, int64_t end,
                           int64_t fileStart, int64_t piece);

// A dubbing track: one part over [start, end) playing the file stretch [fileStart, fileStart +
// piece) from its beginning.
FileStreamTrack DubTrack(const std::string& path, int32_t id, int64_t start, int64_t end,
                         int64_t fileStart, int64_t piece);

// Level of the playback volume control for the user's volume: 0 for 0, else
// min(volume / 11, 9) + 1 (truncated toward zero), so 1..10 for positive volumes.
int32_t PlayVolumeLevel(int32_t volume);

// The audio duration of a file in microseconds; -1 when it cannot be opened or holds no audio.
int64_t FileAudioDuration(const std::string& path);

}  // namespace zerivo::nerbo
