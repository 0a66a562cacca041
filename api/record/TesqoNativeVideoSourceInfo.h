#pragma once
// TesqoNativeVideoSourceInfo: the frame size and display matrix of a video source over the
// engine's VideoSourceInfo (shared). resize truncates each side to an unsigned 32-bit integer;
// a side that is not finite, negative or above 16384 is refused with a log line. The engine takes
// a size also after the source has an id.
// Thread contract: the engine info locks each access; any thread.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/record/TesqoNativeVideoDisplayMatrix.h"
#include "engine/model/media_source/VideoSourceInfo.h"

namespace zanfo {

class TesqoNativeVideoSourceInfo {
    struct Token {
        explicit Token() = default;
    };

  public:
    using NativeInfo = zerivo::nerbo::media_source::VideoSourceInfo;

    // Null, with a log line, for null.
    static std::shared_ptr<TesqoNativeVideoSourceInfo> initWithVideoInfo(
        std::shared_ptr<NativeInfo> info);
    // Not usable: reports "please use initWithVideoInfo:" and answers null.
    static std::shared_ptr<TesqoNativeVideoSourceInfo> init();

    TesqoNativeVideoSourceInfo(Token, std::shared_ptr<NativeInfo> info);

    uint32_t width() const;
    uint32_t height() const;
    void resize(ZanfoSize size);

    const std::shared_ptr<TesqoNativeVideoDisplayMatrix>& displayMatrix() const {
        return displayMatrix_;
    }
    const std::shared_ptr<NativeInfo>& videoInfo() const { return videoInfo_; }

  private:
    std::shared_ptr<TesqoNativeVideoDisplayMatrix> displayMatrix_;
    const std::shared_ptr<NativeInfo> videoInfo_;
};

// A side in points truncated to the engine's unsigned 32-bit pixels; false, with a log line
// naming `what`, for a side that is not finite, negative or above 16384.
bool TesqoNativeVideoSide(const char* what, double side, uint32_t* out);

}  // namespace zanfo
