#pragma once
// Joins recorded part files into one output without decoding: the parts' packets are read with
// the demuxer, shifted so that each part follows the previous one, and written with the muxer.
// VideoStitch keeps each part's audio; VideoStitch2 drops it and lays a dub audio file under the
// whole video, looping a chosen range. Both report the output's properties (event 2004).
//
// Thread contract: synchronous; the caller's thread does all the work. One stitcher runs one
// stitch at a time; separate stitchers may run at once. Every file a stitch opens is closed
// before it returns.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zerivo::nerbo {

// Result codes besides the demuxer's and the muxer's own.
inline constexpr int32_t kStitchErrorInput = -1;
inline constexpr int32_t kStitchErrorCopyOrOpen = -2;
inline constexpr int32_t kStitchErrorDubRange = -3;
inline constexpr int32_t kStitchErrorDubEmpty = -4;
inline constexpr int32_t kStitchErrorSize = -7;

inline constexpr uint32_t kStitchEventId = 2004;

class VideoStitcher {
  public:
    // Receives the report of a stitch: the caller's report id, the event id, the priority and
    // the text. Without one the report goes to the log.
    using EventSink = std::function<void(int64_t report_id, uint32_t event_id, uint8_t priority,
                                         const std::string& text)>;

    explicit VideoStitcher(EventSink sink = {});

    // Joins the first `count` parts into `output`. 0 or a negative code; kStitchErrorInput when
    // the output is one of the parts (or a link to one), before anything is written.
    int32_t VideoStitch(const std::vector<std::string>& paths, int32_t count,
                        const std::string& output, int64_t report_id);
    // The dub audio of VideoStitch2: its file, and the range [start, start + duration) in
    // microseconds that is looped under the video. Always 0.
    int32_t SetDubAudio(const std::string& path, int64_t start_time, int64_t duration);
    // Joins the parts' video with the dub audio. 0 or a negative code.
    int32_t VideoStitch2(const std::vector<std::string>& paths, int32_t count,
                         const std::string& output, int64_t report_id);

  private:
    int32_t CopyPart(const std::string& src, const std::string& dst);
    void Report(const std::string& output, int64_t report_id);

    std::string mDubAudioPath;
    int64_t mDubStartTime = 0;
    int64_t mDubDuration = 0;
    EventSink sink_;
};

}  // namespace zerivo::nerbo
