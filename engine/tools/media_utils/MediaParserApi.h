#pragma once
// The media information functions of the engine's flat interface over MediaInfoParser: a file's
// facts as texts under integer keys (MediaInfoParser.h), and its B-frame, reverse-play and cache
// answers. Handles are numbers handed out by ob_parser_init, never reused; 0, a handle never
// handed out and a disposed one act as the zero handle: texts read "unknow", checks false,
// estimates 0.
// Thread contract: one caller thread per handle; the text returned stays valid until the next
// ob_parser_start or ob_parser_dispose of that handle.

#include <cstdint>

int64_t ob_parser_init();
// -20003003 for a null path (tested first), -20003012 for the zero handle, else the parser's
// result (0 or the demuxer's code; an input that is no regular file gets the demuxer's open code).
int64_t ob_parser_start(int64_t handle, const char* path);
// The text under the key, or "unknow"; never null.
const char* ob_parser_getvalue(int64_t handle, int32_t key);
// B-frames within the first 2 s of video.
bool ob_parser_check_b_frame(int64_t handle);
bool ob_parser_check_invert_available(int64_t handle);
int64_t ob_parser_get_max_estimated_cache_size(int64_t handle);
// Closes the file; the texts stay readable.
void ob_parser_release(int64_t handle);
void ob_parser_dispose(int64_t handle);
