#pragma once
// The engine thumbnail task's callback of one ZanfoThumbnailParser: forwards each event to the
// parser's delegate, turning times into seconds and making an image of the pixels only for a
// delegate that wants pictures. It holds the delegate and the parser weakly: when either has
// gone, the event is dropped. It also tells its parser which times the engine refused while they
// were being added and when the engine holds no more times, so that a list the engine refused
// entirely still completes (ZanfoThumbnailParser::addThumbnailTimeList).
//
// Thread contract: the engine calls it on its worker, or on the adding thread for a refused time.
// Owned by the parser, which frees it only after the engine task has ended.

#include <cstdint>
#include <memory>

#include "engine/tools/media_utils/FileThumbnails.h"

namespace zanfo {

class ZanfoThumbnailParser;
class ZanfoThumbnailParserDelegate;

class ZanfoFileThumbnailsCallback final : public zerivo::nerbo::FileThumbnailsCallback {
  public:
    ZanfoFileThumbnailsCallback(std::weak_ptr<ZanfoThumbnailParserDelegate> delegate,
                                std::weak_ptr<ZanfoThumbnailParser> parser);
    ~ZanfoFileThumbnailsCallback();
    ZanfoFileThumbnailsCallback(const ZanfoFileThumbnailsCallback&) = delete;
    ZanfoFileThumbnailsCallback& operator=(const ZanfoFileThumbnailsCallback&) = delete;

    void OnPicError(int32_t code, int64_t time, int32_t reserved) override;
    void OnGetPicture(const uint8_t* rgba, int64_t time, int32_t width, int32_t height,
                      int32_t size) override;
    void OnError(int32_t code) override;
    void OnCompleted() override;

    // Whether the calling thread is inside an event of `parser` that holds it: a parser released
    // there must not wait for the engine's worker, which is this very thread.
    static bool isDispatching(const ZanfoThumbnailParser* parser);

  private:
    std::weak_ptr<ZanfoThumbnailParserDelegate> delegate_;
    std::weak_ptr<ZanfoThumbnailParser> parser_;
};

}  // namespace zanfo
