/*
 * Answers questions about one media file through an engine parser handle and runs thumbnail
 * requests on that file. The handle gives its values as text, which the typed getters turn into
 * integers or seconds. Each thumbnail request gets its own ZanfoThumbnailParser and an option
 * holding its blocks; the option joins parserOptionList_ on the main queue. Task events are posted
 * to the main queue too, where handleOptionEvent finds the option by its parser, collects pictures
 * and, at the end, removes it, runs the completion block and has the task cancelled on a looper.
 */
#include "sdk/public/media/ZanfoNativeParser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/core/async/TaskLooper.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/task/MainQueue.h"
#include "engine/core/task/TaskErrors.h"
#include "engine/media/container/MediaInfoParser.h"
#include "engine/tools/media_utils/MediaParserApi.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "platform/gl/OffscreenView.h"

namespace zanfo {
namespace {

constexpr const char* kNativeParserTag = "ZanfoNativeParser";

// A decimal reading of the text: leading blanks, an optional sign, then digits up to the first
// other character; 0 without digits; saturated at the 64-bit limits.
int64_t NativeParserInteger(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
           *text == '\f') {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Accumulated as a negative number, whose range holds the lowest value.
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const int digit = *text - '0';
        // Tests for overflow before it happens. The limit ends in 8, so with -922337203685477580
        // collected so far a digit 8 still fits and gives the lowest value, while a 9 saturates.
        if (value < (kLowest + digit) / 10) {
            return negative ? kLowest : std::numeric_limits<int64_t>::max();
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart, so an unsigned 9223372036854775808 becomes the
    // maximum instead of being negated.
    return value == kLowest ? std::numeric_limits<int64_t>::max() : -value;
}

// Whether the option is served by the parser (the same object; no reference is taken).
bool NativeParserServes(const ThumbnailParserOption& option,
                        const std::weak_ptr<ZanfoThumbnailParser>& parser) {
    // Neither owner ordering before the other means both share one control block. This also works
    // once the weak pointer has expired, when there is no address left to compare.
    return !option.parser().owner_before(parser) && !parser.owner_before(option.parser());
}

// The completion of a request that never reached a task.
void NativeParserCompleteAtOnce(ZanfoThumbnailCompleteBlock complete, int32_t code) {
    // A request without a completion block has nobody to tell, and calling an empty block would
    // throw.
    if (!complete) return;
    const int32_t posted = avbase::MainQueue::Async(
        AVBASE_FROM_HERE, [complete = std::move(complete), code] { complete(code, {}); });
    if (posted != avbase::kTaskOk) {
        UMB_LOGE(kNativeParserTag, "completion %d not delivered: main queue answered %d", code,
                 posted);
    }
}

}  // namespace

// One task event on its way to the main queue. The kind decides which fields count: a picture uses
// image and time, the two errors use code, and completion uses none. Instances are built by
// position, so the order of the fields must match the initialisers in the thumbnailParserOn
// methods.
class ZanfoNativeParser::OptionEvent {
  public:
    enum class Kind { kPicture, kPicError, kError, kCompleted };

