#pragma once
// The dubbing functions of the engine's flat interface over VideoDub. Handles are numbers handed
// out by ob_videodub_init, never reused; 0, a handle never handed out and a released one act as
// the zero handle: setters and cancel answer -1, start -20003012.
// Thread contract: ob_videodub_start blocks its caller; ob_videodub_cancel may come from any
// thread and makes it end with -5; a start in flight keeps its object alive past a release.

#include <cstdint>

int64_t ob_videodub_init();
int32_t ob_videodub_set_video_source(int64_t handle, const char* path);
// Start and duration in microseconds of the dub file.
int32_t ob_videodub_set_dub_source(int64_t handle, const char* path, int64_t start,
                                   int64_t duration, bool loop);
// 0 when written; see VideoDub::Start for the codes; -20003003 for a null output.
int32_t ob_videodub_start(int64_t handle, const char* output);
int32_t ob_videodub_cancel(int64_t handle);
void ob_videodub_release(int64_t handle);
