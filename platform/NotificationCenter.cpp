/*
 * Keeps observers in one list guarded by a mutex and calls those matching a posted name on the
 * posting thread. AddObserver returns a token holding the entry's id and a weak reference to the
 * centre; resetting the token erases the entry by that id. Post copies the matching callbacks
 * under the lock and calls them with it released, so a callback can itself post, register or reset
 * a token.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <utility>

#include "platform/MutexLock.h"

namespace platform {

// Zeroing the source's id makes its destructor do nothing; otherwise the observer would be removed
// as soon as the moved-from token died.
NotificationCenter::Token::Token(Token&& other) noexcept
    : center_(std::move(other.center_)), id_(std::exchange(other.id_, 0)) {}

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        // Removes the observer held so far; overwriting its id would leave it registered with no
        // token to remove it.
        Reset();
        center_ = std::move(other.center_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void NotificationCenter::Token::Reset() {
    if (id_ == 0) return;
    // A centre that is already gone took its observers with it, so a failed lock leaves nothing to
    // remove.
    if (auto center = center_.lock()) center->Remove(id_);
    id_ = 0;
    center_.reset();
}

std::shared_ptr<NotificationCenter> NotificationCenter::Create() {
    return std::shared_ptr<NotificationCenter>(new NotificationCenter());
}

const std::shared_ptr<NotificationCenter>& NotificationCenter::Default() {
    static const std::shared_ptr<NotificationCenter> center = Create();
    return center;
}

NotificationCenter::Token NotificationCenter::AddObserver(std::string name, Callback callback) {
    return AddObserver(std::move(name),
                       [callback = std::move(callback)](std::string_view posted, const std::any&) {
                           callback(posted);
                       });
}

NotificationCenter::Token NotificationCenter::AddObserver(std::string name,
                                                          ObjectCallback callback) {
    MutexLock lock(mutex_);
    // Ids start at 1, which leaves 0 free to mark an empty token.
    const uint64_t id = nextId_++;
    observers_.push_back(
        {id, std::move(name), std::make_shared<ObjectCallback>(std::move(callback))});
    return Token(weak_from_this(), id);
}

size_t NotificationCenter::Post(std::string_view name) {
    return Post(name, std::any());
}

size_t NotificationCenter::Post(std::string_view name, const std::any& object) {
    // The shared pointers keep a callback alive while it runs, even if it erases its own entry.
    std::vector<std::pair<uint64_t, std::shared_ptr<ObjectCallback>>> called;
    {
        MutexLock lock(mutex_);
        for (const Observer& observer : observers_) {
            if (observer.name == name) called.emplace_back(observer.id, observer.callback);
        }
    }
    size_t count = 0;
    for (const auto& [id, callback] : called) {
        // An observer removed by an earlier callback of this post is skipped.
        {
            MutexLock lock(mutex_);
            const bool present = std::any_of(observers_.begin(), observers_.end(),
                                             [id = id](const Observer& o) { return o.id == id; });
            if (!present) continue;
        }
        (*callback)(name, object);
        ++count;
    }
    return count;
}

void NotificationCenter::Remove(uint64_t id) {
    MutexLock lock(mutex_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [id](const Observer& o) { return o.id == id; }),
                     observers_.end());
}

}  // namespace platform
