/*
 * Keeps one process-wide factory in a mutex-guarded slot that is made on first use; the setter
 * swaps it and the getter copies it out under the same lock.
 */
#include "face_ar/FaceDetector.h"

#include <utility>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace zanfo {
namespace face_detector_detail {

struct Slot {
    platform::Mutex mutex;
    FaceDetectorFactory factory GUARDED_BY(mutex);
};

Slot& TheSlot() {
    static platform::NoDestructor<Slot> slot;
    return *slot;
}

}  // namespace face_detector_detail

FaceDetectorFactory SetFaceDetectorFactory(FaceDetectorFactory factory) {
    auto& slot = face_detector_detail::TheSlot();
    platform::MutexLock lock(slot.mutex);
    // After the swap the parameter holds the previous factory, which goes back to the caller.
    std::swap(slot.factory, factory);
    return factory;
}

FaceDetectorFactory GetFaceDetectorFactory() {
    auto& slot = face_detector_detail::TheSlot();
    platform::MutexLock lock(slot.mutex);
    return slot.factory;
}

}  // namespace zanfo
