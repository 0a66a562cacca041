/*
 * Keeps items in a single locked queue that is input and output at once, so what PushBack adds is
 * ready for Front straight away. Each change closes its lock scope before calling back, which lets
 * the receiver use the queue from inside the call. Init sets the callback pointer and the queue
 * methods read it without the mutex, so Init belongs before any item flows.
 */
#include "engine/tools/transcode/IMediaFilter.h"

#include <utility>

#include "engine/core/media/MediaFrame.h"
#include "engine/core/media/UgcPluginData.h"
#include "platform/MutexLock.h"

namespace Ob {

bool MediaItemEndTime(const MediaItem& item, int64_t* endTime) {
    auto frame = zerivo::nerbo::PluginDataCast<zerivo::nerbo::MediaFrame>(item);
    // On false, endTime is left untouched.
    if (!frame) return false;
    *endTime = frame->pts + frame->GetDuration();
    return true;
}

IMediaFilter::~IMediaFilter() = default;

void* IMediaFilter::RTTI_DynamicCast(uint64_t clsId) {
    return clsId == IMediaFilter::RTTI_GetClsId() ? this : nullptr;
}

int32_t IMediaFilter::Init(const MediaFilterParam* param) {
    callback_ = param ? param->callback : nullptr;
    return 0;
}

int32_t IMediaFilter::Start() {
    return 0;
}
void IMediaFilter::Pause() {}
void IMediaFilter::Stop() {}
void IMediaFilter::Uninit() {}

void IMediaFilter::Release() {
    delete this;  // made by CreateMediaFilter, given back here
}

bool IMediaFilter::IsEmpty() {
    platform::MutexLock lock(mutex_);
    return items_.empty();
}

bool IMediaFilter::IsFull() {
    platform::MutexLock lock(mutex_);
    // Only a report: PushBack does not check the capacity, so a producer has to ask here first.
    return int64_t(items_.size()) >= capacity_;
}

int64_t IMediaFilter::Count() {
    platform::MutexLock lock(mutex_);
    return int64_t(items_.size());
}

MediaItem IMediaFilter::Front() {
    platform::MutexLock lock(mutex_);
    return items_.empty() ? nullptr : items_.front();
}

void IMediaFilter::PopFront() {
    {
        platform::MutexLock lock(mutex_);
        // Nothing was removed, so OnConsumed is not sent.
        if (items_.empty()) return;
        items_.pop_front();
    }
    if (callback_) callback_->OnConsumed();
}

void IMediaFilter::PushBack(MediaItem item) {
    int64_t endTime = 0;
    // Read before the item is moved into the queue, after which `item` is empty.
    const bool timed = MediaItemEndTime(item, &endTime);
    {
        platform::MutexLock lock(mutex_);
        items_.push_back(std::move(item));
    }
    if (!callback_) return;
    if (timed) callback_->OnProgress(endTime);
    callback_->OnProduced();
}

void IMediaFilter::Clear() {
    {
        platform::MutexLock lock(mutex_);
        items_.clear();
    }
    // Sent once however many items were dropped, even for an empty queue.
    if (callback_) callback_->OnConsumed();
}

}  // namespace Ob