    Kind kind = Kind::kCompleted;
    int32_t code = 0;
    float time = 0;
    platform::RgbaImageRef image;
};

ZanfoNativeParser::ZanfoNativeParser(PrivateKey, const std::string& path) : videoPath_(path) {}

std::shared_ptr<ZanfoNativeParser> ZanfoNativeParser::initWithPath(const std::string& path) {
    auto parser = std::make_shared<ZanfoNativeParser>(PrivateKey(), path);
    parser->handle_ = ob_parser_init();
    parser->startResult_ = ob_parser_start(parser->handle_, path.c_str());
    // A failed start does not fail the creation: the caller still gets an object, and startResult_
    // keeps the engine's code.
    if (parser->startResult_ != 0) {
        UMB_LOGE(kNativeParserTag, "cannot parse \"%s\": %lld", path.c_str(),
                 static_cast<long long>(parser->startResult_));
    }
    return parser;
}

// Requests do not keep this object alive, so it may go while some still run. Their later events
// then fail to lock it and do nothing, and the completion blocks of those requests are not called.
ZanfoNativeParser::~ZanfoNativeParser() {
    ob_parser_release(handle_);
    ob_parser_dispose(handle_);
}

std::string ZanfoNativeParser::getValueForKey(int32_t key) const {
    return ob_parser_getvalue(handle_, key);
}

// Missing text and text without digits both give 0, so a caller cannot tell an unknown value from
// a true zero.
int64_t ZanfoNativeParser::integerForKey(int32_t key) const {
    return NativeParserInteger(ob_parser_getvalue(handle_, key));
}

// Microseconds to seconds, 2500000 giving 2.5. The division is done in single precision, like that
// of the picture times the callback delivers, so the double holds no more than a float's digits.
double ZanfoNativeParser::secondsForKey(int32_t key) const {
    return static_cast<double>(static_cast<float>(integerForKey(key)) / 1000000.0f);
}

std::string ZanfoNativeParser::getVideoCodec() const {
    return getValueForKey(zerivo::nerbo::kInfoVideoCodec);
}
double ZanfoNativeParser::getVideoDuration() const {
    return secondsForKey(zerivo::nerbo::kInfoVideoDuration);
}
int64_t ZanfoNativeParser::getVideoFrameCount() const {
    return integerForKey(zerivo::nerbo::kInfoVideoFrameCount);
}
int64_t ZanfoNativeParser::getVideoBitrate() const {
    return integerForKey(zerivo::nerbo::kInfoVideoBitRate);
}
int64_t ZanfoNativeParser::getVideoWidth() const {
    return integerForKey(zerivo::nerbo::kInfoWidth);
}
int64_t ZanfoNativeParser::getVideoHeight() const {
    return integerForKey(zerivo::nerbo::kInfoHeight);
}
int64_t ZanfoNativeParser::getGopSize() const {
    return integerForKey(zerivo::nerbo::kInfoGopSize);
}
// Whole frames per second: a text such as 29.97 would be read as 29, because the reading stops at
// the point.
int64_t ZanfoNativeParser::getVideoFrameRate() const {
    return integerForKey(zerivo::nerbo::kInfoFps);
}
std::string ZanfoNativeParser::getAudioCodec() const {
    return getValueForKey(zerivo::nerbo::kInfoAudioCodec);
}
double ZanfoNativeParser::getAudioDuration() const {
    return secondsForKey(zerivo::nerbo::kInfoAudioDuration);
}
int64_t ZanfoNativeParser::getAudioFrameCount() const {
    return integerForKey(zerivo::nerbo::kInfoAudioFrameCount);
}
int64_t ZanfoNativeParser::getAudioBitrate() const {
    return integerForKey(zerivo::nerbo::kInfoAudioBitRate);
}
int64_t ZanfoNativeParser::getAudioChannels() const {
    return integerForKey(zerivo::nerbo::kInfoChannels);
}
int64_t ZanfoNativeParser::getAudioSampleRate() const {
    return integerForKey(zerivo::nerbo::kInfoSampleRate);
}
int64_t ZanfoNativeParser::getAudioSoundFormat() const {
    return integerForKey(zerivo::nerbo::kInfoSampleFormat);
}
std::string ZanfoNativeParser::getFileFormat() const {
    return getValueForKey(zerivo::nerbo::kInfoFormatName);
}
double ZanfoNativeParser::getFileDuration() const {
    return secondsForKey(zerivo::nerbo::kInfoDuration);
}
int64_t ZanfoNativeParser::getFileBitrate() const {
    return integerForKey(zerivo::nerbo::kInfoBitRate);
}

bool ZanfoNativeParser::checkBFrame() const {
    return ob_parser_check_b_frame(handle_);
}

bool ZanfoNativeParser::checkInvertAvailable() const {
    return ob_parser_check_invert_available(handle_);
}

int32_t ZanfoNativeParser::getMaxEstimatedCacheSize() const {
    return static_cast<int32_t>(ob_parser_get_max_estimated_cache_size(handle_));
}

// Lists 0, step, twice the step and so on below the video duration, then the duration itself: a
// step of 2 over 5 seconds gives 0, 2, 4, 5. An empty answer means that the step was refused or
// that the list would grow too long.
std::vector<double> ZanfoNativeParser::thumbnailTimesWithStep(float step) const {
    if (!std::isfinite(step) || !(step > 0)) return {};
    const auto duration = static_cast<float>(getVideoDuration());
    std::vector<double> times;
    // The strict comparison keeps the end from appearing twice: 2.5 over 5 gives 0, 2.5 and then
    // the closing 5. With a duration of 0 the loop is skipped and the list is the single time 0.
    if (duration > 0) {
        // A step too small to move t fills the list up to the limit too.
        for (float t = 0; duration > t; t += step) {
            // The extra one reserves the place of the closing duration, so a returned list never
            // holds more than kMaxStepTimes entries.
            if (times.size() + 1 >= kMaxStepTimes) return {};
            times.push_back(t);
        }
    }
    times.push_back(duration);
    return times;
}

// Sets up a task for the whole picture, registers its option, hands over the times and starts it
// last, once frame, size and times are in place. The option's reference to the parser keeps the
// task alive after this method returns.
void ZanfoNativeParser::loadThumbnailWithTimeList(const std::vector<double>& timeList,
                                                  int32_t imageWidth,
                                                  ZanfoThumbnailPictureBlock onGetPicture,
                                                  ZanfoThumbnailCompleteBlock complete) {
    auto parser = ZanfoThumbnailParser::initWithPath(videoPath_, weak_from_this());
    // At least 1, because the width divides below; a file without a known width reads as 0.
    const int64_t width = std::max<int64_t>(getVideoWidth(), 1);
    const int64_t height = getVideoHeight();
    parser->setCutFrame({{0.0, 0.0}, {static_cast<double>(width), static_cast<double>(height)}});
    // The requested width is scaled to screen pixels and the height follows the source's
    // proportions: 100 at a scale of 3 for a 1920 by 1080 video gives 300 by 168.75.
    const double outputWidth = platform::MainScreenNativeScale() * imageWidth;
    const double outputHeight =
        static_cast<double>(height) * outputWidth / static_cast<double>(width);
    parser->setOutputSize({outputWidth, outputHeight});

    // The option is in the list before the task can report: its add is queued (or done, on the
    // main queue) ahead of every event.
    auto option = std::make_shared<ThumbnailParserOption>(parser, std::move(complete),
                                                          std::move(onGetPicture));
    const int32_t posted =
        avbase::MainQueue::RunOrAsync(AVBASE_FROM_HERE, [self = weak_from_this(), option] {
            if (const auto native = self.lock()) native->parserOptionList_.push_back(option);
        });
    if (posted != avbase::kTaskOk) {
        UMB_LOGE(kNativeParserTag, "request not queued: main queue answered %d", posted);
        // Without its option in the list no event could find the request, so the task is not
        // started.
        return;
    }
    // Gives up this thread's reference, leaving the option to the list or to the queued task that
    // will add it.
    option.reset();

    if (parser->addThumbnailTimeList(timeList) == 0) {
        UMB_LOGE(kNativeParserTag, "request of %zu entries holds no time", timeList.size());
        // Takes the same path as an engine error, so the option queued above is removed and its
        // completion block receives the code.
        thumbnailParserOnError(parser, zerivo::nerbo::kThumbnailsTimeOut);
        return;
    }
    parser->start();
}

// Without a picture block the pictures are still collected and arrive together with the
// completion.
void ZanfoNativeParser::loadThumbnailWithTimeList(const std::vector<double>& timeList,
                                                  int32_t imageWidth,
                                                  ZanfoThumbnailCompleteBlock complete) {
    loadThumbnailWithTimeList(timeList, imageWidth, nullptr, std::move(complete));
}

void ZanfoNativeParser::loadThumbnailListWithDuration(float step, int32_t imageWidth,
                                                      ZanfoThumbnailPictureBlock onGetPicture,
                                                      ZanfoThumbnailCompleteBlock complete) {
    std::vector<double> times = thumbnailTimesWithStep(step);
    if (times.empty()) {
        UMB_LOGE(kNativeParserTag, "step %g s over %g s gives no usable time list",
                 static_cast<double>(step), getVideoDuration());
        // No option exists yet for an error event to find, so the completion block is posted
        // directly.
        NativeParserCompleteAtOnce(std::move(complete), zerivo::nerbo::kThumbnailsTimeOut);
        return;
    }
    loadThumbnailWithTimeList(times, imageWidth, std::move(onGetPicture), std::move(complete));
}

void ZanfoNativeParser::loadThumbnailListWithDuration(float step, int32_t imageWidth,
                                                      ZanfoThumbnailCompleteBlock complete) {
    loadThumbnailListWithDuration(step, imageWidth, nullptr, std::move(complete));
}

void ZanfoNativeParser::thumbnailParserOnError(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                               int32_t code) {
    postOptionEvent(parser, std::make_shared<OptionEvent>(
                                OptionEvent{OptionEvent::Kind::kError, code, 0.0f, nullptr}));
}

// The time travels with the event, but handleOptionEvent keeps just the code.
void ZanfoNativeParser::thumbnailParserOnPicError(
    const std::shared_ptr<ZanfoThumbnailParser>& parser, int32_t code, float time) {
    postOptionEvent(parser, std::make_shared<OptionEvent>(
                                OptionEvent{OptionEvent::Kind::kPicError, code, time, nullptr}));
}

void ZanfoNativeParser::thumbnailParserOnGetPicture(
    const std::shared_ptr<ZanfoThumbnailParser>& parser, const platform::RgbaImageRef& image,
    float time) {
    postOptionEvent(parser, std::make_shared<OptionEvent>(
                                OptionEvent{OptionEvent::Kind::kPicture, 0, time, image}));
}

void ZanfoNativeParser::thumbnailParserOnCompleted(
    const std::shared_ptr<ZanfoThumbnailParser>& parser) {
    postOptionEvent(parser, std::make_shared<OptionEvent>(
                                OptionEvent{OptionEvent::Kind::kCompleted, 0, 0.0f, nullptr}));
}

void ZanfoNativeParser::postOptionEvent(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                        std::shared_ptr<const OptionEvent> event) {
    // Both held weakly: a parser released meanwhile has no option left to find, and the main
    // queue never ends a task or this object.
    std::weak_ptr<ZanfoThumbnailParser> weakParser = parser;
    // The list is searched and changed in main-queue tasks, which is why this code takes no lock
    // for it. The sending thread, often the task's worker, just leaves the event here.
    const int32_t posted = avbase::MainQueue::Async(
        AVBASE_FROM_HERE, [self = weak_from_this(), weakParser, event = std::move(event)] {
            if (const auto native = self.lock()) native->handleOptionEvent(weakParser, *event);
        });
    if (posted != avbase::kTaskOk) {
        UMB_LOGE(kNativeParserTag, "thumbnail event not delivered: main queue answered %d", posted);
    }
}

void ZanfoNativeParser::handleOptionEvent(const std::weak_ptr<ZanfoThumbnailParser>& parser,
                                          const OptionEvent& event) {
    const auto found = std::find_if(parserOptionList_.begin(), parserOptionList_.end(),
                                    [&](const std::shared_ptr<ThumbnailParserOption>& option) {
                                        return NativeParserServes(*option, parser);
                                    });
    // The option leaves the list with the first ending event, so anything arriving later for the
    // same task is dropped here and the completion block runs at most once.
    if (found == parserOptionList_.end()) return;
    // An own reference, since the erase below drops the list's. A picture block may also start a
    // request that grows the list, so the iterator must not be used after such a block has run.
    std::shared_ptr<ThumbnailParserOption> option = *found;
    switch (event.kind) {
        case OptionEvent::Kind::kPicture:
            if (!event.image) return;
            // Stored before the block is called, so the completion later receives the pictures in
            // their order of arrival.
            option->imageList().push_back(event.image);
            if (option->onGetPicture()) option->onGetPicture()(event.image, event.time);
            return;
        case OptionEvent::Kind::kPicError:
            // One failed picture does not end the request; the option stays listed and waits for
            // further events.
            option->setErrorCode(event.code);
            return;
        case OptionEvent::Kind::kError:
            option->setErrorCode(event.code);
            break;
        case OptionEvent::Kind::kCompleted:
            // Completion sets no code, which leaves the one recorded for an earlier picture error
            // in place for the block.
            break;
    }
    // Out of the list before the block runs, which may make further requests.
    parserOptionList_.erase(found);
    if (option->callBack()) option->callBack()(option->errorCode(), option->imageList());
    // The cancel waits for the task's worker, which may be the thread that sent this event.
    auto cancel = [task = option->parser()] { task->cancel(); };
    // From here the cancel task's own reference keeps the parser alive until the cancel has run.
    option.reset();
    // The closure is passed without being moved, because the branch below still calls it when no
    // looper takes the task.
    if (!avbase::async_task::PostTask(cancel,
                                      avbase::async_task::TaskTag("cancel", kNativeParserTag))) {
        UMB_LOGW(kNativeParserTag, "no looper: the finished task is cancelled here");
        cancel();
    }
}

}  // namespace zanfo
