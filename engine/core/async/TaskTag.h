#pragma once
// The label of a background task: a group, by which tasks are cancelled together, and a name for
// reports. A plain value; the constructor takes the name first and the group second.

#include <string>

namespace avbase::async_task {

struct TaskTag {
    TaskTag() = default;
    TaskTag(std::string name, std::string group) : group(std::move(group)), name(std::move(name)) {}

    std::string group;
    std::string name;
};

}  // namespace avbase::async_task
