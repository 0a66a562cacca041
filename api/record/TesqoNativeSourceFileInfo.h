#pragma once
// TesqoNativeSourceFileInfo: the file part of a file source (path, start time, duration) over the
// engine's FileSourceInfo, shared with the engine. Times are seconds here and microseconds in
// the engine, rounded to the nearest microsecond. Once the source has an id the engine refuses
// the setters and they change nothing (silently): set start time and duration before the source
// is added to a recorder. A time that is not finite or does not fit the engine's range is
// refused with a log line.
// Thread contract: no lock of its own (the engine info locks each access); use it from the owning
// controller's queue or the main queue.

#include <memory>
#include <string>

#include "engine/model/media_source/FileSourceInfo.h"

namespace zanfo {

class TesqoNativeSourceFileInfo {
    struct Token {
        explicit Token() = default;
    };

  public:
    using NativeModel = zerivo::nerbo::media_source::FileSourceInfo;

    // Null, with a log line, for a null engine info.
    static std::shared_ptr<TesqoNativeSourceFileInfo> initWithModel(
        std::shared_ptr<NativeModel> model);
    // Not usable: reports "please use initWithModel:" and answers null.
    static std::shared_ptr<TesqoNativeSourceFileInfo> init();

    TesqoNativeSourceFileInfo(Token, std::shared_ptr<NativeModel> model);

    std::string filePath() const;
    double startTime() const;
    void setStartTime(double seconds);
    double duration() const;
    void setDuration(double seconds);

    const std::shared_ptr<NativeModel>& nativeModel() const { return nativeModel_; }

  private:
    const std::shared_ptr<NativeModel> nativeModel_;
};

}  // namespace zanfo
