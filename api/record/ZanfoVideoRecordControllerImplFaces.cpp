// ZanfoVideoRecordControllerImpl: stickers, face stickers and detection, photos.

#include <chrono>
#include <future>
#include <set>
#include <utility>

#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoGifStickerController.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoImageStickerController.h"
#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "api/record/TesqoNativeStickerManager.h"
#include "api/record/ZanfoElapsedTimeStat.h"
#include "api/record/ZanfoImageCategory.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoSerialQueue.h"
#include "api/record/ZanfoVideoRecordControllerImpl.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "engine/core/task/MainQueue.h"
#include "face_ar/ZanfoFaceManager.h"
#include "face_ar/ZanfoFacePoint.h"

namespace zanfo {

using record_detail::kRecordSdkWarning;

namespace video_record_faces_detail {

// Sets the promise when the task's closure goes, run or dropped, so a waiter never hangs.
class DoneOnDestroy {
  public:
    // The promise is shared with the function that makes the future, and setting it is left
    // entirely to this object's destructor.
    explicit DoneOnDestroy(std::shared_ptr<std::promise<void>> done) : done_(std::move(done)) {}
    // A promise can be set only once; a second set_value throws, and a throw out of a destructor
    // ends the program. That is why copying is deleted and closures share one instance through a
    // shared_ptr: the last owner to go sets it.
    ~DoneOnDestroy() { done_->set_value(); }
    DoneOnDestroy(const DoneOnDestroy&) = delete;
    DoneOnDestroy& operator=(const DoneOnDestroy&) = delete;

