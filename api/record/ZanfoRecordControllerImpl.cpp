/*
 * Links one source to the recorder through a native model. prepare stores the recorder and lets
 * onPrepare register the model; after that updateSource pushes the model's state, at once or when
 * the last beginEdit/endEdit bracket closes. Buffers arrive through the two DidOutput methods,
 * pass the custom handler, then a flush hook, and feed the media bits that ready collects. The
 * mutex covers the weak references and edit state, and is released before the recorder, a handler
 * or a delegate is called, so these may call back into the controller.
 */
#include "api/record/ZanfoRecordControllerImpl.h"

#include <cstdio>

#include "api/record/TesqoNativeControllerBase.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "engine/core/task/MainQueue.h"

namespace zanfo {

std::shared_ptr<ZanfoRecordControllerImpl> ZanfoRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    return makeWithSource<ZanfoRecordControllerImpl>(source);
}

ZanfoRecordControllerImpl::ZanfoRecordControllerImpl(Token) {}

ZanfoRecordControllerImpl::~ZanfoRecordControllerImpl() = default;

std::string ZanfoRecordControllerImpl::description() const {
    char text[256];
    std::snprintf(text, sizeof(text), "<%s: %p>", className(), static_cast<const void*>(this));
    return text;
}

void ZanfoRecordControllerImpl::setSource(const std::shared_ptr<ZanfoRecordSource>& source) {
    if (source == source_) return;
    if (auto old = std::dynamic_pointer_cast<ZanfoRecordDataSource>(source_)) {
        // The old source is released only while it still points here, so a delegate that someone
        // else has set since stays in place. The cast compares the delegate base's address, which
        // can differ from that of the whole object.
        if (old->sourceType() == ZanfoRecordSourceTypeBuffer &&
            old->dataSourceDelegate().get() == static_cast<ZanfoRecordDataSourceDelegate*>(this)) {
            old->setDataSourceDelegate({});
        }
    }
    source_ = source;
    if (auto fresh = std::dynamic_pointer_cast<ZanfoRecordDataSource>(source_)) {
        if (fresh->sourceType() == ZanfoRecordSourceTypeBuffer) {
            // This works only once a shared_ptr owns the object. Called from a constructor, the
            // lock would give null and the source would get no delegate.
            std::weak_ptr<ZanfoRecordControllerImpl> self = weak_from_this();
            if (auto strong = self.lock()) {
                fresh->setDataSourceDelegate(
                    std::static_pointer_cast<ZanfoRecordDataSourceDelegate>(strong));
            }
        }
    }
}

uint64_t ZanfoRecordControllerImpl::sourceId() const {
    return nativeModel_ ? nativeModel_->sourceId() : 0;
}

// Every bit the source calls for must have arrived: with wanted 3 and only video ready, 1 & 3 = 1,
// so the answer is false. Without a source wanted is 0 and the answer is true.
bool ZanfoRecordControllerImpl::isReady() const {
    const ZanfoRecordMediaType wanted = source_ ? source_->mediaType() : 0;
    return (readyMediaType_.load() & wanted) == wanted;
}

bool ZanfoRecordControllerImpl::isRunning() const {
    return source_ && source_->isRunning();
}

std::shared_ptr<ZanfoRecordControllerCustomSourceHandler> ZanfoRecordControllerImpl::customHandler()
    const {
    std::lock_guard lock(mutex_);
    return customHandler_.lock();
}

void ZanfoRecordControllerImpl::setCustomHandler(
    std::weak_ptr<ZanfoRecordControllerCustomSourceHandler> handler) {
    std::lock_guard lock(mutex_);
    customHandler_ = std::move(handler);
}

std::shared_ptr<ZanfoRecordControllerImplStateDelegate> ZanfoRecordControllerImpl::stateDelegate()
    const {
    std::lock_guard lock(mutex_);
    return stateDelegate_.lock();
}

void ZanfoRecordControllerImpl::setStateDelegate(
    std::weak_ptr<ZanfoRecordControllerImplStateDelegate> delegate) {
    std::lock_guard lock(mutex_);
    stateDelegate_ = std::move(delegate);
}

std::shared_ptr<ZanfoRecorderImpl> ZanfoRecordControllerImpl::recorderImpl() const {
    std::lock_guard lock(mutex_);
    return recorderImpl_.lock();
}

bool ZanfoRecordControllerImpl::needRender() const {
    const auto native = nativeController();
    return native && native->needRender();
}

