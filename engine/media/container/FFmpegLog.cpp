/*
 * Gathers FFmpeg's log fragments in a per-thread buffer and passes each finished line to the
 * central log, with the level mapped from FFmpeg's own. The callback is installed once, through
 * libavutil.
 */
#include "engine/media/container/FFmpegLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/core/log/UmbLog.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zerivo::nerbo {
namespace {

constexpr const char* kFFmpegTag = "FFmpeg";

// FFmpeg's levels rise with verbosity, so each test also catches the more severe values below it:
// AV_LOG_FATAL lands in the error branch.
int32_t LevelOf(int avLevel) {
    if (avLevel <= AV_LOG_ERROR) return umb_logger::kLevelError;
    if (avLevel <= AV_LOG_WARNING) return umb_logger::kLevelWarning;
    return umb_logger::kLevelDebug;
}

void Forward(void* avcl, int avLevel, const char* format, va_list args) {
    if (avLevel > av_log_get_level()) return;
    // FFmpeg may write one line in several calls; print_prefix tells where a line starts.
    thread_local std::string pending;
    thread_local int print_prefix = 1;
    char part[1024];
    av_log_format_line2(avcl, avLevel, format, args, part, sizeof(part), &print_prefix);
    pending += part;
    if (pending.empty() || pending.back() != '\n') {
        // An unfinished line goes out anyway at 4096 bytes, which keeps the buffer from growing
        // without end.
        if (pending.size() < 4096) return;
    } else {
        pending.pop_back();
    }
    if (!pending.empty())
        UMB_LOG(LevelOf(avLevel), umb_logger::kModuleFramework, kFFmpegTag, "%s", pending.c_str());
    pending.clear();
}

}  // namespace

void RouteFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(Forward); });
}

}  // namespace zerivo::nerbo