  private:
    std::shared_ptr<std::promise<void>> done_;
};

}  // namespace video_record_faces_detail

// ---- stickers ----

void ZanfoVideoRecordControllerImpl::sendAddStickerEvent(const char* api, int32_t code,
                                                         const std::string& path,
                                                         int32_t stickerId) {
    // Failed adds come here with sticker id 0, since no sticker exists yet; the code tells the two
    // failures apart: kNoRecorderCode without a recorder, -1 when the sticker could not be
    // created.
    sendMirdleEvent(api, {{"rcode", code}, {"config_path", path}, {"sticker_id", stickerId}});
}

std::shared_ptr<ZanfoGifStickerController> ZanfoVideoRecordControllerImpl::addGifStickerWithConfig(
    const std::string& templateFolder) {
    static constexpr const char* kApi = "addGifSticker";
    if (!recorderImpl()) {
        sendAddStickerEvent(kApi, kNoRecorderCode, templateFolder, 0);
        return nullptr;
    }
    auto sticker = ZanfoGifSticker::initWithTemplateDirectory(templateFolder);
    if (!sticker) {
        sendAddStickerEvent(kApi, -1, templateFolder, 0);
        return nullptr;
    }
    sendAddStickerEvent(kApi, 0, templateFolder, sticker->stickerId());
    // addStickerToCenter answers the base controller type, so the cast narrows it; a null result
    // passes through as null.
    return std::dynamic_pointer_cast<ZanfoGifStickerController>(addStickerToCenter(sticker));
}

std::shared_ptr<ZanfoImageStickerController> ZanfoVideoRecordControllerImpl::addImageSticker(
    const std::string& imagePath) {
    static constexpr const char* kApi = "addImageSticker";
    if (!recorderImpl()) {
        sendAddStickerEvent(kApi, kNoRecorderCode, imagePath, 0);
        return nullptr;
    }
    auto sticker = ZanfoImageSticker::initWithImagePath(imagePath);
    if (!sticker) {
        sendAddStickerEvent(kApi, -1, imagePath, 0);
        return nullptr;
    }
    sendAddStickerEvent(kApi, 0, imagePath, sticker->stickerId());
    return std::dynamic_pointer_cast<ZanfoImageStickerController>(addStickerToCenter(sticker));
}

// Centres the sticker in the current layout, hands it to the native sticker manager and keeps a
// controller for it under its id. Without a manager the controller is still made and returned.
std::shared_ptr<ZanfoStickerController> ZanfoVideoRecordControllerImpl::addStickerToCenter(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    if (!sticker) return nullptr;
    const int32_t id = sticker->stickerId();
    ZANFO_RECORD_ASSERT(stickerControllers_.count(id) == 0,
                        "stickers are created on each add; a repeated id cannot occur");
    // With a layout of 720 x 1280 the centre becomes (360, 640); without a layout the display size
    // is zero and the centre is (0, 0).
    const ZanfoSize display = layoutParam_ ? layoutParam_->size() : ZanfoSize{};
    sticker->setDisplaySize(display);
    sticker->setCenter(ZanfoPoint{display.width / 2, display.height / 2});

    const auto video = nativeRecorderVideoController();
    const auto manager = video ? video->stickerManager() : nullptr;
    std::shared_ptr<ZanfoStickerController> controller;
    // Both the class and stickerType() must agree: 1 with a gif sticker, 0 with an image sticker.
    // A mismatch falls through both branches and leaves the controller null.
    if (auto gif = std::dynamic_pointer_cast<ZanfoGifSticker>(sticker);
        gif && sticker->stickerType() == 1) {
        controller = ZanfoGifStickerController::initWithGif(gif);
        if (manager) manager->addGifSticker(gif);
        updateSource();
    } else if (auto image = std::dynamic_pointer_cast<ZanfoImageSticker>(sticker);
               image && sticker->stickerType() == 0) {
        controller = ZanfoImageStickerController::initWithImage(image);
        if (manager) manager->addImageSticker(image);
        updateSource();
    }
    if (!controller) {
        stickerControllers_.erase(id);
        return nullptr;
    }
    // The controller gets this object as its ZanfoIStickerRender, the interface whose
    // updateSticker passes changes on to the sticker manager.
    controller->connect(std::static_pointer_cast<ZanfoIStickerRender>(self()));
    stickerControllers_[id] = controller;
    return controller;
}

void ZanfoVideoRecordControllerImpl::deleteSticker(int32_t stickerId) {
    if (auto found = stickerControllers_.find(stickerId); found != stickerControllers_.end()) {
        // The application may still hold the controller, so it is disconnected before the map lets
        // go of it.
        if (found->second) found->second->disconnect();
        stickerControllers_.erase(found);
    }
    const auto video = nativeRecorderVideoController();
    const auto manager = video ? video->stickerManager() : nullptr;
    // The manager is asked even when no controller was found for the id; the source is updated
    // only if something was really removed.
    if (manager && manager->removeSticker(stickerId)) updateSource();
}

int32_t ZanfoVideoRecordControllerImpl::addSticker(const std::shared_ptr<ZanfoSticker>&) {
    return -1;
}

int32_t ZanfoVideoRecordControllerImpl::removeSticker(const std::shared_ptr<ZanfoSticker>&) {
    return -1;
}

// Answers 0 in every case, also when there is no native controller or manager to take the update.
int32_t ZanfoVideoRecordControllerImpl::updateSticker(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    const auto video = nativeRecorderVideoController();
    if (video && video->stickerManager()) video->stickerManager()->updateSticker(sticker);
    updateSource();
    return 0;
}

// ---- face stickers ----

int32_t ZanfoVideoRecordControllerImpl::applyFaceSticker(const std::string& templateFolder) {
    if (!recorderImpl()) return kNoRecorderCode;
    if (auto helper = mirdleHelper()) helper->markRecordSourceApiForElapsed("applyFaceSticker");
    // The old face sticker and its copies go before the new template is loaded, so a failed load
    // leaves no face sticker at all, not the previous one.
    if (currentFaceSticker_) deleteFaceSticker();
    currentFaceSticker_ = ZanfoGifSticker::initWithTemplateDirectory(templateFolder);
    // Only templates with gifType() 1 serve as face stickers; any other is dropped here and
    // reported with kNoFaceStickerCode, the same as a template that failed to load.
    if (currentFaceSticker_ && currentFaceSticker_->gifType() != 1) currentFaceSticker_.reset();
    const int32_t code = currentFaceSticker_ ? 0 : kNoFaceStickerCode;
    sendMirdleEvent("applyFaceSticker", {{"rcode", code}, {"config_path", templateFolder}});
    return code;
}

// Touches only the native side. The entry in faceStickers_ stays, so callers can use this while
// iterating over the map and must erase the entry themselves.
void ZanfoVideoRecordControllerImpl::removeFaceCopy(int32_t stickerId) {
    const auto video = nativeRecorderVideoController();
    const auto manager = video ? video->stickerManager() : nullptr;
    if (manager && manager->removeSticker(stickerId)) updateSource();
}

void ZanfoVideoRecordControllerImpl::deleteFaceSticker() {
    beginEdit();
    for (const auto& [faceId, copy] : faceStickers_) {
        if (copy) removeFaceCopy(copy->stickerId());
    }
    endEdit();
    // Cleared only after the loop, which still needs the sticker ids held by the copies.
    faceStickers_.clear();
    currentFaceSticker_.reset();
    sendMirdleEvent("deleteFaceSticker");
}

std::map<int64_t, int32_t> ZanfoVideoRecordControllerImpl::faceStickerIds() const {
    std::map<int64_t, int32_t> ids;
    for (const auto& [faceId, copy] : faceStickers_) ids[faceId] = copy ? copy->stickerId() : 0;
    return ids;
}

void ZanfoVideoRecordControllerImpl::detectFaceWithSampleBuffer(
    const std::shared_ptr<platform::SampleBuffer>& buffer, int32_t rotate) {
    // Detection runs only for the main display's source, and only while face detection is switched
    // on.
    if (!isMainDisplay() || !useFaceDetect()) return;
    // In sync mode the calling thread does the detection itself and goes on only when detection
    // and tracking have returned; otherwise the work moves to the face queue and the caller
    // continues at once.
    if (faceDectectSync()) {
        runFaceDetection(buffer, rotate);
        return;
    }
    // The queued copy shares the pixels; it goes right after the detection.
    auto copy = platform::SampleBuffer::CreateForImageBuffer(
        platform::SafeSampleBufferGetImageBuffer(buffer),
        buffer ? buffer->Timing() : platform::SampleTimingInfo{});
    if (!copy) return;
    std::weak_ptr<ZanfoVideoRecordControllerImpl> weak = weakSelf();
    // The weak reference keeps queued detections from prolonging the controller's life; if it is
    // gone, the task only releases its buffer. The lambda is mutable because it resets its
    // captured copy.
    faceQueue_->async([weak, copy = std::move(copy), rotate]() mutable {
        if (auto controller = weak.lock()) controller->runFaceDetection(copy, rotate);
        copy.reset();
    });
}

// Runs on the delivery thread in sync mode and on the face queue otherwise. The faces found are
// first counted for the application's callback and then handed to faceTrack.
void ZanfoVideoRecordControllerImpl::runFaceDetection(
    const std::shared_ptr<platform::SampleBuffer>& buffer, int32_t rotate) {
    std::vector<std::shared_ptr<ZanfoFacePoint>> faces;
    FaceNumbersCallback callback;
    {
        std::lock_guard<std::mutex> lock(faceMutex_);
        // The mode is read once because another thread may switch it during detection; with a
        // second read, markBegin and markEnd could end up unpaired.
        const bool timed = faceDectectSync();
        if (timed) {
            if (!innerFaceRecognitionCost_) {
                innerFaceRecognitionCost_ = std::make_shared<ZanfoElapsedTimeStat>();
            }
            innerFaceRecognitionCost_->markBegin();
        }
        // A negative rotate means that no rotation is given, and the manager's overload without
        // one is used.
        faces = rotate < 0 ? faceManager_->detectFaceWithSampleBuffer(buffer)
                           : faceManager_->detectFaceWithSampleBuffer(buffer, rotate);
        if (timed) innerFaceRecognitionCost_->markEnd();
        callback = faceNumbersCallback_;
    }
    // Called after faceMutex_ is released: the mutex is not recursive, so a callback that sets a
    // new callback would otherwise deadlock. It runs on the detecting thread, not the main queue.
    if (callback) callback(static_cast<int32_t>(faces.size()));
    faceTrack(faces);
}

void ZanfoVideoRecordControllerImpl::faceTrack(
    const std::vector<std::shared_ptr<ZanfoFacePoint>>& faces) {
    // On the main queue the work runs directly; queueing it and waiting would block the very queue
    // that has to run it.
    if (avbase::MainQueue::IsCurrent()) {
        faceTrackOnMain(faces);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto guard = std::make_shared<video_record_faces_detail::DoneOnDestroy>(done);
    std::weak_ptr<ZanfoVideoRecordControllerImpl> weak = weakSelf();
    // The closure owns its own copy of the faces, because it may run after this function has timed
    // out and the caller's vector is gone.
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak, faces, guard] {
        if (auto controller = weak.lock()) controller->faceTrackOnMain(faces);
    });
    // Drops the local reference so that only the closure keeps the guard alive. If it were kept,
    // the promise could not be set before this function returns, and each wait would last the full
    // kFaceTrackWaitMs.
    guard.reset();
    // Bounded: a main queue that waits for this thread (a source stopped synchronously) must not
    // lock both; the faces are then tracked when the main queue gets to them.
    if (finished.wait_for(std::chrono::milliseconds(kFaceTrackWaitMs)) !=
        std::future_status::ready) {
        ZANFO_RECORD_LOG(kRecordSdkWarning, "faceTrack: main queue busy, not waiting: %s",
                         description().c_str());
    }
}