void ZanfoRecordControllerImpl::setNeedRender(bool needRender) {
    if (const auto native = nativeController()) native->setNeedRender(needRender);
}

bool ZanfoRecordControllerImpl::needOutput() const {
    const auto native = nativeController();
    return native && native->needOutput();
}

void ZanfoRecordControllerImpl::setNeedOutput(bool needOutput) {
    if (const auto native = nativeController()) native->setNeedOutput(needOutput);
}

bool ZanfoRecordControllerImpl::prepare(const std::shared_ptr<ZanfoRecorderImpl>& recorder) {
    {
        std::lock_guard lock(mutex_);
        if (hasPrepared_.load() && recorder && recorderImpl_.lock() == recorder) return true;
        recorderImpl_ = recorder;
    }
    // Cleared before the source and the hook run, so an updateSource made during preparation, or
    // after a failed one, is kept as pending instead of reaching the recorder.
    hasPrepared_.store(false);
    if (!source_ || !source_->prepare()) {
        ZANFO_RECORD_LOGW("Record source prepare failed : %s", description().c_str());
        return false;
    }
    if (!onPrepare()) {
        ZANFO_RECORD_LOGW("Record controller prepare failed : %s", description().c_str());
        return false;
    }
    hasPrepared_.store(true);
    return true;
}

// Success is read from the model after addSource, not from the call itself. A controller without a
// model, or whose recorder is already gone, fails here unless the model was registered earlier.
bool ZanfoRecordControllerImpl::onPrepare() {
    if (!nativeModel_) return false;
    if (nativeModel_->isInited()) return true;
    if (const auto recorder = recorderImpl()) recorder->addSource(nativeModel_);
    return nativeModel_->isInited();
}

void ZanfoRecordControllerImpl::start() {
    ZANFO_RECORD_LOGD("Record source start : %s", description().c_str());
    if (source_) source_->start();
    // The bracket folds the running flag and whatever syncState changes into one update. The count
    // goes from 0 to 1, updateSource sees 1 and only marks the update pending, and endEdit brings
    // the count to 0 and sends it. Inside a caller's own bracket the sending waits for that one to
    // close.
    beginEdit();
    if (nativeModel_) nativeModel_->setIsRunning(true);
    syncState();
    updateSource();
    endEdit();
}

void ZanfoRecordControllerImpl::stop() {
    ZANFO_RECORD_LOGD("Record source stop : %s", description().c_str());
    if (source_) source_->stop();
    if (nativeModel_) nativeModel_->setIsRunning(false);
    updateSource();
}

void ZanfoRecordControllerImpl::seek(double seconds) {
    ZANFO_RECORD_LOGD("Record source seek : %lf, %s", seconds, description().c_str());
}

void ZanfoRecordControllerImpl::destory() {
    // stop has to come first: its updateSource can tell the recorder that the source stopped only
    // while hasPrepared_ is set and the recorder is still known.
    stop();
    hasPrepared_.store(false);
    std::lock_guard lock(mutex_);
    recorderImpl_.reset();
}

void ZanfoRecordControllerImpl::ready(ZanfoRecordMediaType mediaType) {
    const ZanfoRecordMediaType wanted = source_ ? source_->mediaType() : 0;
    ZanfoRecordMediaType before = readyMediaType_.load();
    ZanfoRecordMediaType after = 0;
    // A failed exchange reloads before, so both tests run again on what another thread stored.
    // With wanted 3, video takes 0 to 1 and audio takes 1 to 3; just the call that completes the
    // set goes on to notify, and later buffers return early until clearReady.
    do {
        if ((before & wanted) == wanted || (mediaType & ~before) == 0) return;
        after = before | mediaType;
    } while (!readyMediaType_.compare_exchange_weak(before, after));
    const bool nowReady = (after & wanted) == wanted;
    ZANFO_RECORD_LOGD("%s is ready for %s; %s total ready", description().c_str(),
                      (mediaType & ~before) == ZanfoRecordMediaTypeAudio ? "Audio" : "Video",
                      nowReady ? "" : "not");
    if (!nowReady) return;
    std::weak_ptr<ZanfoRecordControllerImpl> weak = weak_from_this();
    // The task holds the controller weakly, so a queued notice doesn't prolong its life. The
    // delegate is looked up when the task runs, so one set in the meantime gets the call.
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        const auto delegate = self->stateDelegate();
        if (delegate &&
            delegate->respondsTo(ZanfoRecordControllerImplStateDelegate::kReadyChange)) {
            delegate->onZanfoRecordControllerImplReadyChange(*self);
        }
    });
}

