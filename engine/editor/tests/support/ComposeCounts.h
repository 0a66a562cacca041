#pragma once
// ComposeCounts: what the render plugin of an export composed, as it logs it when it stops: the
// frames, and of them those made without a GL pass (decoded planes passed through).

#include <regex>
#include <string>

#include "testing/UmbLogCapture.h"

namespace editor_test {

struct ComposeCounts {
    int frames = -1;
    int passed = -1;
};

// The counts of the first such line `capture` holds; -1 each without one.
inline ComposeCounts FindComposeCounts(const testkit::UmbLogCapture& capture) {
    const std::regex line("compose: ([0-9]+) frames, ([0-9]+) without a GL pass");
    for (const std::string& body : capture.Bodies()) {
        std::smatch match;
        if (std::regex_search(body, match, line)) {
            return {std::stoi(match[1].str()), std::stoi(match[2].str())};
        }
    }
    return {};
}

}  // namespace editor_test
