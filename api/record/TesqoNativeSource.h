#pragma once
// TesqoNativeSource: the base of the wrappers over the engine's source models. It shares the
// model with the recorder engine (never copies it) and answers what the record controllers ask
// of any source: its engine id (0 until a recorder adds it), whether it is a file source, its
// media type bits (1 video, 2 audio) and its running state (written to the model: running 0,
// stopped 1). `fileInfo` wraps the engine source's file info when it has one.
// Thread contract: no lock of its own (the engine model's state and ids are atomic); use it from
// the owning controller's queue or the main queue.

#include <cstdint>
#include <memory>

#include "api/record/TesqoNativeSourceFileInfo.h"
#include "engine/model/media_source/SourceModelBase.h"

namespace zanfo {

class TesqoNativeSource {
  protected:
    struct Token {
        explicit Token() = default;
    };

  public:
    using NativeModel = zerivo::nerbo::media_source::SourceModelBase;

    // Null, with a log line, for a null model.
    static std::shared_ptr<TesqoNativeSource> initWithModel(std::shared_ptr<NativeModel> model);
    // Not usable: reports "please use initWithModel:" and answers null.
    static std::shared_ptr<TesqoNativeSource> init();

    TesqoNativeSource(Token, std::shared_ptr<NativeModel> model);
    virtual ~TesqoNativeSource();
    TesqoNativeSource(const TesqoNativeSource&) = delete;
    TesqoNativeSource& operator=(const TesqoNativeSource&) = delete;

    // A model is held and its source has an engine id.
    bool isInited() const;
    uint64_t sourceId() const;
    // 1 for a file source, 0 for a source the application feeds.
    uint64_t sourceType() const;
    // The engine's media type bits as they are (1, 2 or 3).
    uint64_t mediaType() const;
    bool isRunning() const;
    void setIsRunning(bool running);

    const std::shared_ptr<TesqoNativeSourceFileInfo>& fileInfo() const { return fileInfo_; }
    const std::shared_ptr<NativeModel>& nativeModel() const { return nativeModel_; }

  private:
    const std::shared_ptr<NativeModel> nativeModel_;
    std::shared_ptr<TesqoNativeSourceFileInfo> fileInfo_;
};

}  // namespace zanfo