void ZanfoRecordControllerImpl::beginEdit() {
    std::lock_guard lock(mutex_);
    ++editingRefCount_;
}

void ZanfoRecordControllerImpl::endEdit() {
    bool send = false;
    {
        std::lock_guard lock(mutex_);
        // An endEdit without a matching beginEdit counts as closing a last bracket, so the count
        // never drops below 0. From 2 it goes to 1 and sends nothing; from 1 or 0 it ends at 0 and
        // sends a pending update.
        const int32_t count = editingRefCount_ <= 0 ? 1 : editingRefCount_;
        editingRefCount_ = count - 1;
        send = count <= 1 && needUpdateSource_;
    }
    // updateSource locks the same non-recursive mutex, so it must be called after the block above
    // has released it.
    if (send) updateSource();
}

void ZanfoRecordControllerImpl::updateSource() {
    std::shared_ptr<ZanfoRecorderImpl> recorder;
    {
        std::lock_guard lock(mutex_);
        if (editingRefCount_ >= 1 || !hasPrepared_.load()) {
            needUpdateSource_ = true;
            return;
        }
        needUpdateSource_ = false;
        recorder = recorderImpl_.lock();
    }
    if (!recorder || !nativeModel_) return;
    // A model the recorder hasn't initialised yet is added instead of updated, so this path can
    // also complete a registration.
    if (nativeModel_->isInited()) {
        recorder->updateSource(nativeModel_);
    } else {
        recorder->addSource(nativeModel_);
    }
}

bool ZanfoRecordControllerImpl::onZanfoRecordSourceDidOutputVideoBuffer(
    ZanfoRecordSource& /*source*/, const std::shared_ptr<platform::SampleBuffer>& buffer,
    const platform::Transform3D& displayMatrix) {
    // The custom handler runs first and sees even the buffers that the flush hook then refuses. A
    // refused video buffer doesn't count towards readiness.
    customHandlerVideo(buffer, displayMatrix);
    const bool accepted = onVideoFlush(buffer, displayMatrix);
    if (accepted) ready(ZanfoRecordMediaTypeVideo);
    return accepted;
}

bool ZanfoRecordControllerImpl::onZanfoRecordSourceDidOutputAudioBuffer(
    ZanfoRecordSource& /*source*/, const std::shared_ptr<platform::SampleBuffer>& buffer) {
    customHandlerAudio(buffer);
    const bool accepted = onAudioFlush(buffer);
    // Unlike video, audio counts as ready on its first delivery, whatever onAudioFlush answered.
    ready(ZanfoRecordMediaTypeAudio);
    return accepted;
}

// The answer holds only for the moment, since the handler is held weakly and may go at any time.
// customHandlerVideo therefore looks it up again instead of relying on this.
bool ZanfoRecordControllerImpl::hasCustomVideoHandler() const {
    const auto handler = customHandler();
    return handler &&
           handler->respondsTo(ZanfoRecordControllerCustomSourceHandler::kCustomHandleVideo);
}

bool ZanfoRecordControllerImpl::hasCustomAudioHandler() const {
    const auto handler = customHandler();
    return handler &&
           handler->respondsTo(ZanfoRecordControllerCustomSourceHandler::kCustomHandleAudioBuffer);
}

void ZanfoRecordControllerImpl::customHandlerVideo(
    const std::shared_ptr<platform::SampleBuffer>& buffer,
    const platform::Transform3D& displayMatrix) {
    // The strong reference keeps the handler alive for the whole call, even if its owner drops it
    // on another thread.
    const auto handler = customHandler();
    if (handler &&
        handler->respondsTo(ZanfoRecordControllerCustomSourceHandler::kCustomHandleVideo)) {
        handler->onZanfoRecordControllerCustomHandleVideo(*this, buffer, displayMatrix);
    }
}

void ZanfoRecordControllerImpl::customHandlerAudio(
    const std::shared_ptr<platform::SampleBuffer>& buffer) {
    const auto handler = customHandler();
    if (handler &&
        handler->respondsTo(ZanfoRecordControllerCustomSourceHandler::kCustomHandleAudioBuffer)) {
        handler->onZanfoRecordControllerCustomHandleAudioBuffer(*this, buffer);
    }
}

}  // namespace zanfo
