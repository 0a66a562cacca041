#pragma once
// The "thread" of an inline queue: handing it a queue runs the queue at once on the caller's
// thread. It has no state; concurrent callers are serialised by the queue's run mutex.

#include "engine/core/task/TaskBaseThread.h"

namespace avbase {

class TaskBaseInlineThread final : public TaskBaseThread {
  public:
    void Stop() override {}
    // Runs the queue on the calling thread; 0.
    int32_t AddQueue(SerialTaskQueue* queue) override;
    int32_t RemoveQueue(SerialTaskQueue*) override { return 0; }
    void DetachQueue(SerialTaskQueue*) override {}
    void SetStatisticsEnabled(bool) override {}
    int32_t GetLoadPercent() override { return -1; }
    std::string GetThreadIdText() const override { return {}; }
    std::string GetName() const override { return {}; }
    void Run() override {}
};

}  // namespace avbase
