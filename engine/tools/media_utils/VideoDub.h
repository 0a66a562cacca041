#pragma once
// VideoDub: a video file's video packets written together with a stretch of another file's audio
// packets into a new file, without decoding. The dub audio starts at `start` in the dub file and
// is cut after `duration`, or with `loop` repeated from `start` for as long as the video lasts.
// In the output the audio starts at 0 as one gapless run (each packet at the end of the one
// before) and ends within one packet after the last video frame; the video file's own audio is
// not copied.
// Thread contract: Start runs synchronously on the caller's thread; Cancel may come from any
// thread and makes a running Start end with kVideoDubCancelled. The setters must not run with
// Start.

#include <atomic>
#include <cstdint>
#include <string>

namespace zerivo::nerbo {

class VideoDub {
  public:
    void SetVideoSource(const std::string& path) { video_path_ = path; }
    void SetDubSource(const std::string& path, int64_t start, int64_t duration, bool loop);
    // 0 when the file was written. kMediaUtilsNullPath for an empty path or an output that is an
    // input (nothing opened); the demuxer's code; kVideoDubNoStream without video or a known
    // dub audio codec; kVideoDubBadRange for a start not within the dub audio or a duration not
    // positive; the muxer's code; kVideoDubCancelled. A failed start leaves no output file.
    int32_t Start(const std::string& output);
    void Cancel() { cancelled_.store(true); }

  private:
    int32_t Run(const std::string& output, bool* output_opened);

    std::string video_path_;
    std::string dub_path_;
    int64_t start_ = 0;
    int64_t duration_ = 0;
    bool loop_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace zerivo::nerbo
