/*
 * Routes the accessors for start time and durations through one private getter and one private
 * setter that take a pointer to the field, so locking and the bound check are written once. A call
 * locks for a single field, so a reader that combines several values may see old and new ones
 * mixed.
 */
#include "engine/model/media_source/FileSourceInfo.h"

#include "platform/MutexLock.h"

namespace zerivo::nerbo::media_source {

void* FileSourceInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : IFileInfo::RTTI_CastTo(clsId);
}

int64_t FileSourceInfo::get(int64_t FileSourceInfo::*field) const {
    platform::MutexLock lock(mutex_);
    return this->*field;
}

bool FileSourceInfo::set(int64_t FileSourceInfo::*field, int64_t value) {
    // Tested before the lock is taken: a refused call leaves both the mutex and the field alone.
    if (isBound()) return false;
    platform::MutexLock lock(mutex_);
    this->*field = value;
    return true;
}

int64_t FileSourceInfo::getStartTime() const {
    return get(&FileSourceInfo::startTime_);
}
int64_t FileSourceInfo::getDuration() const {
    return get(&FileSourceInfo::duration_);
}
int64_t FileSourceInfo::getAudioDuration() const {
    return get(&FileSourceInfo::audioDuration_);
}
int64_t FileSourceInfo::getVideoDuration() const {
    return get(&FileSourceInfo::videoDuration_);
}
bool FileSourceInfo::setStartTime(int64_t us) {
    return set(&FileSourceInfo::startTime_, us);
}
bool FileSourceInfo::setDuration(int64_t us) {
    return set(&FileSourceInfo::duration_, us);
}
bool FileSourceInfo::setAudioDuration(int64_t us) {
    return set(&FileSourceInfo::audioDuration_, us);
}
bool FileSourceInfo::setVideoDuration(int64_t us) {
    return set(&FileSourceInfo::videoDuration_, us);
}

}  // namespace zerivo::nerbo::media_source
