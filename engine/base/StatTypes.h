#pragma once
// Small value types shared by the producers of statistics and the statistics pipeline.

#include <cstdint>
#include <functional>
#include <string>

namespace umb_stat {

// Priority of a statistics record; named "low" and "high" in log lines and folder names.
enum class StatPriority : uint8_t { kLow = 0, kHigh = 1 };

// Where the value of a custom parameter comes from: the string, integer or floating-point getter.
enum class CustomParamKind : int32_t { kString = 0, kInt = 1, kDouble = 2 };

// A named parameter that a manager adds to its records; the getters receive the whole parameter.
struct CustomParam {
    std::string name;
    CustomParamKind kind = CustomParamKind::kString;
};

// How an aggregate's two emit conditions (period passed, count reached) combine.
enum class LogicOperator : int32_t { kEither = 0, kBoth = 1 };

// Called by the strategies when records have left them: (priority, sequence, from retry).
using UploadListener = std::function<void(StatPriority, uint64_t, bool)>;

}  // namespace umb_stat
