#pragma once
// FFmpeg's own lines (libavformat, libavcodec, libavutil, libswresample, libswscale) go to the
// central log under the tag "FFmpeg" instead of stderr. The first call installs the forwarder for
// the process; later calls do nothing. FFmpeg's own level (av_log_set_level) still filters first:
// error and fatal lines are logged as errors, warnings as warnings, info and verbose as debug.
// Lines are gathered until FFmpeg ends them, per thread.

namespace zerivo::nerbo {

void RouteFFmpegLog();

}  // namespace zerivo::nerbo
