/*
 * Builds tasks and runs their work: create wraps a callable in a FunctionTask, the base
 * constructor stamps the time, and Run calls the body on the current thread.
 */
#include "engine/core/task/CoreTask.h"

#include "engine/core/rtc/MonotonicTime.h"

namespace avbase {

CoreTask::CoreTask(const Location& location, std::string name, int32_t type)
    : CoreTask(location, std::move(name), type, TimeMillis(), nullptr) {}

// Takes the creation time as given, so a task can carry another's stamp.
CoreTask::CoreTask(const Location& location, std::string name, int32_t type, int64_t create_time_ms,
                   DropFunction drop_function)
    : name_(std::move(name)),
      location_(location),
      create_time_ms_(create_time_ms),
      type_(type),
      drop_function_(std::move(drop_function)) {}

CoreTask::~CoreTask() = default;

void CoreTask::RunDropFunction() const {
    // The function is not cleared, so a second call runs it again.
    if (drop_function_) drop_function_();
}

std::shared_ptr<CoreTask> CoreTask::create(const Location& location, std::string name, int32_t type,
                                           std::function<void()> body) {
    // Calling an empty std::function throws, so refusing it here lets Run skip the check.
    if (!body) return nullptr;
    return std::make_shared<FunctionTask>(location, std::move(name), type, std::move(body));
}

FunctionTask::FunctionTask(const Location& location, std::string name, int32_t type,
                           std::function<void()> body)
    : CoreTask(location, std::move(name), type), body_(std::move(body)) {}

bool FunctionTask::Run() {
    body_();
    return true;
}

}  // namespace avbase
