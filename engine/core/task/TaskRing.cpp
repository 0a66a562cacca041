/*
 * Holds tasks in a circular buffer whose positions wrap by masking, which needs a power-of-two
 * slot count. Grow keeps to that by starting at 64 and doubling, and a push into a full ring calls
 * it before using Mask.
 */
#include "engine/core/task/TaskRing.h"

#include <utility>

namespace avbase {
namespace {

constexpr size_t kFirstSlots = 64;

}  // namespace

void TaskRing::pop_front() {
    // Drops the ring's reference now, not when the slot is next overwritten.
    slots_[head_].reset();
    head_ = (head_ + 1) & Mask();
    if (--count_ == 0) {
        head_ = 0;
        ReleaseIfLarge();
    }
}

void TaskRing::push_back(Task task) {
    if (count_ == slots_.size()) Grow();
    slots_[(head_ + count_) & Mask()] = std::move(task);
    ++count_;
}

void TaskRing::push_front(Task task) {
    if (count_ == slots_.size()) Grow();
    // Steps back one slot with wrap: head 0 of 64 becomes 63 & 63 = 63.
    head_ = (head_ + slots_.size() - 1) & Mask();
    slots_[head_] = std::move(task);
    ++count_;
}

void TaskRing::MoveAllTo(std::deque<Task>& out) {
    for (size_t i = 0; i < count_; ++i) out.push_back(std::move(slots_[(head_ + i) & Mask()]));
    head_ = 0;
    count_ = 0;
    ReleaseIfLarge();
}

void TaskRing::PrependAll(std::deque<Task>& tasks) {
    // Goes back to front, so the first task of the deque ends up at the head.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) push_front(std::move(*it));
    tasks.clear();
}

void TaskRing::Grow() {
    std::vector<Task> grown(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) grown[i] = std::move(slots_[(head_ + i) & Mask()]);
    slots_.swap(grown);
    head_ = 0;
}

void TaskRing::ReleaseIfLarge() {
    if (slots_.size() > kKeptSlots) std::vector<Task>().swap(slots_);
}

}  // namespace avbase
