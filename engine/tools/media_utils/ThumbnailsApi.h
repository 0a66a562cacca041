#pragma once
// The thumbnail functions of the engine's flat interface over FileThumbnails. The handle is a
// number handed out by ob_thumbnails_creat, never reused; 0, a handle never handed out and a
// released one all act as the zero handle: nothing happens and, where there is a result, -1.
// Thread contract: as FileThumbnails; a call in flight keeps its object alive, and
// ob_thumbnails_release returns once the worker has ended (unless called from one of the
// object's own callbacks: the worker then ends when that callback returns).

#include <cstdint>

#include "engine/tools/media_utils/FileThumbnails.h"

int64_t ob_thumbnails_creat();
// 0; -20003003 for a null path or callback; the demuxer's code; -20007004 when no decoder can be
// made.
int64_t ob_thumbnails_prepare(int64_t handle, const char* path,
                              zerivo::nerbo::FileThumbnailsCallback* callback);
void ob_thumbnails_set_cut_size(int64_t handle, int32_t mode, int32_t x, int32_t y, int32_t width,
                                int32_t height);
void ob_thumbnails_set_dst_size(int64_t handle, int32_t width, int32_t height);
// 0, or -20003003 for null times with a positive count.
int32_t ob_thumbnails_add_TimeList(int64_t handle, const int64_t* times, int32_t count);
void ob_thumbnails_start(int64_t handle);
void ob_thumbnails_cancel(int64_t handle);
void ob_thumbnails_release(int64_t handle);
