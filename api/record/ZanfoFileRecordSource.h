#pragma once
// ZanfoFileRecordSource: a media file as one more input of the multi-source recorder (music, or a
// video with its sound in its own area of the canvas). The public layer never decodes it: the
// source only trims the requested range against the file's tracks and the engine reads the file
// through the native model its controller builds.
//
// Trimming (path P, media bits M, start S, length D): the track ends come from the file's first
// audio and video tracks (0 without one); start = min(S, the later end); the remaining length R
// is the audio end - start when M has audio (the audio bit dropped when that is not above 0)
// and the larger of R and the video end - start when M has video (the video bit dropped the same
// way); duration = min(R, D). Nothing left (duration not above 0) gives no source. A missing file
// is reported ("file must exist") and gives no source; so does a start or length that is negative
// or not a number (logged).
//
// Controller: ZanfoAudioRecordControllerImpl for an audio-only source, else
// ZanfoAVFileRecordControllerImpl. Immutable after creation except the running flag; every
// member from any thread.

#include <atomic>
#include <memory>
#include <string>

#include "api/record/ZanfoRecordSource.h"

namespace zanfo {

class ZanfoFileRecordSource : public ZanfoRecordFileSource {
    struct Token {
        explicit Token() = default;
    };

  public:
    static std::shared_ptr<ZanfoFileRecordSource> initWithFilePath(const std::string& filePath,
                                                                   ZanfoRecordMediaType mediaType,
                                                                   double startTime,
                                                                   double duration);
    // Media type 2.
    static std::shared_ptr<ZanfoFileRecordSource> initWithAudioFilePath(const std::string& filePath,
                                                                        double startTime,
                                                                        double duration);
    // Media type 3.
    static std::shared_ptr<ZanfoFileRecordSource> initWithAVFilePath(const std::string& filePath,
                                                                     double startTime,
                                                                     double duration);

    struct Range {
        ZanfoRecordMediaType mediaType = 0;
        double startTime = 0;
        double duration = 0;
    };
    // The trimming above on given track ends (seconds).
    static Range Trim(ZanfoRecordMediaType mediaType, double startTime, double duration,
                      double audioEnd, double videoEnd);

    ZanfoFileRecordSource(Token, std::string filePath, const Range& range,
                          double originAudioDuration, double originVideoDuration);

    // ZanfoRecordSource.
    bool prepare() override { return true; }
    void start() override { isRunning_.store(true); }
    void stop() override { isRunning_.store(false); }
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeFile; }
    ZanfoRecordMediaType mediaType() const override { return mediaType_; }
    bool isRunning() const override { return isRunning_.load(); }
    ZanfoRecordControllerClass SourceSpecifyController() const override;

    // ZanfoRecordFileSource.
    std::string filePath() const override { return filePath_; }
    double startTime() const override { return startTime_; }
    double duration() const override { return duration_; }
    double originAudioDuration() const override { return originAudioDuration_; }
    double originVideoDuration() const override { return originVideoDuration_; }

  private:
    const std::string filePath_;
    const double startTime_;
    const double duration_;
    const ZanfoRecordMediaType mediaType_;
    const double originAudioDuration_;
    const double originVideoDuration_;
    std::atomic<bool> isRunning_{false};
};

}  // namespace zanfo
