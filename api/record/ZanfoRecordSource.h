#pragma once
// The record source protocols. A source either pushes buffers to its data-source delegate
// (sourceType 0: microphone, PCM, camera, view, player) or names a file the engine reads itself
// (sourceType 1). mediaType bits: 1 video, 2 audio.
// - ZanfoRecordSource: prepare (the source can run), start, stop, kinds, running state.
//   SourceSpecifyController names the controller class the factory makes for it (an empty class:
//   the source names none and the factory decides by media type).
// - ZanfoRecordDataSource: a buffer source; its delegate is held weakly.
// - ZanfoRecordDataSourceDelegate: receives the buffers on the source's delivery thread; a buffer
//   is valid only during the call (the delegate copies what it keeps). Null buffers are possible
//   and must be refused (false).
// - ZanfoRecordSourceFPS, ZanfoRecordFileSource, ZanfoVideoSourceOrientation: extra faces a source
//   may have (obtain them with dynamic_cast / dynamic_pointer_cast).
// Sources are held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Transform3D.h"
#include "platform/media/SampleBuffer.h"

namespace zanfo {

using ZanfoRecordSourceType = uint64_t;
inline constexpr ZanfoRecordSourceType ZanfoRecordSourceTypeBuffer = 0;
inline constexpr ZanfoRecordSourceType ZanfoRecordSourceTypeFile = 1;

using ZanfoRecordMediaType = uint64_t;
inline constexpr ZanfoRecordMediaType ZanfoRecordMediaTypeVideo = 1;
inline constexpr ZanfoRecordMediaType ZanfoRecordMediaTypeAudio = 2;
inline constexpr ZanfoRecordMediaType ZanfoRecordMediaTypeAudioVideo = 3;

class ZanfoRecordSource;
class ZanfoRecordControllerImpl;

// A controller class: its name and how to make one for a source (the class's initWithSource).
// Two classes are the same when their names are.
struct ZanfoRecordControllerClass {
    using Create = std::shared_ptr<ZanfoRecordControllerImpl> (*)(
        const std::shared_ptr<ZanfoRecordSource>& source);

    const char* name = nullptr;
    Create create = nullptr;

    explicit operator bool() const { return create != nullptr; }
    bool operator==(const ZanfoRecordControllerClass& other) const;
};

// The class token of controller type T, which declares
//   static constexpr const char* kClassName = "...";
//   static std::shared_ptr<T> initWithSource(const std::shared_ptr<ZanfoRecordSource>&);
template <class T>
ZanfoRecordControllerClass ZanfoRecordControllerClassOf() {
    return {
        T::kClassName,
        [](const std::shared_ptr<ZanfoRecordSource>& source)
            -> std::shared_ptr<ZanfoRecordControllerImpl> { return T::initWithSource(source); }};
}

class ZanfoRecordSource {
  public:
    virtual ~ZanfoRecordSource() = default;

    // The source can run (permission, devices, files...).
    virtual bool prepare() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual ZanfoRecordSourceType sourceType() const = 0;
    virtual ZanfoRecordMediaType mediaType() const = 0;
    virtual bool isRunning() const = 0;

    // The controller class this source asks for; empty when it names none.
    virtual ZanfoRecordControllerClass SourceSpecifyController() const { return {}; }
    // "<ClassName: 0x...>" for log lines.
    virtual std::string description() const;
};

class ZanfoRecordDataSourceDelegate {
  public:
    virtual ~ZanfoRecordDataSourceDelegate() = default;

    // A picture from `source` with its display matrix; answers whether it was accepted.
    virtual bool onZanfoRecordSourceDidOutputVideoBuffer(
        ZanfoRecordSource& source, const std::shared_ptr<platform::SampleBuffer>& buffer,
        const platform::Transform3D& displayMatrix) = 0;
    // A block of sound from `source`; answers whether it was accepted.
    virtual bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource& source, const std::shared_ptr<platform::SampleBuffer>& buffer) = 0;
};

class ZanfoRecordDataSource : public virtual ZanfoRecordSource {
  public:
    // Thread-safe: read on the delivery thread, written on the control thread.
    std::shared_ptr<ZanfoRecordDataSourceDelegate> dataSourceDelegate() const;
    void setDataSourceDelegate(std::weak_ptr<ZanfoRecordDataSourceDelegate> delegate);

  private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZanfoRecordDataSourceDelegate> dataSourceDelegate_;
};

class ZanfoRecordSourceFPS {
  public:
    virtual ~ZanfoRecordSourceFPS() = default;

    virtual int32_t fps() const = 0;
    virtual int32_t maxFPS() const = 0;
    virtual void setMaxFPS(int32_t maxFPS) = 0;
    virtual int32_t realFPS() const = 0;
};

class ZanfoRecordFileSource : public virtual ZanfoRecordSource {
  public:
    virtual std::string filePath() const = 0;
    // Seconds.
    virtual double startTime() const = 0;
    virtual double duration() const = 0;
    virtual double originAudioDuration() const = 0;
    virtual double originVideoDuration() const = 0;
};

// Rotation questions of the video controller to its source; every member optional.
class ZanfoVideoSourceOrientation {
  public:
    enum Selector : uint32_t {
        kRotateToOrientation = 1u << 0,
        kRotateToGravity = 1u << 1,
        kUpdateGravityRotate = 1u << 2,
    };

    explicit ZanfoVideoSourceOrientation(uint32_t implemented) : implemented_(implemented) {}
    virtual ~ZanfoVideoSourceOrientation() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    // Degrees (0..359) from `orientation` (1..4) to the source's own orientation.
    virtual int32_t rotateToOrientation(int64_t /*orientation*/) { return 0; }
    virtual int32_t rotateToGravity() { return 0; }
    virtual void updateGravityRotate(int64_t /*orientation*/) {}

  private:
    uint32_t implemented_;
};

}  // namespace zanfo
