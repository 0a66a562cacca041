#pragma once
// Named notifications, in place of the platform's notification centre: observers register a
// callback under a name and receive every post of that name, synchronously, on the posting
// thread, in the order they registered. A post may carry an object (the notification's object,
// any copyable value; empty when none), which observers that take it receive. An observer stays
// registered while its token lives; destroying the token (or Reset) removes it, also from inside a
// callback. A callback may post or register; registrations made during a post see the next post.
// Safe from any thread.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {

class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
  public:
    using Callback = std::function<void(std::string_view name)>;
    using ObjectCallback = std::function<void(std::string_view name, const std::any& object)>;

    // Removes its observer on destruction; movable, not copyable.
    class Token {
      public:
        Token() = default;
        Token(Token&& other) noexcept;
        Token& operator=(Token&& other) noexcept;
        ~Token() { Reset(); }
        void Reset();
        explicit operator bool() const { return id_ != 0; }

      private:
        friend class NotificationCenter;
        Token(std::weak_ptr<NotificationCenter> center, uint64_t id)
            : center_(std::move(center)), id_(id) {}
        std::weak_ptr<NotificationCenter> center_;
        uint64_t id_ = 0;
    };

    static std::shared_ptr<NotificationCenter> Create();
    // The process-wide centre (the platform's default one).
    static const std::shared_ptr<NotificationCenter>& Default();

    [[nodiscard]] Token AddObserver(std::string name, Callback callback);
    [[nodiscard]] Token AddObserver(std::string name, ObjectCallback callback);
    // Calls every observer of the name; answers how many were called.
    size_t Post(std::string_view name);
    size_t Post(std::string_view name, const std::any& object);

  private:
    NotificationCenter() = default;
    struct Observer {
        uint64_t id;
        std::string name;
        std::shared_ptr<ObjectCallback> callback;
    };
    void Remove(uint64_t id);

    Mutex mutex_;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::vector<Observer> observers_ GUARDED_BY(mutex_);
};

}  // namespace platform
