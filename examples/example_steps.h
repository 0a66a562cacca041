#pragma once
// What the example's sections share: the first failure of a section and a fresh output folder.
// Thread contract: any thread.

#include <cstdint>
#include <string>

namespace example {

// Records the first failure of a section with the code that caused it (0 when there is none);
// Set answers false for the caller to return.
struct StepFailure {
    std::string text;
    int64_t code = 0;
    bool Set(const std::string& step, const std::string& reason, int64_t rc = 0) {
        if (text.empty()) {
            text = step + ": " + reason;
            code = rc;
        }
        return false;
    }
};

// A new folder "<Caches>/zanfo_example/<prefix>-XXXXXX"; empty when it cannot be made.
std::string MakeExampleFolder(const std::string& prefix);

}  // namespace example
