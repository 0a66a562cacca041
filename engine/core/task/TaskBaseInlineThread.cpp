/*
 * Drains the queue inside AddQueue itself; null is skipped, also returning 0.
 */
#include "engine/core/task/TaskBaseInlineThread.h"

#include "engine/core/task/SerialTaskQueue.h"

namespace avbase {

int32_t TaskBaseInlineThread::AddQueue(SerialTaskQueue* queue) {
    if (queue) queue->Run();
    return 0;
}

}  // namespace avbase
