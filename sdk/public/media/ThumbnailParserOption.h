#pragma once
// One pending thumbnail request of a ZanfoNativeParser: the task serving it, the application's
// blocks, the pictures received so far in arrival order, and the last error code reported for it
// (0 when none).
//
// Thread contract: made by the requesting call, then touched only on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/image/RgbaImage.h"
#include "sdk/public/media/ZanfoThumbnailParser.h"

namespace zanfo {

// The completion block: the request's code and a copy of its pictures.
using ZanfoThumbnailCompleteBlock =
    std::function<void(int32_t code, std::vector<platform::RgbaImageRef> images)>;
// The picture block: one picture and its requested time in seconds.
using ZanfoThumbnailPictureBlock =
    std::function<void(const platform::RgbaImageRef& image, float time)>;

class ThumbnailParserOption {
  public:
    ThumbnailParserOption(std::shared_ptr<ZanfoThumbnailParser> parser,
                          ZanfoThumbnailCompleteBlock callBack,
                          ZanfoThumbnailPictureBlock onGetPicture)
        : parser_(std::move(parser)),
          callBack_(std::move(callBack)),
          onGetPicture_(std::move(onGetPicture)) {}

    const std::shared_ptr<ZanfoThumbnailParser>& parser() const { return parser_; }
    void setParser(std::shared_ptr<ZanfoThumbnailParser> parser) { parser_ = std::move(parser); }
    const ZanfoThumbnailCompleteBlock& callBack() const { return callBack_; }
    void setCallBack(ZanfoThumbnailCompleteBlock block) { callBack_ = std::move(block); }
    // May be empty.
    const ZanfoThumbnailPictureBlock& onGetPicture() const { return onGetPicture_; }
    void setOnGetPicture(ZanfoThumbnailPictureBlock block) { onGetPicture_ = std::move(block); }
    std::vector<platform::RgbaImageRef>& imageList() { return imageList_; }
    const std::vector<platform::RgbaImageRef>& imageList() const { return imageList_; }
    int32_t errorCode() const { return errorCode_; }
    void setErrorCode(int32_t code) { errorCode_ = code; }

  private:
    std::shared_ptr<ZanfoThumbnailParser> parser_;
    ZanfoThumbnailCompleteBlock callBack_;
    ZanfoThumbnailPictureBlock onGetPicture_;
    std::vector<platform::RgbaImageRef> imageList_;
    int32_t errorCode_ = 0;
};

}  // namespace zanfo
