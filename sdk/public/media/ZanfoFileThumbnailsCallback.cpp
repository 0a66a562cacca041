/*
 * Carries the engine's thumbnail events to a parser's delegate. Each event locks the parser first,
 * marks the thread with it, updates the parser's own state where the event calls for it, and then
 * calls the delegate if that still exists. The lock can turn out to be the parser's last
 * reference, so the thread-local mark outlives it and lets isDispatching answer true while the
 * parser is being destroyed.
 */
#include "sdk/public/media/ZanfoFileThumbnailsCallback.h"

#include <span>
#include <utility>

#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "sdk/ZanfoSDKImage.h"
#include "sdk/public/media/ZanfoThumbnailParser.h"
#include "sdk/public/media/ZanfoThumbnailParserDelegate.h"

namespace zanfo {
namespace {

// The parser whose event this thread is delivering, while the event holds it.
thread_local const ZanfoThumbnailParser* tThumbnailCallbackParser = nullptr;

// Marks the thread for the whole event, so that it covers the release of the event's reference
// to the parser (declared before that reference, destroyed after it).
class ThumbnailCallbackScope {
  public:
    // The earlier mark is kept and put back, so an event delivered inside another parser's event
    // does not erase the outer one.
    ThumbnailCallbackScope() : previous_(tThumbnailCallbackParser) {}
    ~ThumbnailCallbackScope() { tThumbnailCallbackParser = previous_; }
    ThumbnailCallbackScope(const ThumbnailCallbackScope&) = delete;
    ThumbnailCallbackScope& operator=(const ThumbnailCallbackScope&) = delete;
    void mark(const ZanfoThumbnailParser* parser) { tThumbnailCallbackParser = parser; }

  private:
    const ZanfoThumbnailParser* previous_;
};

// Engine microseconds to seconds, 1500000 giving 1.5. Single precision holds about seven digits,
// so long times lose their last microseconds.
float ThumbnailCallbackSeconds(int64_t time) {
    return static_cast<float>(time) / 1000000.0f;
}

}  // namespace

ZanfoFileThumbnailsCallback::ZanfoFileThumbnailsCallback(
    std::weak_ptr<ZanfoThumbnailParserDelegate> delegate,
    std::weak_ptr<ZanfoThumbnailParser> parser)
    : delegate_(std::move(delegate)), parser_(std::move(parser)) {}

ZanfoFileThumbnailsCallback::~ZanfoFileThumbnailsCallback() = default;

// Without the null test, a null parser would match the null mark of a thread outside any event.
bool ZanfoFileThumbnailsCallback::isDispatching(const ZanfoThumbnailParser* parser) {
    return parser && tThumbnailCallbackParser == parser;
}

void ZanfoFileThumbnailsCallback::OnPicError(int32_t code, int64_t time, int32_t reserved) {
    (void)reserved;
    ThumbnailCallbackScope scope;
    const auto parser = parser_.lock();
    if (!parser) return;
    scope.mark(parser.get());
    // Recorded before the delegate is looked up, so the parser learns of the refusal even when its
    // delegate has gone.
    if (code == zerivo::nerbo::kThumbnailsTimeOut) parser->noteRefusedWhileAdding();
    if (const auto delegate = delegate_.lock()) {
        delegate->thumbnailParserOnPicError(parser, code, ThumbnailCallbackSeconds(time));
    }
}

void ZanfoFileThumbnailsCallback::OnGetPicture(const uint8_t* rgba, int64_t time, int32_t width,
                                               int32_t height, int32_t size) {
    ThumbnailCallbackScope scope;
    const auto parser = parser_.lock();
    if (!parser) return;
    scope.mark(parser.get());
    const auto delegate = delegate_.lock();
    if (!delegate || !delegate->wantsPictures()) return;
    // Null pixels or a size of zero or less become an empty span; a negative size cast directly
    // would turn into a huge length.
    const size_t bytes = rgba && size > 0 ? static_cast<size_t>(size) : 0;
    // A null image (the conversion refused the pixels) is delivered as such.
    const platform::RgbaImageRef image =
        pemrik_imageWithRawData(std::span<const uint8_t>(rgba, bytes), width, height, false);
    delegate->thumbnailParserOnGetPicture(parser, image, ThumbnailCallbackSeconds(time));
}

void ZanfoFileThumbnailsCallback::OnError(int32_t code) {
    ThumbnailCallbackScope scope;
    const auto parser = parser_.lock();
    if (!parser) return;
    scope.mark(parser.get());
    // Noted first, so the delegate already finds the parser idle when it reacts to the error.
    parser->noteEngineIdle();
    if (const auto delegate = delegate_.lock()) delegate->thumbnailParserOnError(parser, code);
}

void ZanfoFileThumbnailsCallback::OnCompleted() {
    ThumbnailCallbackScope scope;
    const auto parser = parser_.lock();
    if (!parser) return;
    scope.mark(parser.get());
    parser->noteEngineIdle();
    if (const auto delegate = delegate_.lock()) delegate->thumbnailParserOnCompleted(parser);
}

}  // namespace zanfo
