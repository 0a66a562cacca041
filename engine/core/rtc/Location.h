#pragma once
// The call site that made a task: the function name and a "file:line" text. Both are static texts
// of the calling code (literals), so a Location is two pointers, copied freely and owning nothing.
// AVBASE_FROM_HERE builds one at the call site:
//     queue->PostTask(avbase::CoreTask::create(AVBASE_FROM_HERE, "seek", avbase::kTaskTypeCommand,
//                                              [this] { DoSeek(); }));
// Thread contract: an immutable value.

namespace avbase {

class Location {
  public:
    constexpr Location() = default;
    // Null texts read as "". The texts must outlive every copy (use literals).
    constexpr Location(const char* function_name, const char* file_line)
        : function_name_(function_name ? function_name : ""),
          file_line_(file_line ? file_line : "") {}

    constexpr const char* function_name() const { return function_name_; }
    constexpr const char* file_line() const { return file_line_; }

  private:
    const char* function_name_ = "";
    const char* file_line_ = "";
};

}  // namespace avbase

#define AVBASE_STRINGIFY_DETAIL(x) #x
#define AVBASE_STRINGIFY(x) AVBASE_STRINGIFY_DETAIL(x)
// The current function and "<source file name>:<line>", e.g. "SerialTaskQueue.cpp:120".
#define AVBASE_FROM_HERE ::avbase::Location(__func__, __FILE_NAME__ ":" AVBASE_STRINGIFY(__LINE__))
// The same with an explicit function name (a literal).
#define AVBASE_LOCATION(function_literal) \
    ::avbase::Location(function_literal, __FILE_NAME__ ":" AVBASE_STRINGIFY(__LINE__))
