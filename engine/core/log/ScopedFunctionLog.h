#pragma once
// ScopedFunctionLog: logs the entry into an operation when made ("<name><arguments> Enter") and
// the return when the scope ends ("<name><arguments> Return", or with ", cost <n>ms." when timed,
// the cost in wall-clock milliseconds), also when the scope is left on an error path. Lines go to
// the framework module with the scope's tag, file and line.
// Scope levels map onto log levels as 2 verbose, 3 debug, 4 info, 5 warning, 6 and 7 error; any
// other scope level writes nothing.
// The argument part is the full signature from its first "(" on (empty when it has none).
// Thread contract: a scope belongs to the thread that made it; it shares no state.

#include <cstdint>
#include <string>

// A scope log named `var` for the enclosing function, with this file and line.
#define ZANFO_SCOPED_FUNCTION_LOG(var, scopeLevel, tag, name, timed)                        \
    ::zerivo::nerbo::ScopedFunctionLog var((scopeLevel), (tag), __FILE__, __LINE__, (name), \
                                           __PRETTY_FUNCTION__, (timed))

namespace zerivo::nerbo {

class ScopedFunctionLog {
  public:
    ScopedFunctionLog(int32_t scopeLevel, const char* tag, const char* file, int32_t line,
                      const char* function, const char* signature, bool timed);
    ~ScopedFunctionLog();
    ScopedFunctionLog(const ScopedFunctionLog&) = delete;
    ScopedFunctionLog& operator=(const ScopedFunctionLog&) = delete;

    // The log level of a scope level (kLevelNone for levels that write nothing).
    static int32_t LogLevelOf(int32_t scopeLevel);

  private:
    const int32_t level_;
    const std::string tag_;
    const std::string file_;
    const int32_t line_;
    const std::string function_;
    const std::string arguments_;
    const int64_t startMs_;  // 0 when the scope does not time
};

}  // namespace zerivo::nerbo