// Brings the copies in line with the faces of this pass: copies of vanished faces go, new faces
// get one, then each face's points are sent to its copy. For example, with copies for faces 7 and
// 9 and detected ids 5, 5, 7, the copy for 9 is removed, one copy is made for 5, and the one for 7
// stays.
void ZanfoVideoRecordControllerImpl::faceTrackOnMain(
    const std::vector<std::shared_ptr<ZanfoFacePoint>>& faces) {
    uint64_t seen = maxRealFaceCount_.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once the
    // stored value is at least faces.size(): with 2 stored and 3 faces it becomes 3, and a later
    // pass with 1 face leaves it at 3. This happens even without a face sticker.
    while (faces.size() > seen && !maxRealFaceCount_.compare_exchange_weak(seen, faces.size())) {
    }
    if (!currentFaceSticker_) return;

    std::set<int64_t> ids;
    std::vector<int64_t> newFaces;
    for (const auto& face : faces) {
        if (!face) continue;
        // The insert result filters out repeated ids within one pass, so a face listed twice does
        // not get two copies.
        if (ids.insert(face->faceId()).second && faceStickers_.count(face->faceId()) == 0) {
            newFaces.push_back(face->faceId());
        }
    }
    const auto video = nativeRecorderVideoController();
    const auto manager = video ? video->stickerManager() : nullptr;
    beginEdit();
    for (auto it = faceStickers_.begin(); it != faceStickers_.end();) {
        if (ids.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (it->second) removeFaceCopy(it->second->stickerId());
        // erase returns the next valid iterator; incrementing the erased one would be undefined
        // behaviour.
        it = faceStickers_.erase(it);
    }
    for (int64_t faceId : newFaces) {
        auto copy = std::dynamic_pointer_cast<ZanfoGifSticker>(currentFaceSticker_->copy());
        if (!copy) {
            ZANFO_RECORD_LOG(kRecordSdkWarning, "face sticker copy failed for face %lld",
                             static_cast<long long>(faceId));
            // The face is left out of faceStickers_, so the next pass that sees it counts it as
            // new and tries again.
            continue;
        }
        if (manager) manager->addGifSticker(copy);
        updateSource();
        faceStickers_[faceId] = std::move(copy);
    }
    // Comes after the additions, so a new face gets its points in the same pass in which its copy
    // is made. Faces without a copy are skipped.
    for (const auto& face : faces) {
        if (!face) continue;
        auto found = faceStickers_.find(face->faceId());
        if (found == faceStickers_.end() || !found->second) continue;
        if (video && video->addFacePoint(*face, found->second->stickerId())) updateSource();
    }
    endEdit();
}

// ---- photos ----

void ZanfoVideoRecordControllerImpl::takePhoto(PhotoBlock block) {
    if (!block) return;
    auto recorder = recorderImpl();
    if (!recorder) {
        // Without a recorder the block runs at once inside this call, with two null images, and no
        // request is started.
        block(nullptr, nullptr);
        return;
    }
    uint64_t request = 0;
    {
        std::lock_guard<std::mutex> lock(photoMutex_);
        takePhotoCallbacks_.push_back(std::move(block));
        // Only the first waiting block starts a request. If three calls come before the images
        // arrive, the recorder is asked once and all three blocks share the result. Adding and
        // checking under one lock means a block either joins the pending request or starts a new
        // one.
        if (takePhotoCallbacks_.size() > 1) return;
        takePhotoBeginTime_ = ZanfoElapsedTimeStat::Begin();
        request = ++photoRequest_;
    }
    // Called without photoMutex_, which the picture methods lock themselves. The block is already
    // in the list, so a picture arriving right away is accepted and not dropped as unasked for.
    recorder->takePhoto(sourceId());
    std::weak_ptr<ZanfoVideoRecordControllerImpl> weak = weakSelf();
    auto timer = avbase::MainQueueTimer::Once(AVBASE_FROM_HERE, kPhotoTimeoutMs, [weak, request] {
        auto controller = weak.lock();
        if (!controller) return;
        {
            std::lock_guard<std::mutex> lock(controller->photoMutex_);
            // If the timer of request 1 fires while request 2 is pending, 2 differs from 1 and it
            // does nothing. The inner scope ends before checkEndTakePhoto, which takes the same
            // mutex again.
            if (controller->photoRequest_ != request || controller->takePhotoCallbacks_.empty()) {
                return;  // that request already completed; a later one keeps its own timer
            }
        }
        controller->checkEndTakePhoto(true);
    });
    std::unique_ptr<avbase::MainQueueTimer> previous;
    {
        std::lock_guard<std::mutex> lock(photoMutex_);
        // The old timer is moved out and destroyed after the lock is released, so its destructor
        // does not run under a mutex that its own closure also takes.
        previous = std::exchange(photoTimer_, std::move(timer));
    }
}

bool ZanfoVideoRecordControllerImpl::isInTakePhoto() const {
    std::lock_guard<std::mutex> lock(photoMutex_);
    return !takePhotoCallbacks_.empty();
}

void ZanfoVideoRecordControllerImpl::onRawPictureForTakePhoto(
    const std::shared_ptr<platform::SampleBuffer>& buffer) {
    // A first check avoids converting frames when no photo is pending. The conversion then runs
    // without the lock, so the list must be checked again before storing: the photo may have ended
    // meanwhile. While the rendered picture is awaited, a newer raw frame replaces the older one.
    if (!isInTakePhoto()) return;
    auto image = zanfo_imageFromCVPixelBuffer(platform::SafeSampleBufferGetImageBuffer(buffer));
    {
        std::lock_guard<std::mutex> lock(photoMutex_);
        if (takePhotoCallbacks_.empty()) return;
        rawPhoto_ = std::move(image);
    }
    checkEndTakePhoto(false);
}

void ZanfoVideoRecordControllerImpl::onPictureByTakePhoto(const platform::RgbaImageRef& image) {
    {
        std::lock_guard<std::mutex> lock(photoMutex_);
        if (takePhotoCallbacks_.empty()) return;
        renderedPhoto_ = image;
    }
    checkEndTakePhoto(false);
}

// Ends the pending photo when both images are there, or with whatever has arrived when force is
// set. The raw and rendered pictures may come in either order; the later one completes the photo.
void ZanfoVideoRecordControllerImpl::checkEndTakePhoto(bool force) {
    std::vector<PhotoBlock> callbacks;
    platform::RgbaImageRef raw;
    platform::RgbaImageRef rendered;
    uint64_t begin = 0;
    {
        std::lock_guard<std::mutex> lock(photoMutex_);
        if (takePhotoCallbacks_.empty()) {
            // With nobody waiting, leftover images are dropped so they cannot be taken for those
            // of the next photo.
            rawPhoto_.reset();
            renderedPhoto_.reset();
            return;
        }
        if (!force && (!rawPhoto_ || !renderedPhoto_)) return;
        // Blocks and images are taken out under one lock, so when two threads try to complete the
        // photo only one delivers; the other finds an empty list.
        callbacks = std::exchange(takePhotoCallbacks_, {});
        raw = std::exchange(rawPhoto_, nullptr);
        rendered = std::exchange(renderedPhoto_, nullptr);
        begin = std::exchange(takePhotoBeginTime_, 0);
    }
    std::weak_ptr<ZanfoVideoRecordControllerImpl> weak = weakSelf();
    avbase::MainQueue::Async(
        AVBASE_FROM_HERE, [weak, callbacks = std::move(callbacks), raw, rendered, begin] {
            // One missing image is enough for -1, yet the blocks still receive the other one, so
            // they must expect null for either.
            const int32_t code = raw && rendered ? 0 : -1;
            const uint64_t elapsed = ZanfoElapsedTimeStat::End(begin);
            if (auto controller = weak.lock()) {
                controller->sendMirdleEvent("takePhoto", {{"rcode", code}, {"ut", elapsed}});
            }
            // The blocks run even if the controller is gone; only the event needs it. The lock is
            // free and the list already emptied, so a block may call takePhoto again and starts a
            // new request.
            for (const auto& callback : callbacks) callback(raw, rendered);
        });
}

}  // namespace zanfo
