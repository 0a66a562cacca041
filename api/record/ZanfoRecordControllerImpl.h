#pragma once
// ZanfoRecordControllerImpl: the base of every record controller. It owns the source and the
// source's native model (TesqoNativeSource), registers the model with the recorder at prepare,
// sends changed settings as one update per edit bracket, forwards the source's buffers through the
// subclass's flush hooks and reports readiness (every media type of the source delivered once) to
// its state delegate on the main queue, holding itself weakly.
//
// Construction: only through a static initWithSource of a concrete class, which builds the object
// with make_shared, calls setSource and sets the native model (see ZanfoRecordControllerClassOf).
// Hooks for subclasses: nativeController, onPrepare, syncState, onVideoFlush, onAudioFlush, seek.
// Threads: control members on the main queue; the buffer path on the source's delivery thread.
// readyMediaType and the recorder reference are safe across threads; edit state is locked.
// Logs: the debug lines "Record source start : %s", "... stop", "... seek", readiness; the warnings
// "Record source prepare failed : %s" and "Record controller prepare failed : %s".

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/record/ZanfoRecordController.h"
#include "api/record/ZanfoRecordSource.h"

namespace zanfo {

class TesqoNativeControllerBase;
class TesqoNativeSource;
class ZanfoRecordControllerImpl;
class ZanfoRecorderImpl;

// Optional member, implemented-set style.
class ZanfoRecordControllerImplStateDelegate {
  public:
    enum Selector : uint32_t { kReadyChange = 1u << 0 };

    explicit ZanfoRecordControllerImplStateDelegate(uint32_t implemented = kReadyChange)
        : implemented_(implemented) {}
    virtual ~ZanfoRecordControllerImplStateDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    // On the main queue (stream audio controllers also call it on the stopping thread).
    virtual void onZanfoRecordControllerImplReadyChange(ZanfoRecordControllerImpl& /*controller*/) {
    }

  private:
    uint32_t implemented_;
};

class ZanfoRecordControllerImpl : public virtual ZanfoRecordController,
                                  public ZanfoRecordDataSourceDelegate,
                                  public std::enable_shared_from_this<ZanfoRecordControllerImpl> {
  protected:
    struct Token {
        explicit Token() = default;
    };

  public:
    static constexpr const char* kClassName = "ZanfoRecordControllerImpl";

    // A base controller over `source` (no native model). Null for a null source.
    static std::shared_ptr<ZanfoRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoRecordControllerImpl(Token);
    ~ZanfoRecordControllerImpl() override;
    ZanfoRecordControllerImpl(const ZanfoRecordControllerImpl&) = delete;
    ZanfoRecordControllerImpl& operator=(const ZanfoRecordControllerImpl&) = delete;

    // The class name used in log lines and by the factory.
    virtual const char* className() const { return kClassName; }
    // "<ClassName: 0x...>".
    std::string description() const;

    // ZanfoRecordController.
    void start() override;
    void stop() override;
    uint64_t sourceId() const override;
    bool isReady() const override;
    std::shared_ptr<ZanfoRecordSource> source() const override { return source_; }
    std::shared_ptr<ZanfoRecordControllerCustomSourceHandler> customHandler() const override;
    void setCustomHandler(std::weak_ptr<ZanfoRecordControllerCustomSourceHandler> handler) override;
    bool isRunning() const override;
    bool needRender() const override;
    void setNeedRender(bool needRender) override;
    bool needOutput() const override;
    void setNeedOutput(bool needOutput) override;

    std::shared_ptr<ZanfoRecordControllerImplStateDelegate> stateDelegate() const;
    void setStateDelegate(std::weak_ptr<ZanfoRecordControllerImplStateDelegate> delegate);

    // Registers with `recorder`: the source's prepare, then onPrepare. Same recorder and already
    // prepared: true at once.
    virtual bool prepare(const std::shared_ptr<ZanfoRecorderImpl>& recorder);
    virtual void seek(double seconds);
    // Adds media bits to readyMediaType; on becoming ready, tells the state delegate (main queue).
    void ready(ZanfoRecordMediaType mediaType);
    void beginEdit();
    void endEdit();
    // Sends the native model to the recorder now, or marks it pending (inside a bracket or not
    // prepared).
    void updateSource();
    // stop, then forget the recorder.
    virtual void destory();

    bool hasPrepared() const { return hasPrepared_.load(); }
    ZanfoRecordMediaType readyMediaType() const { return readyMediaType_.load(); }
    const std::shared_ptr<TesqoNativeSource>& nativeModel() const { return nativeModel_; }
    std::shared_ptr<ZanfoRecorderImpl> recorderImpl() const;

    // ZanfoRecordDataSourceDelegate: the buffer path.
    bool onZanfoRecordSourceDidOutputVideoBuffer(
        ZanfoRecordSource& source, const std::shared_ptr<platform::SampleBuffer>& buffer,
        const platform::Transform3D& displayMatrix) override;
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource& source, const std::shared_ptr<platform::SampleBuffer>& buffer) override;

    bool hasCustomVideoHandler() const;
    bool hasCustomAudioHandler() const;
    virtual void customHandlerVideo(const std::shared_ptr<platform::SampleBuffer>& buffer,
                                    const platform::Transform3D& displayMatrix);
    void customHandlerAudio(const std::shared_ptr<platform::SampleBuffer>& buffer);

    // Hooks.
    // The native source controller (need render / need output); null in the base.
    virtual std::shared_ptr<TesqoNativeControllerBase> nativeController() const { return nullptr; }
    virtual bool onPrepare();
    virtual void syncState() {}
    virtual bool onVideoFlush(const std::shared_ptr<platform::SampleBuffer>& /*buffer*/,
                              const platform::Transform3D& /*displayMatrix*/) {
        return false;
    }
    virtual bool onAudioFlush(const std::shared_ptr<platform::SampleBuffer>& /*buffer*/) {
        return false;
    }

  protected:
    // Builds a T (derived from this class) over `source`: make_shared, then setSource.
    template <class T>
    static std::shared_ptr<T> makeWithSource(const std::shared_ptr<ZanfoRecordSource>& source) {
        if (!source) return nullptr;
        auto controller = std::make_shared<T>(Token{});
        controller->setSource(source);
        return controller;
    }

    // Same source: nothing. Leaves the old buffer source's delegate if it is this controller;
    // becomes the new buffer source's delegate.
    void setSource(const std::shared_ptr<ZanfoRecordSource>& source);
    void setNativeModel(std::shared_ptr<TesqoNativeSource> nativeModel) {
        nativeModel_ = std::move(nativeModel);
    }
    // Clears readiness (stream audio controllers on stop); answers whether anything was ready.
    bool clearReady() { return readyMediaType_.exchange(0) != 0; }

  private:
    std::shared_ptr<ZanfoRecordSource> source_;
    std::shared_ptr<TesqoNativeSource> nativeModel_;

    mutable std::mutex mutex_;  // guards the weak references and the edit state below
    std::weak_ptr<ZanfoRecordControllerCustomSourceHandler> customHandler_;
    std::weak_ptr<ZanfoRecordControllerImplStateDelegate> stateDelegate_;
    std::weak_ptr<ZanfoRecorderImpl> recorderImpl_;
    int32_t editingRefCount_ = 0;
    bool needUpdateSource_ = false;

    std::atomic<bool> hasPrepared_{false};
    std::atomic<ZanfoRecordMediaType> readyMediaType_{0};
};

}  // namespace zanfo
