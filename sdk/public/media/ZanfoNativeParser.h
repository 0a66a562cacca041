#pragma once
// ZanfoNativeParser: the facts of one media file through the engine's media information parser
// (ob_parser_*), parsed once when the object is made, and strips of thumbnails of its video.
//
// Facts: the engine's texts by key; integer getters read a text as a decimal number (leading
// blanks and a sign allowed, the fraction dropped: 29.970030 gives 29; text that is no number,
// such as "unknow" for a missing key, gives 0); durations are microseconds as a float divided by
// 1,000,000 in float precision. A file that does not parse leaves every text "unknow".
//
// Thumbnails: each request makes a ZanfoThumbnailParser over the video (cut to the whole
// picture, output width = the main screen's scale x the width in points, height in the source's
// proportion, sides made even), keeps a ThumbnailParserOption for it and delivers every block on
// the main queue: the picture block per picture, then the completion block exactly once, with 0,
// the last picture error, or the error that ended the request, and the pictures received. Codes:
// - the preparation's own code for a file the engine cannot open (-10002003) or read (-10002004),
//   -20007004 for a file without a decodable video;
// - -20003009 for an output size that is not in 1..16384 (a width of 0 points, say);
// - -20007005 for a request without a usable time (an empty list, only entries that are no
//   times, a step that is not finite or not above 0, or a step list over kMaxStepTimes), and for
//   a list whose every time the engine refused;
// - the engine's codes otherwise (-20007003 a picture conversion, -20007004 the decoder, -20007001
//   no packet).
// After its completion a request's later events are ignored, and its task is cancelled on the
// default looper.
//
// Lifetime: made by initWithPath and held by std::shared_ptr (its tasks hold it weakly). Released,
// it ends the engine parser and its pending requests: their tasks are cancelled and waited for,
// and their blocks are not called.
// Thread contract: the facts on one thread at a time; requests from any thread (the option of a
// request is added on the main queue, at once when made there, and always ahead of its task's
// events); parserOptionList and the delegate's work on the main queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/public/media/ThumbnailParserOption.h"
#include "sdk/public/media/ZanfoThumbnailParser.h"
#include "sdk/public/media/ZanfoThumbnailParserDelegate.h"

namespace zanfo {

class ZanfoNativeParser : public ZanfoThumbnailParserDelegate,
                          public std::enable_shared_from_this<ZanfoNativeParser> {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    // Longest time list that a step may build.
    static constexpr size_t kMaxStepTimes = 10000;

    // Parses `path` at once, on the caller's thread; a file that does not parse is logged.
    static std::shared_ptr<ZanfoNativeParser> initWithPath(const std::string& path);
    // For initWithPath only.
    ZanfoNativeParser(PrivateKey, const std::string& path);
    ~ZanfoNativeParser() override;
    ZanfoNativeParser(const ZanfoNativeParser&) = delete;
    ZanfoNativeParser& operator=(const ZanfoNativeParser&) = delete;

    int64_t handle() const { return handle_; }
    const std::string& videoPath() const { return videoPath_; }
    // The engine's answer to the parse: 0, or its failure code.
    int64_t startResult() const { return startResult_; }

    std::string getValueForKey(int32_t key) const;
    std::string getVideoCodec() const;
    double getVideoDuration() const;
    int64_t getVideoFrameCount() const;
    int64_t getVideoBitrate() const;
    int64_t getVideoWidth() const;
    int64_t getVideoHeight() const;
    int64_t getGopSize() const;
    int64_t getVideoFrameRate() const;
    std::string getAudioCodec() const;
    double getAudioDuration() const;
    int64_t getAudioFrameCount() const;
    int64_t getAudioBitrate() const;
    int64_t getAudioChannels() const;
    int64_t getAudioSampleRate() const;
    int64_t getAudioSoundFormat() const;
    std::string getFileFormat() const;
    double getFileDuration() const;
    int64_t getFileBitrate() const;
    bool checkBFrame() const;
    // Whether the file can be played backwards within the engine's memory budget.
    bool checkInvertAvailable() const;
    // The engine's estimate in bytes of a cache of one group of pictures.
    int32_t getMaxEstimatedCacheSize() const;

    // Thumbnails of the given times in seconds at `imageWidth` points; `onGetPicture` may be
    // empty.
    void loadThumbnailWithTimeList(const std::vector<double>& timeList, int32_t imageWidth,
                                   ZanfoThumbnailPictureBlock onGetPicture,
                                   ZanfoThumbnailCompleteBlock complete);
    void loadThumbnailWithTimeList(const std::vector<double>& timeList, int32_t imageWidth,
                                   ZanfoThumbnailCompleteBlock complete);
    // Thumbnails every `step` seconds over the video (thumbnailTimesWithStep).
    void loadThumbnailListWithDuration(float step, int32_t imageWidth,
                                       ZanfoThumbnailPictureBlock onGetPicture,
                                       ZanfoThumbnailCompleteBlock complete);
    void loadThumbnailListWithDuration(float step, int32_t imageWidth,
                                       ZanfoThumbnailCompleteBlock complete);
    // 0, step, 2 x step, ... while below the video's duration, in float precision, then the
    // duration itself (a video without duration gives just 0). Empty for a step that is not
    // finite and above 0, or that would give more than kMaxStepTimes entries.
    std::vector<double> thumbnailTimesWithStep(float step) const;

    // The pending requests; main queue only.
    const std::vector<std::shared_ptr<ThumbnailParserOption>>& parserOptionList() const {
        return parserOptionList_;
    }

    // ZanfoThumbnailParserDelegate: each moves its work to the main queue.
    void thumbnailParserOnError(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                int32_t code) override;
    void thumbnailParserOnPicError(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                   int32_t code, float time) override;
    void thumbnailParserOnGetPicture(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                     const platform::RgbaImageRef& image, float time) override;
    void thumbnailParserOnCompleted(const std::shared_ptr<ZanfoThumbnailParser>& parser) override;

  private:
    class OptionEvent;

    int64_t integerForKey(int32_t key) const;
    double secondsForKey(int32_t key) const;
    // Posts the event's work for the option of `parser` to the main queue.
    void postOptionEvent(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                         std::shared_ptr<const OptionEvent> event);
    void handleOptionEvent(const std::weak_ptr<ZanfoThumbnailParser>& parser,
                           const OptionEvent& event);

    std::string videoPath_;
    int64_t handle_ = 0;
    int64_t startResult_ = 0;
    std::vector<std::shared_ptr<ThumbnailParserOption>> parserOptionList_;  // main queue
};

}  // namespace zanfo
