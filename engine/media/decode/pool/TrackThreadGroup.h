#pragma once
// TrackThreadGroup: a pool's fixed set of threads that its tracks' decoder plugins run on (their
// queues share these threads), kept across tracks. A track that opens takes the thread with the
// fewest tracks; a new thread starts only when every thread has a track and fewer than the
// group's maximum exist. Tracks opened and closed in turn therefore run on the same threads, and
// the memory a closed track's decoder gave back on its thread serves the next track there.
//
// Thread contract: every operation may be called from any thread. Ownership: held by shared
// pointer by its pool (and the pool's track processes); a Lease holds its thread and the group
// weakly, and gives its place back when it goes. The threads stop when the group goes (or on
// StopIdle); a queue still on a stopped thread refuses its tasks.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/task/TaskBaseThread.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class TrackThreadGroup : public std::enable_shared_from_this<TrackThreadGroup> {
  public:
    // A track's place on one thread of the group; empty when the group could start no thread.
    class Lease {
      public:
        Lease() = default;
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        const std::shared_ptr<avbase::TaskBaseThread>& thread() const { return thread_; }
        explicit operator bool() const { return thread_ != nullptr; }
        // Gives the place back now.
        void Reset();

      private:
        friend class TrackThreadGroup;
        std::weak_ptr<TrackThreadGroup> group_;
        std::shared_ptr<avbase::TaskBaseThread> thread_;
    };

    // Threads are named `name` + "_" + their index (kept short: the system cuts names at 15
    // characters). max_threads of 0 counts as 1.
    static std::shared_ptr<TrackThreadGroup> Create(std::string name, size_t max_threads);
    TrackThreadGroup(std::string name, size_t max_threads);
    ~TrackThreadGroup();
    TrackThreadGroup(const TrackThreadGroup&) = delete;
    TrackThreadGroup& operator=(const TrackThreadGroup&) = delete;

    // A place on the least used thread (see above). When a new thread cannot start (out of
    // threads or memory) an existing one is shared, or, with none, the lease is empty.
    Lease Acquire();
    // Stops and forgets the threads no lease holds.
    void StopIdle();

    size_t thread_count() const;
    // Leases held on each thread, in the order the threads started.
    std::vector<size_t> users() const;
    size_t max_threads() const { return max_threads_; }

  private:
    struct Slot {
        std::shared_ptr<avbase::TaskBaseThread> thread;
        size_t users = 0;
    };
    void Release(const avbase::TaskBaseThread* thread);

    const std::string name_;
    const size_t max_threads_;
    mutable platform::Mutex mutex_;
    std::vector<Slot> slots_ GUARDED_BY(mutex_);
    size_t started_ GUARDED_BY(mutex_) = 0;  // threads started so far, for their names
};

}  // namespace zerivo::nerbo
