#pragma once
// Receives the events of a ZanfoThumbnailParser. Every operation is optional (the default does
// nothing); pictures are made only for a delegate whose wantsPictures answers true.
//
// Thread contract: called on the engine's thumbnail worker, or on the thread that called
// addThumbnailTimeList (a refused time) or start (a failed preparation or an unusable output
// size). The parser holds its delegate weakly; times are in seconds.

#include <cstdint>
#include <memory>

#include "platform/image/RgbaImage.h"

namespace zanfo {

class ZanfoThumbnailParser;

class ZanfoThumbnailParserDelegate {
  public:
    virtual ~ZanfoThumbnailParserDelegate() = default;

    // The task failed; see ZanfoThumbnailParser.h for the codes.
    virtual void thumbnailParserOnError(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                        int32_t code) {
        (void)parser;
        (void)code;
    }
    // One picture failed: -20007005 a refused time, -20007003 a failed conversion.
    virtual void thumbnailParserOnPicError(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                           int32_t code, float time) {
        (void)parser;
        (void)code;
        (void)time;
    }
    // A picture of the output size (premultiplied RGBA), for the requested time.
    virtual void thumbnailParserOnGetPicture(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                             const platform::RgbaImageRef& image, float time) {
        (void)parser;
        (void)image;
        (void)time;
    }
    // Every time handed over has been answered.
    virtual void thumbnailParserOnCompleted(const std::shared_ptr<ZanfoThumbnailParser>& parser) {
        (void)parser;
    }
    // Whether thumbnailParserOnGetPicture is wanted; when not, no image is made.
    virtual bool wantsPictures() const { return true; }
};

}  // namespace zanfo
