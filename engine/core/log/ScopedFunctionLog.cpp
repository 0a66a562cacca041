/*
 * Writes a pair of log lines around a scope: the constructor prepares the texts, takes the start
 * time if asked and logs the entry, and the destructor logs the return from the same stored
 * values. The level is fixed at construction, so both lines are attempted or neither is. The
 * object holds its own copies of the strings, so the caller's pointers need not outlive the
 * constructor.
 */
#include "engine/core/log/ScopedFunctionLog.h"

#include <chrono>
#include <string>
#include <string_view>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {

int64_t WallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Skips each unnamed-namespace marker, whose "(" would otherwise be taken for the start of the
// arguments: "void a::(anonymous namespace)::F(int)" gives "(int)". A null signature gives an
// empty text.
std::string ArgumentPart(const char* signature) {
    if (!signature) return {};
    const std::string text(signature);
    // clang names an unnamed namespace "(anonymous namespace)" inside the qualified name.
    constexpr std::string_view kAnonymous = "(anonymous namespace)";
    size_t open = text.find('(');
    while (open != std::string::npos && text.compare(open, kAnonymous.size(), kAnonymous) == 0) {
        open = text.find('(', open + kAnonymous.size());
    }
    return open == std::string::npos ? std::string() : text.substr(open);
}

}  // namespace

int32_t ScopedFunctionLog::LogLevelOf(int32_t scopeLevel) {
    switch (scopeLevel) {
        case 2:
            return umb_logger::kLevelVerbose;
        case 3:
            return umb_logger::kLevelDebug;
        case 4:
            return umb_logger::kLevelInfo;
        case 5:
            return umb_logger::kLevelWarning;
        // Two scope levels share the error level, so their lines cannot be told apart by level.
        case 6:
        case 7:
            return umb_logger::kLevelError;
        default:
            return umb_logger::kLevelNone;
    }
}

ScopedFunctionLog::ScopedFunctionLog(int32_t scopeLevel, const char* tag, const char* file,
                                     int32_t line, const char* function, const char* signature,
                                     bool timed)
    : level_(LogLevelOf(scopeLevel)),
      tag_(tag ? tag : ""),
      file_(file ? file : ""),
      line_(line),
      function_(function ? function : ""),
      arguments_(ArgumentPart(signature)),
      startMs_(timed ? WallMillis() : 0) {
    // The destructor makes the same test, so a silent scope writes no return line either.
    if (level_ == umb_logger::kLevelNone) return;
    ::UmbLog(level_, umb_logger::kModuleFramework, file_.c_str(), static_cast<uint32_t>(line_),
             tag_.c_str(), "%s%s Enter", function_.c_str(), arguments_.c_str());
}

ScopedFunctionLog::~ScopedFunctionLog() {
    if (level_ == umb_logger::kLevelNone) return;
    // A start of 0 is the mark of an untimed scope, which gets the return line without a cost.
    if (startMs_ != 0) {
        const long long cost = WallMillis() - startMs_;
        ::UmbLog(level_, umb_logger::kModuleFramework, file_.c_str(), static_cast<uint32_t>(line_),
                 tag_.c_str(), "%s%s Return, cost %lldms.", function_.c_str(), arguments_.c_str(),
                 cost);
        return;
    }
    ::UmbLog(level_, umb_logger::kModuleFramework, file_.c_str(), static_cast<uint32_t>(line_),
             tag_.c_str(), "%s%s Return", function_.c_str(), arguments_.c_str());
}

}  // namespace zerivo::nerbo
